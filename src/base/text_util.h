// Text helpers shared by every subsystem. Strings are UTF-8; lengths count
// Unicode code points; white space is Unicode white space (U+3000 included).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rozodid {

// Decodes UTF-8 (invalid bytes become U+FFFD) / encodes code points.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);
// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Number of code points.
std::size_t code_point_count(std::string_view s);

bool is_unicode_space(char32_t c);
// White space removed at both ends / at the start / at the end.
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
// True when s is empty or only white space.
bool is_blank(std::string_view s);
// Words of s split at runs of white space (ends ignored).
std::vector<std::string> split_ws(std::string_view s);
// ASCII lower case (file extensions and such).
std::string ascii_lower(std::string_view s);

// Whether s holds a precomposed Hangul syllable (U+AC00..U+D7A3).
bool has_hangul(std::string_view s);
// Whether at least `percent` of the lines hold Hangul; false for no lines.
// A finished Korean subtitle is one that passes at 95.
bool hangul_share_at_least(const std::vector<std::string>& lines, int percent);

}  // namespace rozodid
