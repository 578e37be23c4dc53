// The window loop over a whole log-mel spectrogram: each 30 s window is
// encoded, decoded (with fallback), cut into segments, word-timed when asked,
// and its segments are handed out one at a time. The next window starts where
// the last complete segment (or, with word times, the last word) ended.
// Times are on the spectrogram's timeline (10 ms per frame).
// Pure over the backend; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "speech/whisper/backend.h"
#include "speech/whisper/decode.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/features.h"

namespace rozodid::whisper {

// Everything the loop needs of a model besides the network.
struct DecodeContext {
    const DecoderBackend* backend = nullptr;
    SpecialTokens special;
    DecodeTextFn decode;
    std::vector<int> suppress_tokens;
    std::vector<int> suppress_at_begin;
};

// Looks inside the first window, for comparing numbers with other engines.
struct WindowProbe {
    virtual ~WindowProbe() = default;
    virtual void window_begun(const float* mel, int n_mels, const WindowState& state) = 0;
    virtual void step_logits(const float* logits, int vocab) = 0;
    virtual void decoded(const std::vector<int>& prompt, const std::vector<int>& tokens) = 0;
};

// Builds the per-window decoding settings from the caller's options.
// Throws std::invalid_argument for an unknown language or task.
DecodeSettings decode_settings(const DecodeContext& ctx, const TranscribeOptions& options);

// The language decoded: the option, or "en" for an English-only model.
std::string transcript_language(const DecodeContext& ctx, const TranscribeOptions& options);

// Returns false when stop() ended the work early.
bool transcribe_mel(const DecodeContext& ctx, const MelSpectrogram& mel, const TranscribeOptions& options,
                    const SegmentCallback& on_segment, const StopCallback& stop, WindowProbe* probe = nullptr);

}  // namespace rozodid::whisper
