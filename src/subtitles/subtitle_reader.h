// Reading subtitle files (SRT, WebVTT, ASS, SSA) into a list of SubtitleEntry.
//
// Reading is lenient: in SRT and WebVTT whatever cannot be made sense of is
// skipped block by block; in ASS and SSA a dialogue line with unreadable times
// fails the whole file. Nothing is sorted, merged or validated. Pure functions
// apart from reading the one file; no state; any thread.
#pragma once

#include "subtitles/subtitle_entry.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rozodid {

// Subtitle file extensions, in this order; names are matched lower-cased.
inline constexpr std::array<const char*, 4> SUB_EXTS = {".srt", ".ass", ".ssa", ".vtt"};

// "자막 파일 (*.srt *.ass *.ssa *.vtt);;모든 파일 (*.*)", for open dialogs.
std::string subtitle_dialog_filter();

// Decodes the file (_read_text_any_encoding) and reads it by its lower-cased
// extension: ".ass"/".ssa" with the ASS reader, anything else (or none) as
// SRT/WebVTT. Throws std::runtime_error when the file cannot be read and
// std::invalid_argument for an unreadable ASS time. May give an empty list.
Subtitle parse_subtitle(const std::string& path);

// The readers over decoded text with LF line ends.
Subtitle parse_srt_text(std::string_view text);
Subtitle parse_ass_text(std::string_view text);

// The two times of a cue's time line, searched anywhere in `line`:
//   ((?:\d{1,2}:)?\d{1,2}:\d{2}[.,]\d{1,3})\s*-->\s*(same)
// Whatever stands before or after (WebVTT cue settings) is ignored.
struct CueTimes {
    std::string start, end;
};
std::optional<CueTimes> match_cue_times(std::string_view line);

// Every "<...>" (one or more characters other than ">") removed.
std::string strip_tags(std::string_view text);

}  // namespace rozodid
