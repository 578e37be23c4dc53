/*
 * Converts between subtitle time text and milliseconds. Both readers split the text at the colons,
 * pass each piece through whole_number, bring the fraction to a fixed width and let combine do the
 * sum within limits. Any piece that fails ends in std::invalid_argument carrying the text as
 * given. The writer goes the other way, to the SRT form.
 */
#include "subtitles/subtitle_times.h"

#include "base/text_util.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace rozodid {

namespace {

// Empty pieces are kept and the result has at least one element, so _ass_time_to_ms can use
// rest[0] unchecked. The pieces are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(from));
            return parts;
        }
        parts.push_back(s.substr(from, at - from));
        from = at + 1;
    }
}

// A whole decimal number with optional sign and surrounding white space.
bool whole_number(std::string_view s, long long& value) {
    const std::string t = trim(s);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Nothing after the optional sign, or nothing at all, is no number. `value` is left untouched
    // on every failure.
    if (i == t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        // Checked before the multiplication, so v stays below about 10^13 and cannot overflow
        // here.
        if (v > 1'000'000'000'000LL) return false;  // no subtitle time is that long
        v = v * 10 + (t[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Far beyond any film, yet sums and differences of two times stay far from
// overflow (about 31 700 years).
constexpr long long MAX_TIME_MS = 1'000'000'000'000'000LL;

// (h * 60 + m) * 60 + s, times 1000, plus the fraction in ms; false when the
// result would leave the range of a subtitle time.
bool combine(long long h, long long m, long long s, long long frac_ms, long long& out) {
    // whole_number lets through hours near 10^13, and times 3,600,000 that exceeds a long long,
    // hence the checked arithmetic. Minutes and seconds are not held below 60: "0:90:00" gives
    // 5,400,000 ms.
    long long v;
    if (__builtin_mul_overflow(h, 60LL, &v) || __builtin_add_overflow(v, m, &v) ||
        __builtin_mul_overflow(v, 60LL, &v) || __builtin_add_overflow(v, s, &v) ||
        __builtin_mul_overflow(v, 1000LL, &v) || __builtin_add_overflow(v, frac_ms, &v))
        return false;
    if (v > MAX_TIME_MS || v < -MAX_TIME_MS) return false;
    out = v;
    return true;
}

// The fraction digits as a count of 1/10^width: filled right with "0", cut.
std::string fixed_width(std::string_view frac, std::size_t width) {
    // For width 3, "5" becomes "500" and "1234" becomes "123". An empty fraction becomes all
    // zeros, so a time ending in its separator still reads.
    std::string f(frac.substr(0, width));
    f.resize(width, '0');
    return f;
}

}  // namespace

// Accepts "m:s" and "h:m:s", with "," or "." before an optional fraction. "01:02:03.5" is 3723
// seconds plus 500 ms, so 3723500.
long long _srt_time_to_ms(std::string_view text) {
    std::string t = trim(text);
    for (char& c : t)
        if (c == '.') c = ',';
    const auto parts = split(t, ':');
    std::string_view h = "0", m, rest;
    if (parts.size() == 2) {
        m = parts[0];
        rest = parts[1];
    } else if (parts.size() == 3) {
        h = parts[0];
        m = parts[1];
        rest = parts[2];
    } else {
        throw std::invalid_argument("잘못된 SRT 시간: " + std::string(text));
    }
    const std::size_t comma = rest.find(',');
    // Without a comma the length is npos, and substr then takes the whole rest as seconds.
    const std::string_view sec = rest.substr(0, comma);
    const std::string_view frac = comma == std::string_view::npos ? "0" : rest.substr(comma + 1);
    long long hv, mv, sv, fv, ms;
    if (!whole_number(h, hv) || !whole_number(m, mv) || !whole_number(sec, sv) ||
        !whole_number(fixed_width(frac, 3), fv) || !combine(hv, mv, sv, fv, ms))
        throw std::invalid_argument("잘못된 SRT 시간: " + std::string(text));
    return ms;
}

long long _ass_time_to_ms(std::string_view text) {
    const std::string t = trim(text);
    const auto parts = split(t, ':');
    // Unlike the SRT form, the hours are required here.
    if (parts.size() != 3) throw std::invalid_argument("잘못된 ASS 시간: " + std::string(text));
    const auto rest = split(parts[2], '.');
    const std::string_view frac = rest.size() > 1 ? rest[1] : std::string_view("0");
    long long hv, mv, sv, cv, ms;
    // The fraction is held in hundredths and scaled by 10: "0:01:02.5" becomes 50 hundredths and
    // gives 62500 ms, while a third digit is cut, so ".234" counts as 230 ms.
    if (!whole_number(parts[0], hv) || !whole_number(parts[1], mv) || !whole_number(rest[0], sv) ||
        !whole_number(fixed_width(frac, 2), cv) || !combine(hv, mv, sv, cv * 10, ms))
        throw std::invalid_argument("잘못된 ASS 시간: " + std::string(text));
    return ms;
}

std::string _ms_to_srt_time(long long ms) {
    // The SRT form has no sign, so a time moved before the start is written as zero.
    if (ms < 0) ms = 0;
    char buf[48];
    // 3723500 gives "01:02:03,500". Two digits is a minimum for the hours, so 100 hours or more
    // simply widen the field, and the buffer holds even the largest long long.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3'600'000, ms % 3'600'000 / 60'000,
                  ms % 60'000 / 1000, ms % 1000);
    return buf;
}

}  // namespace rozodid
