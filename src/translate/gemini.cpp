/*
 * Turns a batch of subtitle lines into one generateContent request and the reply back into lines.
 * The reply is JSON twice over: parse_gemini_reply takes the answer text out of the outer body,
 * and parse_gemini_lines reads that text as an array. Failures travel as exceptions, up to
 * _batched_translate for real work and up to _probe_gemini for the probe, which turns them into
 * false.
 */
#include "translate/gemini.h"

#include "base/http_client.h"
#include "base/json_limits.h"
#include "base/log.h"
#include "base/text_util.h"
#include "translate/batch.h"
#include "translate/services.h"

#include <nlohmann/json.hpp>

namespace rozodid {

namespace {

constexpr std::size_t ERROR_BODY_CHARS = 300;

// Model names come from the settings file; keep them inside their path segment.
std::string path_segment(const std::string& text) {
    // A slash (0x2F) becomes "%2F": the high half, 2, and the low half, 15, each pick a digit. The
    // loop variable must be unsigned, because a negative char would index outside the table.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
            c == '_')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

Json gemini_request_body(const std::vector<std::string>& batch, const std::string& source, const std::string& target) {
    const std::string prompt =
        "You are a professional video subtitle translator. Translate each " + lang_name(source) +
        " subtitle line into natural, fluent " + lang_name(target) +
        ". Keep the tone conversational and concise, as on-screen subtitles. Return ONLY a JSON array of strings "
        "with exactly " +
        std::to_string(batch.size()) +
        " items, in the same order as the input. Do not add notes or numbering.\n\nInput (JSON array):\n" +
        json_line_array(batch);
    // The schema fixes the shape that parse_gemini_lines expects, an array of strings. The number
    // of items is asked for only in the prompt text.
    Json body = Json::object();
    body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}});
    Json config = Json::object();
    config["temperature"] = 0.3;
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = Json{{"type", "ARRAY"}, {"items", Json{{"type", "STRING"}}}};
    body["generationConfig"] = config;
    return body;
}

std::string parse_gemini_reply(const std::string& body) {
    // A parse failure is the request's failure.
    if (!json_depth_within(body)) throw TranslateError("Gemini 응답이 너무 깊게 중첩됨");
    // Throws the library's own parse error for a body that is not JSON; _gemini_call logs it and
    // passes it on.
    const auto reply = nlohmann::json::parse(body);
    const auto candidates = reply.is_object() ? reply.find("candidates") : reply.end();
    if (!reply.is_object() || candidates == reply.end() || !candidates->is_array() || candidates->empty())
        throw TranslateError("Gemini 응답에 candidates 없음 (차단/쿼터 가능)");
    // Parts are joined with no separator, so an answer split over several parts becomes whole
    // again before it is parsed. A missing or oddly typed level below the first candidate adds
    // nothing, and the check for empty text then reports it.
    std::string text;
    const auto& first = (*candidates)[0];
    if (first.is_object()) {
        const auto content = first.find("content");
        if (content != first.end() && content->is_object()) {
            const auto parts = content->find("parts");
            if (parts != content->end() && parts->is_array())
                for (const auto& part : *parts)
                    if (part.is_object())
                        if (auto t = part.find("text"); t != part.end() && t->is_string()) text += t->get<std::string>();
        }
    }
    text = trim(text);
    if (text.empty()) throw TranslateError("Gemini 응답이 비어 있음");
    return text;
}

std::vector<std::string> parse_gemini_lines(const std::string& text) {
    if (!json_depth_within(text)) throw TranslateError("Gemini 출력이 JSON 배열이 아님");
    const auto value = nlohmann::json::parse(text);
    if (!value.is_array()) throw TranslateError("Gemini 출력이 JSON 배열이 아님");
    std::vector<std::string> lines;
    // The number of lines is not compared with the batch here, so the result may be shorter or
    // longer than what was sent.
    for (const auto& item : value) lines.push_back(json_item_text(item));
    return lines;
}

std::string _gemini_call(const std::string& api_key, const std::string& model, const Json& body, double timeout) {
    HttpRequest request;
    request.method = "POST";
    request.url = gemini_base_url() + "/v1beta/models/" + path_segment(model) + ":generateContent";
    request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", api_key}};
    // Escapes everything outside ASCII and replaces invalid UTF-8 instead of throwing, so one
    // damaged subtitle line does not fail the whole batch.
    request.body = body.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string reply;
    try {
        reply = http_open(request, timeout)->read_all();
    } catch (const HttpError& e) {
        // The key is redacted before the cut: the other way round, a key lying across the 300th
        // character would be cut in two and its first part no longer recognised. The same text
        // goes to the log and into the exception.
        const std::string cut = first_code_points(redact(e.body(), api_key), ERROR_BODY_CHARS);
        log_warning("Gemini HTTP %d: %s", e.status(), cut);
        throw TranslateError("HTTP " + std::to_string(e.status()) + ": " + cut);
    } catch (const std::exception& e) {
        log_warning("Gemini 요청 실패: %r", e);
        throw;
    }
    try {
        return parse_gemini_reply(reply);
    } catch (const TranslateError&) {
        // Passed on without a log line here, unlike parse errors, which are logged below.
        throw;
    } catch (const std::exception& e) {
        log_warning("Gemini 요청 실패: %r", e);
        throw;
    }
}

std::vector<std::string> _gemini_batch(const std::vector<std::string>& batch, const std::string& source,
                                       const std::string& target, const std::string& api_key, const std::string& model) {
    return parse_gemini_lines(_gemini_call(api_key, model, gemini_request_body(batch, source, target)));
}

TranslationResult _gemini_translate(const std::vector<std::string>& texts, const std::string& source,
                                    const std::string& target, const std::string& api_key, const std::string& model,
                                    const ProgressCallback& progress_cb, const CancelTest& cancel) {
    // The lambda holds references to this call's arguments, so it is valid only while this call
    // runs.
    return _batched_translate(
        texts, [&](const std::vector<std::string>& batch) { return _gemini_batch(batch, source, target, api_key, model); },
        "Gemini", progress_cb, cancel);
}

bool _probe_gemini(const std::string& api_key, const std::string& model) {
    try {
        // A real batch of one line, so the probe exercises the key, the model name and both
        // parsing steps under the default timeout.
        const auto lines = _gemini_batch({"テスト"}, "ja", "ko", api_key, model);
        return !lines.empty() && !lines[0].empty();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace rozodid
