// Writing subtitles as SRT, the one form the program stores.
#pragma once

#include "subtitles/subtitle_entry.h"

#include <string>

namespace rozodid {

// For each entry, numbered from 1: the number, "start --> end", the text,
// an empty line; all joined by LF, so the text ends with the last entry's
// text and one LF. An empty list gives "".
std::string entries_to_srt(const Subtitle& entries);

// Stores entries_to_srt(entries) at `path` as UTF-8 without a byte-order mark
// in the platform's text mode (CR LF on Windows), whole: written beside the
// target and renamed over it, so a reader never sees half a file.
// Throws std::runtime_error with the system's reason on failure.
void save_srt_file(const std::string& path, const Subtitle& entries);

}  // namespace rozodid
