/*
 * Trims white space from both ends of a UTF-8 string by decoding it from the front and testing
 * each code point; what lies between is copied byte for byte.
 */
#include "speech/whisper/text_strip.h"

namespace rozodid::whisper {

bool py_isspace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Decodes the code point at i (valid UTF-8 assumed; a stray byte counts as itself).
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t* len) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // Keeps the loop below from reading past the end when the last sequence is cut off.
    if (i + n > s.size()) n = 1;
    // 0x7F >> n masks off the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *len = static_cast<std::size_t>(n);
    return c;
}

}  // namespace

std::string py_strip(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len;
        if (!py_isspace(code_point_at(text, begin, &len))) break;
        begin += len;
    }
    // Stays at begin if nothing but white space was found, which gives an empty result.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        std::size_t len;
        const bool space = py_isspace(code_point_at(text, i, &len));
        i += len;
        // Inner spaces are passed over, and the next other character takes them in: "a b  " ends
        // at 3.
        if (!space) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace rozodid::whisper
