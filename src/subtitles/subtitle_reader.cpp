/*
 * Turns decoded subtitle text into a Subtitle list, with one path for SRT and WebVTT and one for
 * ASS and SSA. parse_subtitle decodes the file and picks the path by extension. The SRT path
 * gathers lines into blocks and hands each to read_srt_block, which finds the time line, has
 * match_cue_times cut out both times and strips the tags from the rest. The ASS path walks the
 * [Events] section line by line, with the last Format line deciding which comma field is which.
 * Both work on string_views into the caller's text or a local normalized copy, so that text has to
 * outlive the line lists.
 */
#include "subtitles/subtitle_reader.h"

#include "base/text_util.h"
#include "subtitles/subtitle_times.h"
#include "subtitles/text_decoding.h"

#include <stdexcept>
#include <vector>

namespace rozodid {

namespace {

// A plain ASCII range test: bytes of multi-byte UTF-8 characters never count as digits, and the
// locale plays no part.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// White space trimmed from both ends without decoding the middle: long
// files trim every line, and most lines end in a plain character.
std::string_view trim_view(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const auto c = static_cast<unsigned char>(s[b]);
        if (c < 0x80) {
            if (!is_unicode_space(c)) break;
            ++b;
            continue;
        }
        // The lead byte gives the sequence length, and a byte that is no lead counts as 1. The min
        // below keeps a sequence cut off by the end of the text inside the view.
        const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        const std::u32string cp = utf8_to_u32(s.substr(b, std::min(len, e - b)));
        if (cp.size() != 1 || !is_unicode_space(cp[0])) break;
        b += len;
    }
    while (e > b) {
        const auto c = static_cast<unsigned char>(s[e - 1]);
        if (c < 0x80) {
            if (!is_unicode_space(c)) break;
            --e;
            continue;
        }
        // Steps back over at most three continuation bytes, as a UTF-8 character has four bytes at
        // the most, and never before b, so the front trim is not undone.
        std::size_t start = e - 1;  // back to the lead byte of the last code point
        while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::u32string cp = utf8_to_u32(s.substr(start, e - start));
        if (cp.size() != 1 || !is_unicode_space(cp[0])) break;
        e = start;
    }
    return s.substr(b, e - b);
}

bool blank(std::string_view s) { return trim_view(s).empty(); }

// False when fewer than `count` characters are left, so match_time may probe positions at or past
// the end without a check of its own.
bool digits_at(std::string_view s, std::size_t p, std::size_t count) {
    if (p + count > s.size()) return false;
    for (std::size_t k = 0; k < count; ++k)
        if (!is_digit(s[p + k])) return false;
    return true;
}

// Byte length of the white-space character at s[p], or 0.
std::size_t space_len(std::string_view s, std::size_t p) {
    // p must be inside s, which skip_spaces ensures. A truncated sequence or a stray continuation
    // byte gives 0 and so ends the run of spaces.
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
    std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || p + len > s.size()) return 0;
    const std::u32string cp = utf8_to_u32(s.substr(p, len));
    return cp.size() == 1 && is_unicode_space(cp[0]) ? len : 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        const std::size_t n = space_len(s, p);
        if (!n) break;
        p += n;
    }
    return p;
}

// Tries every way the time pattern can match at p, in the order a
// backtracking matcher prefers them, until `then(end)` accepts one.
template <class F>
bool match_time(std::string_view s, std::size_t p, F&& then) {
    // Matches minutes, seconds and fraction from q. Longer digit runs are tried first, and when
    // `then` refuses an end, the next shorter fraction is offered.
    auto rest = [&](std::size_t q) {
        for (std::size_t md : {2u, 1u}) {
            if (!digits_at(s, q, md) || q + md >= s.size() || s[q + md] != ':') continue;
            const std::size_t sec = q + md + 1;
            if (!digits_at(s, sec, 2) || sec + 2 >= s.size() || (s[sec + 2] != '.' && s[sec + 2] != ','))
                continue;
            for (std::size_t fd : {3u, 2u, 1u})
                if (digits_at(s, sec + 3, fd) && then(sec + 3 + fd)) return true;
        }
        return false;
    };
    // The hours are optional. For "02:03,456" the hours attempt takes "02:" but finds no second
    // colon after "03", so the call after this loop reads the same text again as minutes and
    // seconds, ending at 9.
    for (std::size_t hd : {2u, 1u})
        if (digits_at(s, p, hd) && p + hd < s.size() && s[p + hd] == ':' && rest(p + hd + 1)) return true;
    return rest(p);
}

// As a block's time line is found: by its "-->", whether its times read or not.
bool is_time_line(std::string_view line) { return line.find("-->") != std::string_view::npos; }

// Digits of any count, with white space around them allowed. An empty line is no number, so it
// cannot pass for the start of a cue.
bool is_number_line(std::string_view line) {
    const std::string_view t = trim_view(line);
    if (t.empty()) return false;
    for (char c : t)
        if (!is_digit(c)) return false;
    return true;
}

// A white-space-only line ends a block only when a new cue follows it; else
// the next cue's number and time line would show up as the previous text.
bool starts_cue(const std::vector<std::string_view>& lines, std::size_t j) {
    if (j >= lines.size()) return false;
    if (is_time_line(lines[j])) return true;
    return is_number_line(lines[j]) && j + 1 < lines.size() && is_time_line(lines[j + 1]);
}

// Adds at most one entry. Lines before the time line (cue number, WebVTT identifier) are dropped,
// and a block without "-->", such as the WEBVTT header, adds nothing.
void read_srt_block(const std::vector<std::string_view>& block, Subtitle& out) {
    std::size_t time_at = block.size();
    for (std::size_t k = 0; k < block.size(); ++k)
        if (block[k].find("-->") != std::string_view::npos) {
            time_at = k;
            break;
        }
    if (time_at == block.size()) return;
    // The matched pieces have one or two digits for hours and minutes, two for seconds and one to
    // three for the fraction, a shape _srt_time_to_ms accepts. That is why a bad SRT time skips
    // its block here instead of throwing.
    const auto times = match_cue_times(block[time_at]);
    if (!times) return;
    std::string text;
    for (std::size_t k = time_at + 1; k < block.size(); ++k) {
        if (k > time_at + 1) text += '\n';
        text.append(block[k]);
    }
    // Trimming comes before the tags go, so white space inside the outermost tags stays.
    // strip_tags builds a new string, so the view into `text` is done with before `text` is
    // replaced.
    text = strip_tags(trim_view(text));
    if (text.empty()) return;
    out.push_back({_srt_time_to_ms(times->start), _srt_time_to_ms(times->end), std::move(text)});
}

// Keeps empty lines, since they separate SRT blocks. Text ending in a line feed gives a last empty
// line, and empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find('\n', from);
        lines.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return lines;
        from = at + 1;
    }
}

// lower_prefix must already be lower case, as only the line's side is lowered.
bool starts_with_ci(std::string_view line, std::string_view lower_prefix) {
    return line.size() >= lower_prefix.size() && ascii_lower(line.substr(0, lower_prefix.size())) == lower_prefix;
}

// Stops cutting one part early, so the last part keeps its separators: "a,b,c" with max_parts 2
// gives "a" and "b,c". This is what lets ASS dialogue text contain commas.
std::vector<std::string> split_max(std::string_view s, char sep, std::size_t max_parts) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (parts.size() + 1 < max_parts) {
        const std::size_t at = s.find(sep, from);
        if (at == std::string_view::npos) break;
        parts.emplace_back(s.substr(from, at - from));
        from = at + 1;
    }
    parts.emplace_back(s.substr(from));
    return parts;
}

// Removes "{...}" blocks, then turns "\N" and "\n" into line feeds and trims the ends. An opening
// brace with no closing one after it stays as text.
std::string ass_text(std::string_view raw) {
    std::string no_blocks;
    no_blocks.reserve(raw.size());
    // The next "}" is looked up again only once passed, so "{{{{..." stays linear.
    std::size_t close = 0;
    bool closed_before = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '{') {
            // A failed lookup leaves npos in `close`, which is never <= i, so the search is not
            // repeated for later braces.
            if (!closed_before || close <= i) {
                close = raw.find('}', i + 1);
                closed_before = true;
            }
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        }
        no_blocks += raw[i];
    }
    std::string text;
    text.reserve(no_blocks.size());
    for (std::size_t i = 0; i < no_blocks.size(); ++i) {
        if (no_blocks[i] == '\\' && i + 1 < no_blocks.size() && (no_blocks[i + 1] == 'N' || no_blocks[i + 1] == 'n')) {
            text += '\n';
            ++i;
        } else {
            text += no_blocks[i];
        }
    }
    return std::string(trim_view(text));
}

// The first match wins when a Format line names a field twice.
std::optional<std::size_t> index_of(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return k;
    return std::nullopt;
}

}  // namespace

// Built from SUB_EXTS, which find_sibling_subtitle uses too, so an extension added there appears
// in both. It is read as SRT unless parse_subtitle is also told about it.
std::string subtitle_dialog_filter() {
    std::string patterns;
    for (const char* ext : SUB_EXTS) {
        if (!patterns.empty()) patterns += ' ';
        patterns += std::string("*") + ext;
    }
    return "자막 파일 (" + patterns + ");;모든 파일 (*.*)";
}

std::optional<CueTimes> match_cue_times(std::string_view s) {
    std::optional<CueTimes> found;
    // Tries each digit as the start of the first time, so the leftmost match wins. "00:01.000 -->
    // 00:04.000 align:start" gives "00:01.000" and "00:04.000".
    for (std::size_t start = 0; start < s.size() && !found; ++start) {
        if (!is_digit(s[start])) continue;
        match_time(s, start, [&](std::size_t e1) {
            std::size_t k = skip_spaces(s, e1);
            // Returning false sends match_time on to its next way of reading the first time. The
            // inner callback accepts at once, so the second time gets the longest fraction that
            // fits.
            if (s.substr(k, 3) != "-->") return false;
            const std::size_t second = skip_spaces(s, k + 3);
            return match_time(s, second, [&](std::size_t e2) {
                found = CueTimes{std::string(s.substr(start, e1 - start)), std::string(s.substr(second, e2 - second))};
                return true;
            });
        });
    }
    return found;
}

std::string strip_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // The next ">" is looked up again only once passed, so "<a<a<a..." stays linear.
    std::size_t close = 0;
    bool looked = false;
    while (i < text.size()) {
        // "<>" is kept because a tag needs at least one character inside, which is also why the
        // search for ">" begins at i + 2. A "<" that is never closed stays as text.
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] != '>') {
            if (!looked || close < i + 2) {
                close = text.find('>', i + 2);
                looked = true;
            }
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The text with LF line ends; copied only when it holds a CR.
static std::string_view lf_text(std::string_view input, std::string& storage) {
    if (input.find('\r') == std::string_view::npos) return input;
    storage = normalize_newlines(input);
    return storage;
}

Subtitle parse_srt_text(std::string_view input) {
    // Declared before the views that may point into it, so it outlives `lines` and `block`.
    std::string storage;
    const std::string_view text = lf_text(input, storage);
    const auto lines = split_lines(text);
    Subtitle out;
    std::vector<std::string_view> block;  // its non-blank lines
    auto flush = [&] {
        if (!block.empty()) read_srt_block(block, out);
        block.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) {
            flush();
        } else if (blank(line)) {
            // When no cue follows, the line is dropped and the block goes on: "a", a line of
            // spaces and "b" become the two-line text "a", "b".
            if (starts_cue(lines, i + 1)) flush();
        } else {
            block.push_back(line);
        }
    }
    // The last cue may end with the file instead of an empty line.
    flush();
    return out;
}

Subtitle parse_ass_text(std::string_view input) {
    std::string storage;
    const std::string_view text = lf_text(input, storage);
    Subtitle out;
    bool in_events = false;
    std::vector<std::string> fields;
    bool named = false;  // the Format line names start, end and text
    std::size_t start_at = 0, end_at = 0, text_at = 0;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim_view(raw);
        if (starts_with_ci(line, "[events]")) {
            in_events = true;
            continue;
        }
        if (!in_events) continue;
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            in_events = false;
        } else if (starts_with_ci(line, "format:")) {
            fields.clear();
            for (const std::string& name : split_max(line.substr(line.find(':') + 1), ',', SIZE_MAX))
                fields.push_back(ascii_lower(trim_view(name)));
            // Looked up once per Format line, not once per Dialogue line.
            const auto s = index_of(fields, "start"), e = index_of(fields, "end"), t = index_of(fields, "text");
            // All three names are needed. With one missing, the default positions below apply,
            // though the number of fields still comes from the Format line.
            named = s && e && t;
            if (named) {
                start_at = *s;
                end_at = *e;
                text_at = *t;
            }
        } else if (starts_with_ci(line, "dialogue:")) {
            // The split limit leaves the commas of the last field alone. With ten fields,
            // "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hi, you" has "Hi, you" as
            // parts[9] and runs from 1500 to 3000 ms.
            const auto parts = split_max(line.substr(line.find(':') + 1), ',',
                                         fields.empty() ? 10 : fields.size());
            // Without a usable Format line, start and end are the second and third fields and the
            // text is the last one.
            std::size_t si = 1, ei = 2, ti = parts.size() - 1;
            if (named) {
                si = start_at;
                ei = end_at;
                ti = text_at;
            }
            // A line too short to reach its text field is skipped, while one that has its text but
            // lacks a time field fails the whole file.
            if (parts.size() <= ti) continue;
            if (si >= parts.size() || ei >= parts.size())
                throw std::invalid_argument("잘못된 ASS 시간: 시간 필드가 없습니다");
            // Times are read before the text is looked at, so an unreadable time throws even on a
            // line whose text turns out empty.
            const long long start = _ass_time_to_ms(parts[si]);
            const long long end = _ass_time_to_ms(parts[ei]);
            std::string body = ass_text(parts[ti]);
            if (!body.empty()) out.push_back({start, end, std::move(body)});
        }
    }
    return out;
}

Subtitle parse_subtitle(const std::string& path) {
    const std::string text = _read_text_any_encoding(path);
    std::size_t name_at = path.find_last_of('/');
#ifdef _WIN32
    const std::size_t back = path.find_last_of('\\');
    if (back != std::string::npos && (name_at == std::string::npos || back > name_at)) name_at = back;
#endif
    // The extension is sought in the file name alone, so a dot in a folder name does not count:
    // "/a.b/c" has no extension and is read as SRT.
    const std::string_view name = std::string_view(path).substr(name_at == std::string::npos ? 0 : name_at + 1);
    const std::size_t dot = name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot));
    if (ext == ".ass" || ext == ".ssa") return parse_ass_text(text);
    return parse_srt_text(text);
}

}  // namespace rozodid
