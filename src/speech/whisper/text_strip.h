// Python's str.strip() and str.isspace() for UTF-8 text: the white space that
// the reference transcriber trims (ASCII controls, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028/9, U+202F, U+205F, U+3000, and 0x1C-0x1F).
#pragma once

#include <string>
#include <string_view>

namespace rozodid::whisper {

std::string py_strip(std::string_view text);
bool py_isspace(char32_t c);

}  // namespace rozodid::whisper
