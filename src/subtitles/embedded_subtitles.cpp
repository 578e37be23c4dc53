/*
 * Finds a video's text subtitle by reading what ffmpeg prints about the file, then runs ffmpeg a
 * second time to convert that stream to SRT. The listing goes through list_streams,
 * parse_subtitle_streams and match_stream_line, giving one SubtitleStream per matching line.
 * extract_embedded_subtitle keeps the text codecs, picks by language and passes the stream's rel
 * to the second run, so the numbering made while parsing has to agree with ffmpeg's own.
 */
#include "subtitles/embedded_subtitles.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/text_util.h"
#include "subtitles/ffmpeg_proc.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace rozodid {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One code point of \w: a letter, a number or "_".
std::size_t word_char_len(std::string_view s, std::size_t p) {
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) return (std::isalnum(b) || b == '_') ? 1 : 0;
    // The lead byte gives the length: 0xC3 masks to 0xC0, so two bytes. A stray continuation byte
    // gives 0 and ends the word.
    const std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || p + len > s.size()) return 0;
    const std::u32string cp = utf8_to_u32(s.substr(p, len));
    return cp.size() == 1 && QChar::isLetterOrNumber(cp[0]) ? len : 0;
}

// Returns p itself when no word character stands there; callers read that as an empty word.
std::size_t word_end(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        const std::size_t n = word_char_len(s, p);
        if (!n) break;
        p += n;
    }
    return p;
}

std::size_t digits_end(std::string_view s, std::size_t p) {
    while (p < s.size() && is_digit(s[p])) ++p;
    return p;
}

std::string lower(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

// Stream #<n>:<abs>[(<lang>)]: Subtitle: <codec>, anywhere in the line.
std::optional<SubtitleStream> match_stream_line(std::string_view line) {
    static constexpr std::string_view HEAD = "Stream #";
    static constexpr std::string_view SUB = ": Subtitle: ";
    // A failed candidate resumes the search one character on, so an earlier "Stream #" in the same
    // line cannot hide a real one.
    for (std::size_t at = line.find(HEAD); at != std::string_view::npos; at = line.find(HEAD, at + 1)) {
        std::size_t p = at + HEAD.size();
        std::size_t q = digits_end(line, p);
        if (q == p || q >= line.size() || line[q] != ':') continue;
        p = q + 1;
        q = digits_end(line, p);
        if (q == p) continue;
        SubtitleStream s;
        // Nine digits at most reach stoi: 999999999 still fits an int, so a longer run is cut
        // instead of throwing.
        s.abs = std::stoi(std::string(line.substr(p, std::min<std::size_t>(q - p, 9))));
        p = q;
        // ffmpeg 5 and later put the container's stream id here for MP4 and
        // MPEG-TS ("Stream #0:2[0x3](jpn): Subtitle: mov_text").
        if (line.substr(p, 3) == "[0x") {
            std::size_t h = p + 3;
            while (h < line.size() && std::isxdigit(static_cast<unsigned char>(line[h]))) ++h;
            // p moves past the id only when it has a hex digit and a closing bracket; otherwise it
            // stays on "[" and the ": Subtitle: " test refuses the candidate.
            if (h > p + 3 && h < line.size() && line[h] == ']') p = h + 1;
        }
        if (p < line.size() && line[p] == '(') {
            const std::size_t w = word_end(line, p + 1);
            if (w > p + 1 && w < line.size() && line[w] == ')') {
                s.lang = lower(line.substr(p + 1, w - p - 1));
                p = w + 1;
            }
        }
        // In "Stream #0:2[0x3](jpn): Subtitle: mov_text" p goes from 11 (after the 2) to 16 (after
        // the id) to 21 (after the tag), where this text must begin. p never exceeds the line's
        // length, so substr cannot throw.
        if (line.substr(p, SUB.size()) != SUB) continue;
        p += SUB.size();
        const std::size_t w = word_end(line, p);
        if (w == p) continue;
        s.codec = lower(line.substr(p, w - p));
        return s;
    }
    return std::nullopt;
}

fs::path fs_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

bool is_text_subtitle_codec(std::string_view codec) {
    for (const char* c : FFMPEG_TEXT_SUB_CODECS)
        if (codec == c) return true;
    return false;
}

std::vector<SubtitleStream> parse_subtitle_streams(std::string_view listing) {
    std::vector<SubtitleStream> streams;
    std::size_t from = 0;
    while (from <= listing.size()) {
        std::size_t at = listing.find_first_of("\r\n", from);
        const std::string_view line = listing.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (auto s = match_stream_line(line)) {
            // Image streams are numbered too, because 0:s:N counts them: with PGS first and subrip
            // second, the subrip stream gets rel 1.
            s->rel = static_cast<int>(streams.size());
            streams.push_back(std::move(*s));
        }
        if (at == std::string_view::npos) break;
        // CR LF counts as one break: in "a\r\nb" at moves from 1 to 2 and the next line starts at
        // 3.
        if (listing[at] == '\r' && at + 1 < listing.size() && listing[at + 1] == '\n') ++at;
        from = at + 1;
    }
    return streams;
}

namespace {

// ffmpeg reads a relative name such as "concat:a|b" as a protocol; an
// absolute path is always a file.
std::string input_path(const std::string& video) {
    std::error_code ec;
    const fs::path abs = fs::absolute(fs_path(video), ec);
    if (ec) return video;
    const std::u8string s = abs.u8string();
    return std::string(s.begin(), s.end());
}

std::vector<SubtitleStream> list_streams(const std::string& video, const std::string& ffmpeg, double limit_s,
                                         const std::function<bool()>& cancel) {
    ProcResult r;
    try {
        // Given no output file, ffmpeg describes the input and exits with an error, so the exit
        // code says nothing here and is not looked at.
        r = _run_proc({ffmpeg, "-hide_banner", "-i", input_path(video)}, limit_s, cancel);
    } catch (const std::exception& e) {
        log_exception(e, "ffmpeg 스트림 목록 실패");
        return {};
    }
    if (!r.stderr_text) return {};
    return parse_subtitle_streams(*r.stderr_text);
}

}  // namespace

std::vector<SubtitleStream> list_subtitle_streams(const std::string& video, const std::string& ffmpeg,
                                                  const std::function<bool()>& cancel) {
    return list_streams(video, ffmpeg, 60, cancel);
}

std::pair<std::optional<std::string>, std::optional<std::string>> extract_embedded_subtitle(
    const std::string& video, const std::string& ffmpeg, const ExtractOptions& options,
    const std::function<bool()>& cancel) {
    const auto failure = [](std::string message) {
        return std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, std::move(message)};
    };
    const auto streams = list_streams(video, ffmpeg, options.list_limit_s, cancel);
    // These pointers refer into streams, which must stay alive and unchanged while they are used.
    std::vector<const SubtitleStream*> text;
    for (const SubtitleStream& s : streams)
        if (is_text_subtitle_codec(s.codec)) text.push_back(&s);
    if (text.empty())
        return failure(streams.empty() ? "내장 텍스트 자막이 없음" : "내장 자막이 이미지(PGS/VobSub) 형식이라 텍스트 추출 불가");
    // The first text stream is the fallback. File order decides among the wanted languages, not
    // the order of options.languages: with streams eng, jpn, ja the jpn one is taken.
    const SubtitleStream* chosen = text.front();
    for (const SubtitleStream* s : text)
        if (std::find(options.languages.begin(), options.languages.end(), s->lang) != options.languages.end()) {
            chosen = s;
            break;
        }

    std::string out;
    try {
        const std::string dir = options.work_dir.empty() ? private_temp_dir() : options.work_dir;
        const std::u8string p = (fs_path(dir) / ("rozodid_emb_" + std::to_string(chosen->rel) + ".srt")).u8string();
        out.assign(p.begin(), p.end());
    } catch (const std::exception& e) {
        log_exception(e, "ffmpeg 추출 실패");
        return failure(std::string("추출 실패: ") + e.what());
    }
    // An earlier extraction's file must not pass for this video's subtitle.
    std::error_code ec;
    // Removing a file that does not exist is no error, so ec is set only when an old file could
    // not be deleted.
    fs::remove(fs_path(out), ec);
    if (ec) return failure("추출 실패: " + out + ": " + ec.message());

    ProcResult r;
    try {
        r = _run_proc({ffmpeg, "-y", "-i", input_path(video), "-map", "0:s:" + std::to_string(chosen->rel), "-c:s",
                       "srt", out},
                      options.convert_limit_s, cancel);
    } catch (const std::exception& e) {
        log_exception(e, "ffmpeg 추출 실패");
        return failure(std::string("추출 실패: ") + e.what());
    }
    // A process may itself exit with -1; the absent text is what marks this code as a kill on
    // cancel.
    if (!r.stderr_text && r.code == RUN_CANCELLED) return failure("추출 취소됨");
    // Success is judged by the file, not by ffmpeg's exit code. file_size returns the largest
    // value on error, which would pass the "> 0" test, hence the check of ec after it.
    if (fs::is_regular_file(fs_path(out), ec) && fs::file_size(fs_path(out), ec) > 0 && !ec)
        return {out, std::nullopt};
    return failure("추출 실패");
}

}  // namespace rozodid
