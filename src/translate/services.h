// Where the web services live, the language tables, and small helpers the
// engines share.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rozodid {

// Base addresses: the build's defaults, overridden by ROZODID_GOOGLE_URL,
// ROZODID_MYMEMORY_URL, ROZODID_GEMINI_URL, ROZODID_ANTHROPIC_URL (read at
// each call). No trailing slash.
std::string google_base_url();
std::string mymemory_base_url();
std::string gemini_base_url();
std::string anthropic_base_url();

// The contact address sent to MyMemory (a build setting; may be empty).
extern const char* const MYMEMORY_EMAIL;

// Short code -> MyMemory's long code; codes with a hyphen or not listed pass unchanged.
extern const std::map<std::string, std::string> LANG_LONG;
std::string lang_long(const std::string& code);
// Short code -> English name for prompts; unknown codes pass unchanged.
extern const std::map<std::string, std::string> LANG_NAMES;
std::string lang_name(const std::string& code);

// A failure of a translation engine, with a message the user may read.
class TranslateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lines as a one-line JSON array: items separated by ", ", non-ASCII as itself.
std::string json_line_array(const std::vector<std::string>& lines);
// A JSON item as a line: null -> "", string -> itself, anything else -> its JSON text.
std::string json_item_text(const nlohmann::json& item);
// Every occurrence of `secret` in `text` replaced, so an echoed key never
// reaches a log record or an error text.
std::string redact(std::string text, const std::string& secret);
// The first `n` code points (invalid UTF-8 bytes become U+FFFD).
std::string first_code_points(const std::string& text, std::size_t n);

}  // namespace rozodid
