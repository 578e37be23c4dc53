/*
 * Asks the web endpoint for one translation per call and pulls the text out of its nested arrays.
 * A client holds only the language pair and the address, which is read once at construction, so
 * calls do not affect each other. _probe_google hands out a client only after a test word came
 * back translated, and turns failures into an empty optional.
 */
#include "translate/google.h"

#include "base/http_client.h"
#include "base/json_limits.h"
#include "base/log.h"
#include "base/text_util.h"
#include "translate/services.h"

#include <nlohmann/json.hpp>

namespace rozodid {

namespace {
// Longer queries go as a form body: some proxies refuse long URLs.
constexpr std::size_t MAX_GET_URL = 2000;
constexpr double GOOGLE_TIMEOUT = 20;
}  // namespace

GoogleTranslateClient::GoogleTranslateClient(std::string source, std::string target)
    : source_(std::move(source)), target_(std::move(target)), base_(google_base_url()) {}

std::string GoogleTranslateClient::translate(const std::string& text) const {
    const std::string fixed = form_query({{"client", "gtx"}, {"sl", source_}, {"tl", target_}, {"dt", "t"}});
    const std::string url = base_ + "/translate_a/single?" + fixed;
    const std::string q = form_query({{"q", text}});
    HttpRequest request;
    // The 1 stands for the joining "&". With a url of 100 bytes, a q of 1899 makes exactly 2000
    // and still goes in the address, while 1900 goes as a body; the fixed parameters stay in the
    // address either way.
    if (url.size() + 1 + q.size() <= MAX_GET_URL) {
        request.url = url + "&" + q;
    } else {
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded;charset=utf-8"}};
        request.body = q;
    }
    return parse_google_reply(http_open(request, GOOGLE_TIMEOUT)->read_all());
}

std::string parse_google_reply(const std::string& body) {
    // Parsing without exceptions marks bad JSON as discarded, and a body nested too deeply is
    // given the same mark, so both end in the one error below.
    const auto reply = json_depth_within(body) ? nlohmann::json::parse(body, nullptr, false)
                                               : nlohmann::json(nlohmann::json::value_t::discarded);
    if (reply.is_discarded()) throw TranslateError("Google 응답이 JSON이 아님");
    if (!reply.is_array() || reply.empty()) throw TranslateError("Google 응답 형식이 다름");
    const auto& pieces = reply[0];
    if (pieces.is_null()) return {};
    if (!pieces.is_array()) throw TranslateError("Google 응답 형식이 다름");
    std::string out;
    for (const auto& piece : pieces) {
        if (!piece.is_array() || piece.empty()) throw TranslateError("Google 응답 형식이 다름");
        // A piece that starts with null is skipped: [[["a"],[null],["b"]]] gives "ab".
        if (piece[0].is_string()) out += piece[0].get<std::string>();
        else if (!piece[0].is_null()) throw TranslateError("Google 응답 형식이 다름");
    }
    return out;
}

std::optional<GoogleTranslateClient> _probe_google(const std::string& source, const std::string& target) {
    try {
        GoogleTranslateClient client(source, target);
        // A blank answer counts as no service, so the caller moves on to its other engine.
        if (trim(client.translate("テスト")).empty()) return std::nullopt;
        return client;
    } catch (const std::exception& e) {
        log_warning("Google 번역 프로브 실패(차단/미설치 가능): %r", e);
        return std::nullopt;
    }
}

}  // namespace rozodid
