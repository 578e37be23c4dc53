// Word times for the segments of one window: align the window's text, tame
// words that the alignment stretched over pauses and sentence ends, merge
// punctuation, hand each segment its words, and reconcile segment and word
// boundaries. last_speech_time carries the end of speech across windows.
// Pure functions over the backend; any thread.
#pragma once

#include <string>
#include <vector>

#include "speech/whisper/alignment.h"
#include "speech/whisper/engine.h"

namespace rozodid::whisper {

struct WindowSegment {
    double start = 0, end = 0;  // seconds
    std::vector<int> tokens;    // timestamps included
    std::vector<Word> words;
};

struct WordTimingSettings {
    int eot = 0;  // tokens below it are text
    std::string language;
    std::string prepend_punctuations;
    std::string append_punctuations;
};

// Fixes the alignment's words (window-relative times) and the window's
// segments (times already offset by the window start `time_offset`).
// Returns the new last_speech_time.
double assign_words(std::vector<WindowSegment>& segments, std::vector<TimedWord> alignment, double time_offset,
                    const WordTimingSettings& settings, double last_speech_time);

// find_alignment over the segments' text, then assign_words.
double add_word_timestamps(std::vector<WindowSegment>& segments, const DecoderBackend& backend,
                           const WindowState& window, const std::vector<int>& sot_sequence, int num_frames,
                           const SpecialTokens& special, const DecodeTextFn& decode,
                           const WordTimingSettings& settings, double time_offset, double last_speech_time);

}  // namespace rozodid::whisper
