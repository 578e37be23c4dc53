// The engine behind Model::transcribe over a loaded model: the optional
// voice-activity filter, the log-mel features of the (stitched) audio, the
// window loop, and the mapping of times back to the caller's timeline.
// Read-only over the model; any thread, several at once.
#pragma once

#include <cstddef>

#include "speech/whisper/engine.h"
#include "speech/whisper/network.h"
#include "speech/whisper/window_loop.h"

namespace rozodid::whisper {

// The suppression lists and text decoding of a model, built once.
DecodeContext make_decode_context(const LoadedModel& model);

// ctx must come from make_decode_context(model). probe sees the first window.
TranscriptionInfo transcribe_loaded(const LoadedModel& model, const DecodeContext& ctx, const float* audio,
                                    std::size_t n_samples, const TranscribeOptions& options,
                                    const SegmentCallback& on_segment, const StopCallback& stop,
                                    WindowProbe* probe = nullptr);

}  // namespace rozodid::whisper
