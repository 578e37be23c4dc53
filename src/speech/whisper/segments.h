// Cutting a window's decoded tokens into timed segments, and where the next
// window starts. A closing timestamp followed by an opening one marks a cut;
// a window that ends on a lone timestamp is wholly used.
// Pure functions; any thread.
#pragma once

#include <vector>

namespace rozodid::whisper {

struct TokenSlice {
    double start = 0, end = 0;  // seconds on the decoded audio's timeline
    std::vector<int> tokens;    // the slice, timestamps included
};

struct WindowSplit {
    std::vector<TokenSlice> slices;
    int next_seek = 0;  // frames (10 ms)
    bool single_timestamp_ending = false;
};

// tokens: the window's chosen tokens without EOT. seek and segment_size are in
// frames; timestamp_begin is the id of <|0.00|>.
WindowSplit split_by_timestamps(const std::vector<int>& tokens, int timestamp_begin, int seek, int segment_size);

}  // namespace rozodid::whisper
