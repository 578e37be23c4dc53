// Unicode helpers for the tokenizer: UTF-8 walking and the character classes
// of the GPT-2 split pattern (letters, numbers, white space).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rozodid::whisper {

// Code points of a UTF-8 text; a broken byte becomes U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view text);
void append_utf8(std::string& out, char32_t c);

bool is_letter(char32_t c);       // \p{L}
bool is_number(char32_t c);       // \p{N}
bool is_white_space(char32_t c);  // \s

// The GPT-2 pre-tokenizer: 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
std::vector<std::string> gpt2_split(std::string_view text);

}  // namespace rozodid::whisper
