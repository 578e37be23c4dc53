// One block of speech audio into caption cues: the engine call with the
// player's options, the filter for non-speech and stock phrases, grouping
// words into short cues, holding back a last cue the block's end may have
// cut, and line breaking for the on-screen caption.
//
// Times are seconds from the block's first sample. Everything is pure except
// the engine call; any thread.
#pragma once

#include "speech/speech_rules.h"
#include "speech/whisper/engine.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rozodid {

struct TimedWord {
    double start = 0;
    double end = 0;
    std::string text;  // as the engine gives it, leading space included
};

// Phrases that mark a segment as not wanted.
inline constexpr std::array<std::string_view, 2> WHISPER_JUNK = {
    "ご視聴ありがとうございました",  // thanks for watching
    "チャンネル登録",                // channel subscription
};

// The engine options of every block: greedy, voice-activity filter with
// 300 ms silences and 100 ms pad, no conditioning, word times.
whisper::TranscribeOptions speech_transcribe_options(const std::string& language);

// Whether a segment is kept: not (no-speech > 0.8 and log-probability < -0.8),
// and no junk phrase anywhere in its text.
bool keep_segment(const whisper::Segment& segment);

// Transcribes one block and builds its cues; empty when `stop` said so before
// the last segment. Engine errors are thrown.
std::vector<ChunkCue> transcribe_block(const whisper::Model& model, const float* audio, std::size_t n_samples,
                                       const std::string& language, const std::function<bool()>& stop);

std::vector<ChunkCue> _words_to_cues(const std::vector<TimedWord>& words, std::size_t max_chars = 32,
                                     double max_sec = 6.0, double gap_sec = 0.6);

// (cues to use, seconds of the block used). A block that is not final holds
// back a last cue that reaches its end, so it is heard again whole.
std::pair<std::vector<ChunkCue>, double> _split_chunk(const std::vector<ChunkCue>& cues, double chunk_sec,
                                                      bool eof);

// Words at white space into lines of at most `width` code points (a longer
// word stands alone), joined by LF.
std::string _wrap_caption(const std::string& text, std::size_t width = 26);

}  // namespace rozodid
