/*
 * Decodes and encodes UTF-8 and builds the code-point text helpers on top of that. Counting,
 * validating, trimming, splitting and the conversion to UTF-32 all read through next_cp, which
 * moves forward on each call, so their loops end whatever the bytes are. Trimming and splitting
 * find byte positions while decoding but copy the original bytes, so malformed input passes
 * through them unchanged, whereas utf8_to_u32 replaces it with U+FFFD. No state is kept between
 * calls.
 */
#include "base/text_util.h"

namespace rozodid {

namespace {

// Decodes one code point at s[i]; advances i. Bad sequences give U+FFFD and
// consume one byte, so decoding always makes progress.
char32_t next_cp(std::string_view s, std::size_t& i, bool* bad = nullptr) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto fail = [&]() -> char32_t {
        if (bad) *bad = true;
        ++i;
        return 0xFFFD;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return fail();
    // A sequence cut off by the end of the string fails here, before the loop below could read
    // past it.
    if (i + len > s.size()) return fail();
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // i still points at the lead byte, so a failure skips only that one: E3 41 42 gives
        // U+FFFD, then 'A', then 'B'.
        if ((b & 0xC0) != 0x80) return fail();
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It refuses overlong forms: C0 80
    // decodes to 0 with len 2, which is below 0x80. Surrogates and values above U+10FFFF are
    // refused as well.
    static constexpr char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
    i += len;
    return cp;
}

}  // namespace

std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is an upper bound and the string
    // never regrows.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += next_cp(s, i);
    return out;
}

// The value picks the length, and each trailing byte carries six bits: U+3042 takes the three-byte
// branch and becomes E3 81 82.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string u32_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view s) {
    bool bad = false;
    // Relies on the flag rather than the returned value, because a correctly encoded U+FFFD in the
    // text decodes to the same value as an error.
    for (std::size_t i = 0; i < s.size() && !bad;) next_cp(s, i, &bad);
    return !bad;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        // Each malformed byte counts as one, matching the length of utf8_to_u32's result.
        next_cp(s, i);
        ++n;
    }
    return n;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range stops before U+200B, so a zero-width space counts as text and is not trimmed.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Returns byte offsets, end exclusive, that fall on the boundaries next_cp found, so a substring
// taken with them never cuts a valid character.
static std::pair<std::size_t, std::size_t> trimmed_range(std::string_view s, bool left, bool right) {
    std::size_t begin = 0, end = s.size();
    if (left) {
        while (begin < end) {
            std::size_t j = begin;
            if (!is_unicode_space(next_cp(s, j))) break;
            begin = j;
        }
    }
    if (right) {
        std::size_t last_end = begin;  // end of the last non-space code point
        // The decoder only runs forward, so the right end is found by scanning everything and
        // remembering where the last non-space ended. For "a  b " that is offset 4; for a string
        // of spaces last_end stays at begin and the range is empty.
        for (std::size_t i = begin; i < end;) {
            if (!is_unicode_space(next_cp(s, i))) last_end = i;
        }
        end = last_end;
    }
    return {begin, end};
}

std::string trim(std::string_view s) {
    auto [b, e] = trimmed_range(s, true, true);
    return std::string(s.substr(b, e - b));
}
std::string trim_left(std::string_view s) {
    auto [b, e] = trimmed_range(s, true, false);
    return std::string(s.substr(b, e - b));
}
std::string trim_right(std::string_view s) {
    auto [b, e] = trimmed_range(s, false, true);
    return std::string(s.substr(b, e - b));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        if (is_unicode_space(next_cp(s, i))) {
            // The clear() is needed because a moved-from string has an unspecified value, and cur
            // is reused for the next word.
            if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
        } else {
            cur.append(s.substr(start, i - start));
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte sequences are 0x80 or higher, so they never match and non-ASCII text
    // stays intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool has_hangul(std::string_view s) {
    for (char32_t c : utf8_to_u32(s))
        if (c >= 0xAC00 && c <= 0xD7A3) return true;
    return false;
}

bool hangul_share_at_least(const std::vector<std::string>& lines, int percent) {
    if (lines.empty()) return false;
    std::size_t korean = 0;
    for (const std::string& l : lines)
        if (has_hangul(l)) ++korean;
    // Multiplying instead of dividing avoids rounding: at 95 percent, 19 of 20 lines pass (1900 >=
    // 1900) and 18 do not (1800).
    return korean * 100 >= lines.size() * static_cast<std::size_t>(percent);
}

}  // namespace rozodid
