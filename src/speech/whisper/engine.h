// The Whisper transcription engine: public interface.
//
// A Model holds the weights, vocabulary and settings of one model folder. It is
// read-only once opened and shared by every caller; transcribe() keeps its own
// per-call state, so several threads may transcribe with one Model at once.
// Opening and transcribing may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rozodid::whisper {

// A file of a model that cannot be used: the message names the file and what is wrong.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File name ("model.bin", "config.json", ...) -> whole contents.
using FileMap = std::map<std::string, std::string>;

struct ModelOptions {
    std::string device = "cpu";         // "cpu"; "cuda" is refused in this build
    std::string compute_type = "int8";  // "int8", "float32", "default" (as stored, widened to float32)
    int cpu_threads = 0;                // 0: the engine picks (cores / 2, at least 1)
};

struct Word {
    double start = 0, end = 0;  // seconds on the caller's timeline
    std::string word;           // as decoded, with its leading space where the language has one
    double probability = 0;
};

struct Segment {
    int id = 0;
    int seek = 0;  // window start, in 10 ms frames
    double start = 0, end = 0;
    std::string text;
    std::vector<int> tokens;
    double avg_logprob = 0;
    double compression_ratio = 0;
    double no_speech_prob = 0;
    double temperature = 0;
    std::vector<Word> words;  // empty unless word_timestamps
};

struct TranscriptionInfo {
    std::string language;
    double duration = 0;              // seconds of audio given
    double duration_after_vad = 0;    // seconds left after the voice-activity filter
};

// Defaults follow the reference transcriber; the player passes its own values.
struct TranscribeOptions {
    std::string language = "ja";
    std::string task = "transcribe";
    int beam_size = 1;  // only greedy decoding (1) is supported
    std::vector<double> temperatures = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
    int best_of = 5;
    double compression_ratio_threshold = 2.4;
    double log_prob_threshold = -1.0;
    double no_speech_threshold = 0.6;
    bool condition_on_previous_text = false;  // conditioning is not supported
    bool word_timestamps = false;
    std::string prepend_punctuations = "\"'“¿([{-";
    std::string append_punctuations = "\"'.。,，!！?？:：”)]}、";
    double max_initial_timestamp = 1.0;
    int max_new_tokens = 0;  // 0: the model's limit (224)
    bool vad_filter = false;
    double vad_threshold = 0.5;
    int vad_min_silence_duration_ms = 2000;
    int vad_speech_pad_ms = 400;
    unsigned sampling_seed = 0;  // sampling at temperature > 0 is reproducible for one seed
};

// Called once per segment, in time order, as soon as it is decoded.
using SegmentCallback = std::function<void(const Segment&)>;
// Asked between segments (and between windows); true ends the work early.
using StopCallback = std::function<bool()>;

class Model {
public:
    virtual ~Model() = default;

    // Throws ModelError for a missing, damaged or inconsistent file.
    static std::shared_ptr<Model> open(const std::string& folder, const ModelOptions& options = {});
    static std::shared_ptr<Model> open(const FileMap& files, const std::string& id,
                                       const ModelOptions& options = {});

    virtual bool is_multilingual() const = 0;
    virtual int n_mels() const = 0;

    // audio: mono float samples at 16 kHz. Segments go to on_segment one at a time;
    // returns when the audio is done or stop() said so.
    virtual TranscriptionInfo transcribe(const float* audio, std::size_t n_samples,
                                         const TranscribeOptions& options,
                                         const SegmentCallback& on_segment,
                                         const StopCallback& stop = {}) const = 0;
};

// Number of CUDA devices this build can use (always 0: CPU only for now).
int cuda_device_count();

inline constexpr int SAMPLE_RATE = 16000;

}  // namespace rozodid::whisper
