// The decisions of speech captions as plain functions over plain values: the
// finished spans of the timeline, where the next block starts and how far the
// reader jumps when playback has overtaken it, how much of the buffer one
// block takes, the captions made from a block, the caption shown at a time,
// its size on screen, and whether a finished run is saved.
//
// Times are milliseconds on the video's timeline unless named otherwise.
// Pure; any thread.
#pragma once

#include "subtitles/subtitle_entry.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace rozodid {

inline constexpr int CHUNK_SEC = 20;             // seconds of audio per block
inline constexpr long long LOOKAHEAD_MS = 45000;  // beyond this far ahead, wait
inline constexpr long long SPAN_JOIN_MS = 300;    // finished stretches this close count as one
inline constexpr long long SAMPLES_PER_MS = 16;   // 16 kHz
// "Up to the end of the audio": above any time.
inline constexpr long long SPAN_INF = std::numeric_limits<long long>::max();

// A finished stretch [start, end) of the timeline.
struct Span {
    long long start = 0;
    long long end = 0;
    bool operator==(const Span&) const = default;
};
// Sorted by start; neighbours more than SPAN_JOIN_MS apart.
using Spans = std::vector<Span>;

// Adds [start, end) and merges spans that touch or lie within SPAN_JOIN_MS.
void _add_span(Spans& spans, long long start, long long end);
// The first time at or after t that is not finished (a stretch of up to
// SPAN_JOIN_MS before a span counts as finished); SPAN_INF when none.
long long _next_gap(const Spans& spans, long long t);

// A backward seek by more than a second: the search may look back again.
bool seeked_back(long long t, long long last_t);
// How far ahead of playback the reader jumps once overtaken: the last block's
// cost in media time plus a fifth, at most LOOKAHEAD_MS - 5000.
long long speech_lead(long long cost_ms, double rate);
// Where a new reading run starts for the unfinished position `gap`.
long long reading_start(const Spans& spans, long long gap, long long t, bool pos_present,
                        long long cost_ms, double rate);
// Milliseconds from pos to the next finished span after it (SPAN_INF: none).
long long room_before_finished(const Spans& spans, long long pos);
// Samples of the buffer the next block takes.
std::size_t block_samples(std::size_t buffered, std::size_t chunk, long long room_ms);
// The block is the last of its run: its audio is used whole.
bool is_final_block(bool eof, std::size_t piece, std::size_t buffered, std::size_t chunk);
// Processing is slower than playback (checked against a full block).
bool slow_warning_due(long long cost_ms, double rate);

// A cue of one block in block seconds (see transcription.h).
struct ChunkCue {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const ChunkCue&) const = default;
};

// The captions of a block at `pos`: the k-th translation where it is given and
// not blank, else the Japanese text; every caption lasts at least 1.2 s.
Subtitle block_captions(const std::vector<ChunkCue>& kept,
                        const std::vector<std::optional<std::string>>& translations, long long pos);

// Inserts keeping the order by start, end, text; an equal entry goes after.
void insert_cue_sorted(Subtitle& entries, const SubtitleEntry& cue);
// The caption at `now`: of the last entry started and the four before it,
// the first still running; empty when none. `starts` are the entries' starts.
std::string pick_caption(const std::vector<long long>& starts, const Subtitle& entries, long long now);
// Caption size in pixels (also its offset from the bottom) for the setting
// `sub_size` (0: automatic) and the video height (0: unknown).
int caption_size(long long sub_size, int height);
// The marquee's text: broken into lines, each per cent sign doubled (the
// marquee reads % as a time format).
std::string marquee_text(const std::string& caption);
// A finished run is stored only when at least 95 % of its lines hold Hangul.
bool mostly_korean(const Subtitle& entries);

}  // namespace rozodid
