// A video's own text subtitle, converted to SRT by the ffmpeg program.
//
// ffmpeg lists the streams ("-hide_banner -i VIDEO" describes the input on
// standard error); a text stream is chosen, Japanese first, and converted
// with "-map 0:s:N -c:s srt" into "rozodid_emb_N.srt" in the working folder.
// Image subtitles (PGS, VobSub) cannot become text. Any thread; blocking;
// the cancel test is asked every 0.5 s.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rozodid {

// Codec names counted as text subtitles.
inline constexpr std::array<const char*, 7> FFMPEG_TEXT_SUB_CODECS = {"ass",    "srt",    "ssa",     "text",
                                                                      "subrip", "webvtt", "mov_text"};
bool is_text_subtitle_codec(std::string_view codec);

struct SubtitleStream {
    int abs = 0;          // the stream's index in the file (Stream #0:<abs>)
    std::string lang;     // lower case; empty without a tag
    std::string codec;    // lower case
    int rel = 0;          // position among the listed subtitle streams: N in 0:s:N

    bool operator==(const SubtitleStream&) const = default;
};

// The subtitle streams of an ffmpeg listing: every line (split at LF, CR LF
// or CR) holding "Stream #\d+:(\d+)(?:\[0x[0-9a-f]+\])?(?:\((\w+)\))?: Subtitle: (\w+)",
// searched anywhere in the line.
std::vector<SubtitleStream> parse_subtitle_streams(std::string_view listing);

// Runs ffmpeg for the listing (60 s limit) and parses it. A failure to start
// is logged ("ffmpeg 스트림 목록 실패"); it, a cancel and the time limit all
// give an empty list. Never throws.
std::vector<SubtitleStream> list_subtitle_streams(const std::string& video, const std::string& ffmpeg,
                                                  const std::function<bool()>& cancel = {});

// The preferred languages and time limits of an extraction.
struct ExtractOptions {
    std::vector<std::string> languages = {"ja", "jpn"};
    std::string work_dir;              // empty: the private temporary folder
    double list_limit_s = 60;
    double convert_limit_s = 600;
};

// (SRT path, nothing) or (nothing, message); never throws. Messages:
// "내장 자막이 이미지(PGS/VobSub) 형식이라 텍스트 추출 불가", "내장 텍스트 자막이 없음",
// "추출 실패: {error}", "추출 취소됨", "추출 실패". The output file is removed
// before ffmpeg runs, so a failed conversion never passes off an earlier
// video's file as this one's; a conversion stopped by the time limit that has
// written a non-empty file still counts.
std::pair<std::optional<std::string>, std::optional<std::string>> extract_embedded_subtitle(
    const std::string& video, const std::string& ffmpeg, const ExtractOptions& options = {},
    const std::function<bool()>& cancel = {});

}  // namespace rozodid
