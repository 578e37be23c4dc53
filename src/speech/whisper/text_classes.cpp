/*
 * Turns UTF-8 into code points and back, sorts code points into letters, numbers and white space
 * by binary search in fixed tables, and cuts text into the pieces that the tokenizer then merges.
 * gpt2_split decodes the whole text first, scans it by code point index and encodes each piece
 * again. Joined together, the pieces give back the text, except that a broken byte comes out as
 * U+FFFD. Nothing here keeps state between calls.
 */
#include "speech/whisper/text_classes.h"

#include <algorithm>
#include <iterator>

namespace rozodid::whisper {

std::vector<char32_t> utf8_code_points(std::string_view s) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length; 0 marks a byte that cannot start a
        // sequence. For 0xC3 0xA9, len is 2 and cp starts as 3, then becomes (3 << 6) | 0x29 =
        // 0xE9.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = len > 0 && i + std::size_t(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Steps over one byte only, so the bytes after a broken one are looked at afresh: a
            // text ending in 0xE2 0x82 gives two U+FFFD.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += std::size_t(len);
    }
    return out;
}

// The size of c picks the shortest form. For example, 0x120 takes two bytes: 0xC0 | 4 = 0xC4, then
// 0x80 | 0x20 = 0xA0.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {

struct Range {
    char32_t lo, hi;
};

// The tables must stay sorted by lo and free of overlaps: the only range that can hold c is then
// the last one starting at or before it. For 0xD7 in LETTERS that is 0xC0-0xD6, which ends too
// early, so the answer is false.
bool in(const Range* begin, const Range* end, char32_t c) {
    const Range* r = std::upper_bound(begin, end, c, [](char32_t x, const Range& r) { return x < r.lo; });
    return r != begin && c <= (r - 1)->hi;
}

// The scripts subtitles meet; combining marks of Indic scripts are counted as
// letters, which keeps a word in one piece as the reference does in practice.
constexpr Range LETTERS[] = {
    {'A', 'Z'}, {'a', 'z'}, {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6},
    {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x370, 0x374}, {0x376, 0x37D}, {0x37F, 0x37F},
    {0x386, 0x386}, {0x388, 0x3FF}, {0x400, 0x481}, {0x48A, 0x52F}, {0x531, 0x556}, {0x560, 0x588},
    {0x5D0, 0x5EA}, {0x620, 0x64A}, {0x671, 0x6D3}, {0x900, 0x963}, {0x971, 0xDFF}, {0xE01, 0xE30},
    {0xE32, 0xE33}, {0xE40, 0xE46}, {0xE81, 0xEB0}, {0x1000, 0x103F}, {0x10A0, 0x10FF},
    {0x1100, 0x11FF}, {0x1E00, 0x1FBC}, {0x3005, 0x3006}, {0x3031, 0x3035}, {0x3041, 0x3096},
    {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E},
    {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA48C}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFDC}, {0x20000, 0x3134A},
};

// Holds more than decimal digits: superscripts, fractions and circled numbers join a run of digits
// too.
constexpr Range NUMBERS[] = {
    {'0', '9'}, {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x660, 0x669}, {0x6F0, 0x6F9}, {0x966, 0x96F},
    {0xE50, 0xE59}, {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2189},
    {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x3007, 0x3007}, {0x3021, 0x3029},
    {0x3038, 0x303A}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F},
    {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xFF10, 0xFF19},
};

// Narrower than py_isspace: 0x1C-0x1F are missing, so gpt2_split treats them like punctuation.
constexpr Range SPACES[] = {
    {0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

}  // namespace

bool is_letter(char32_t c) { return in(std::begin(LETTERS), std::end(LETTERS), c); }
bool is_number(char32_t c) { return in(std::begin(NUMBERS), std::end(NUMBERS), c); }
bool is_white_space(char32_t c) { return in(std::begin(SPACES), std::end(SPACES), c); }

// A hand-written matcher that tries the alternatives in the pattern's order. Each turn leaves j
// beyond i, which is what ends the loop.
std::vector<std::string> gpt2_split(std::string_view text) {
    const std::vector<char32_t> cp = utf8_code_points(text);
    const std::size_t n = cp.size();
    auto other = [](char32_t c) { return !is_white_space(c) && !is_letter(c) && !is_number(c); };
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        // Suffixes come first and nothing checks what follows them: 'sun is cut into 's and un. If
        // none fits, j stays at i and the apostrophe is handled as punctuation below.
        if (cp[i] == '\'' && i + 1 < n) {
            static const char* suffixes[] = {"s", "t", "re", "ve", "m", "ll", "d"};
            for (const char* s : suffixes) {
                std::size_t k = 0;
                while (s[k] && i + 1 + k < n && cp[i + 1 + k] == char32_t(s[k])) ++k;
                if (!s[k]) {
                    j = i + 1 + k;
                    break;
                }
            }
        }
        if (j == i) {
            // Only a plain space joins the run after it, and only one; a tab or line break before
            // a word becomes a piece of its own.
            const std::size_t start = (cp[i] == ' ' && i + 1 < n && !is_white_space(cp[i + 1])) ? i + 1 : i;
            const char32_t c = cp[start];
            if (is_letter(c)) {
                j = start;
                while (j < n && is_letter(cp[j])) ++j;
            } else if (is_number(c)) {
                j = start;
                while (j < n && is_number(cp[j])) ++j;
            } else if (other(c)) {
                j = start;
                while (j < n && other(cp[j])) ++j;
            } else {
                // White space: the run, less its last character when text follows.
                j = i;
                while (j < n && is_white_space(cp[j])) ++j;
                // The character given back can lead the next piece: "a  b" with two spaces becomes
                // "a", " " and " b". A run of one is kept whole, since the piece would otherwise
                // be empty and i would not move.
                if (j < n && j - i > 1) --j;
            }
        }
        std::string piece;
        for (std::size_t k = i; k < j; ++k) append_utf8(piece, cp[k]);
        pieces.push_back(std::move(piece));
        i = j;
    }
    return pieces;
}

}  // namespace rozodid::whisper
