// Readable subtitle entries in test failure messages.
#pragma once

#include "subtitles/subtitle_entry.h"

#include <ostream>

namespace rozodid {

inline void PrintTo(const SubtitleEntry& e, std::ostream* os) {
    *os << "{" << e.start << ", " << e.end << ", \"" << e.text << "\"}";
}

}  // namespace rozodid
