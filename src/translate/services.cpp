/*
 * Supplies the engines with service addresses, language codes and text conversions. It keeps no
 * changing state: addresses are worked out at each call, with the environment taking precedence
 * over the default compiled in, and the tables are constant. The defaults are macros that a build
 * can define beforehand.
 */
#include "translate/services.h"

#include "base/text_util.h"

#include <cstdlib>

#ifndef ROZODID_GOOGLE_URL_DEFAULT
#define ROZODID_GOOGLE_URL_DEFAULT "https://translate.googleapis.com"
#endif
#ifndef ROZODID_MYMEMORY_URL_DEFAULT
#define ROZODID_MYMEMORY_URL_DEFAULT "https://api.mymemory.translated.net"
#endif
#ifndef ROZODID_GEMINI_URL_DEFAULT
#define ROZODID_GEMINI_URL_DEFAULT "https://generativelanguage.googleapis.com"
#endif
#ifndef ROZODID_ANTHROPIC_URL_DEFAULT
#define ROZODID_ANTHROPIC_URL_DEFAULT "https://api.anthropic.com"
#endif
#ifndef ROZODID_MYMEMORY_EMAIL
#define ROZODID_MYMEMORY_EMAIL ""
#endif

namespace rozodid {

namespace {

// A variable that is set but empty counts as unset. Every trailing slash is removed because
// callers append a path that begins with one: "host//" becomes "host", and adding "/get" gives
// "host/get".
std::string base_url(const char* env, const char* fallback) {
    std::string url = fallback;
    if (const char* value = std::getenv(env); value && *value) url = value;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string google_base_url() { return base_url("ROZODID_GOOGLE_URL", ROZODID_GOOGLE_URL_DEFAULT); }
std::string mymemory_base_url() { return base_url("ROZODID_MYMEMORY_URL", ROZODID_MYMEMORY_URL_DEFAULT); }
std::string gemini_base_url() { return base_url("ROZODID_GEMINI_URL", ROZODID_GEMINI_URL_DEFAULT); }
std::string anthropic_base_url() { return base_url("ROZODID_ANTHROPIC_URL", ROZODID_ANTHROPIC_URL_DEFAULT); }

const char* const MYMEMORY_EMAIL = ROZODID_MYMEMORY_EMAIL;

const std::map<std::string, std::string> LANG_LONG = {
    {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"en", "en-US"}, {"zh", "zh-CN"}};

std::string lang_long(const std::string& code) {
    // A hyphen marks a code that is already long, so "zh-TW" stays as it is while "zh" becomes
    // "zh-CN".
    if (code.find('-') != std::string::npos) return code;
    auto it = LANG_LONG.find(code);
    return it == LANG_LONG.end() ? code : it->second;
}

const std::map<std::string, std::string> LANG_NAMES = {
    {"ja", "Japanese"}, {"ko", "Korean"}, {"en", "English"}, {"zh", "Chinese"}};

std::string lang_name(const std::string& code) {
    auto it = LANG_NAMES.find(code);
    return it == LANG_NAMES.end() ? code : it->second;
}

std::string json_line_array(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ", ";
        // Indent -1 keeps the output on one line, and a line break inside a subtitle is escaped,
        // so it cannot split an item. Invalid UTF-8 is replaced; the default handler would throw.
        out += nlohmann::json(lines[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "]";
}

std::string json_item_text(const nlohmann::json& item) {
    if (item.is_null()) return {};
    // Strings are returned directly because dump would add quotes and escapes. The number 7 falls
    // through and becomes "7".
    if (item.is_string()) return item.get<std::string>();
    return item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string redact(std::string text, const std::string& secret) {
    // An empty secret would match at every position while each replacement lengthens the text, so
    // the loop below would never end.
    if (secret.empty()) return text;
    // The search resumes after the three asterisks just written, so the replacement itself is not
    // scanned again.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

std::string first_code_points(const std::string& text, std::size_t n) {
    // Cutting in UTF-32 keeps a multi-byte character from being split, which a cut by bytes could
    // do.
    std::u32string cps = utf8_to_u32(text);
    if (cps.size() > n) cps.resize(n);
    return u32_to_utf8(cps);
}

}  // namespace rozodid
