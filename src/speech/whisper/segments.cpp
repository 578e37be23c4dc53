/*
 * Cuts the tokens decoded from one audio window into timed slices wherever two timestamp tokens
 * meet, and works out the frame at which the next window starts.
 */
#include "speech/whisper/segments.h"

namespace rozodid::whisper {

namespace {
constexpr double kTimePrecision = 0.02;  // seconds per timestamp step
constexpr int kInputStride = 2;          // frames per timestamp step
}  // namespace

WindowSplit split_by_timestamps(const std::vector<int>& tokens, int tb, int seek, int segment_size) {
    WindowSplit out;
    const double time_offset = seek * 0.01;
    const std::size_t n = tokens.size();
    out.single_timestamp_ending = n >= 2 && tokens[n - 2] < tb && tokens[n - 1] >= tb;

    std::vector<std::size_t> cuts;
    // Tokens from tb upwards are timestamps. The cut falls between the pair, so one closes its
    // slice and the other opens the next.
    for (std::size_t i = 1; i < n; ++i)
        if (tokens[i] >= tb && tokens[i - 1] >= tb) cuts.push_back(i);

    if (!cuts.empty()) {
        if (out.single_timestamp_ending) cuts.push_back(n);
        std::size_t last = 0;
        for (std::size_t cut : cuts) {
            TokenSlice s;
            s.tokens.assign(tokens.begin() + static_cast<long>(last), tokens.begin() + static_cast<long>(cut));
            s.start = time_offset + (s.tokens.front() - tb) * kTimePrecision;
            s.end = time_offset + (s.tokens.back() - tb) * kTimePrecision;
            out.slices.push_back(std::move(s));
            last = cut;
        }
        // A lone final timestamp uses up the whole window. Otherwise the tokens after the last cut
        // are dropped and their audio is decoded again: a closing timestamp of tb + 50 moves seek
        // by 100 frames, or one second.
        if (out.single_timestamp_ending)
            out.next_seek = seek + segment_size;
        else
            out.next_seek = seek + (tokens[last - 1] - tb) * kInputStride;
        return out;
    }

    double duration = segment_size * 0.01;
    int last_ts = -1;
    for (int t : tokens)
        if (t >= tb) last_ts = t;
    // A last timestamp equal to tb would give zero length, so the full window length stays.
    if (last_ts >= 0 && last_ts != tb) duration = (last_ts - tb) * kTimePrecision;
    out.slices.push_back(TokenSlice{time_offset, time_offset + duration, tokens});
    out.next_seek = seek + segment_size;
    return out;
}

}  // namespace rozodid::whisper
