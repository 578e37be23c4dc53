// Voice activity: the Silero VAD v6 network, speech chunk detection, and the
// mapping between the stitched speech-only timeline and the original one.
// SileroVad is read-only once loaded; speech_probabilities keeps its own state,
// so one instance may serve several threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace rozodid::whisper {

struct VadOptions {
    double threshold = 0.5;
    double neg_threshold = -1;  // < 0: max(threshold - 0.15, 0.01)
    int min_speech_duration_ms = 0;
    double max_speech_duration_s = 1e30;
    int min_silence_duration_ms = 2000;
    int speech_pad_ms = 400;
};

struct SpeechChunk {
    long long start = 0, end = 0;  // samples at 16 kHz, end exclusive
};

class SileroVad {
public:
    virtual ~SileroVad() = default;
    // The weights of silero_vad_v6.onnx; throws std::runtime_error naming the file.
    static std::unique_ptr<SileroVad> load(const std::string& onnx_path);
    static std::unique_ptr<SileroVad> load_bytes(const std::string& onnx_bytes, const std::string& name);
    // Where the program's copy of the weights lives (beside the executable, or
    // $ROZODID_VAD_MODEL).
    static std::string default_path();

    // One probability per 512-sample window (the audio is padded at its end).
    virtual std::vector<float> speech_probabilities(const float* audio, std::size_t n) const = 0;
};

std::vector<SpeechChunk> speech_chunks(const std::vector<float>& probs, std::size_t n_samples,
                                       const VadOptions& options);

// Joins the chunks back to back, and maps times on that timeline back.
class SpeechTimeline {
public:
    SpeechTimeline(std::vector<SpeechChunk> chunks);
    std::vector<float> collect(const float* audio, std::size_t n) const;
    // t: seconds on the stitched timeline -> seconds on the original one.
    double restore(double t, bool is_end = false) const;
    // Index of the chunk holding stitched time t (for mapping a word by its midpoint).
    std::size_t chunk_index(double t, bool is_end = false) const;
    double restore_in_chunk(double t, std::size_t chunk) const;
    const std::vector<SpeechChunk>& chunks() const { return chunks_; }

private:
    std::vector<SpeechChunk> chunks_;
    std::vector<long long> compressed_end_;
    std::vector<double> silence_before_;
};

}  // namespace rozodid::whisper
