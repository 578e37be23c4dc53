// What `rozodid-cli asr --dump` needs from inside the engine: the first
// window's features, encoder output, greedy logits and tokens. Kept apart so
// that the asr command itself sees only the engine's public interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "speech/whisper/engine.h"

namespace rozodid::cli {

class AsrDump {
public:
    // Throws when the model folder cannot be read.
    static std::unique_ptr<AsrDump> open(const std::string& model_dir, const whisper::ModelOptions& options);
    virtual ~AsrDump() = default;
    // Transcribes like Model::transcribe and writes the first window's data to `dir`.
    virtual void transcribe(const std::vector<float>& audio, const whisper::TranscribeOptions& options,
                            const whisper::SegmentCallback& on_segment, const std::string& dir) = 0;
};

}  // namespace rozodid::cli
