/*
 * Turns one line of text into a GET request, sends it and unpacks the JSON reply. Building the
 * query and reading the reply need no network, so each can be called without the other. Failures
 * leave as exceptions; a returned string is the service's own translatedText.
 */
#include "translate/mymemory.h"

#include "base/http_client.h"
#include "base/json_limits.h"
#include "translate/services.h"

#include <nlohmann/json.hpp>

namespace rozodid {

namespace {
// Counted in code points, not bytes: a line of 480 Korean syllables passes whole although it takes
// 1440 bytes in UTF-8.
constexpr std::size_t MYMEMORY_MAX_CHARS = 480;
constexpr double MYMEMORY_TIMEOUT = 20;
}  // namespace

std::string mymemory_query(const std::string& text, const std::string& source, const std::string& target,
                           const std::optional<std::string>& email) {
    // For "ja" and "ko" the langpair value is "ja-JP|ko-KR" before it is form-encoded.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"q", first_code_points(text, MYMEMORY_MAX_CHARS)},
        {"langpair", lang_long(source) + "|" + lang_long(target)}};
    if (email && !email->empty()) pairs.emplace_back("de", *email);
    return form_query(pairs);
}

std::string parse_mymemory_reply(const std::string& body) {
    // The nesting depth is checked before parsing, so a too deeply nested body never reaches the
    // parser. It ends in the same discarded state as malformed JSON, which the parser reports
    // without throwing.
    const auto reply = json_depth_within(body) ? nlohmann::json::parse(body, nullptr, false)
                                               : nlohmann::json(nlohmann::json::value_t::discarded);
    if (reply.is_discarded()) throw TranslateError("MyMemory 응답이 JSON이 아님");
    if (!reply.is_object()) throw TranslateError("MyMemory 응답 형식이 다름");
    std::string status;
    // The status may be the number 200 or the string "200", since both become the same text. A
    // missing status stays empty and counts as a failure.
    if (auto it = reply.find("responseStatus"); it != reply.end()) status = json_item_text(*it);
    if (status != "200") {
        std::string details;
        if (auto it = reply.find("responseDetails"); it != reply.end()) details = json_item_text(*it);
        throw TranslateError(details.empty() ? status : details);
    }
    const auto data = reply.find("responseData");
    if (data == reply.end() || !data->is_object()) throw TranslateError("MyMemory 응답에 translatedText 없음");
    const auto text = data->find("translatedText");
    if (text == data->end() || !text->is_string()) throw TranslateError("MyMemory 응답에 translatedText 없음");
    return text->get<std::string>();
}

std::string _mymemory_translate(const std::string& text, const std::string& source, const std::string& target,
                                const std::optional<std::string>& email) {
    HttpRequest request;
    request.url = mymemory_base_url() + "/get?" + mymemory_query(text, source, target, email);
    request.headers = {{"User-Agent", "Dozozez/1.0"}};
    return parse_mymemory_reply(http_open(request, MYMEMORY_TIMEOUT)->read_all());
}

}  // namespace rozodid
