// One timed subtitle line. A subtitle is a list of entries in file order;
// other code refers to an entry by its index in that list.
#pragma once

#include <string>
#include <vector>

namespace rozodid {

struct SubtitleEntry {
    long long start = 0;  // ms from the start of the media
    long long end = 0;    // ms
    std::string text;     // lines joined by LF; never empty when made by the readers

    bool operator==(const SubtitleEntry&) const = default;
};

using Subtitle = std::vector<SubtitleEntry>;

}  // namespace rozodid
