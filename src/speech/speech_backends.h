// What the speech worker is given to reach the model and the audio: a loader
// for the shared model, an opener for the video's audio, and the clock it
// measures and sleeps by. The real ones come from the model store and the
// audio reader; tests give scripted ones.
#pragma once

#include "speech/whisper/engine.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rozodid {

// A video's audio as 16 kHz mono float samples from any position. The first
// sample of a read belongs to where the previous seek or read ended. One
// worker's thread only.
class SpeechAudioSource {
public:
    virtual ~SpeechAudioSource() = default;
    virtual void seek(long long ms) = 0;
    // At least `samples` unless the audio ends first (may be more); the flag
    // says nothing more can be read from here (end, a long hole, damage).
    virtual std::pair<std::vector<float>, bool> read(std::size_t samples) = 0;
    // Where audio resumes after a long hole that ended the last read.
    virtual std::optional<long long> jump_ms() const = 0;
    // Too many decoding errors in a row: the rest cannot be trusted.
    virtual bool damaged() const = 0;
    virtual void close() = 0;
};

// The speech-recognition components are not installed.
class SpeechLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LoadedSpeechModel {
    std::shared_ptr<const whisper::Model> model;
    std::string device;  // "cuda" or "cpu"
};

using StatusFn = std::function<void(const std::string&)>;
using StopFn = std::function<bool()>;

struct SpeechBackends {
    // (name, status, stop) -> the shared model; throws WhisperCancelled
    // (model_store.h) on stop, SpeechLibraryError, or any error with a readable text.
    std::function<LoadedSpeechModel(const std::string&, const StatusFn&, const StopFn&)> load_model;
    // Opens a video's audio; throws with a readable text (no audio track...).
    std::function<std::unique_ptr<SpeechAudioSource>(const std::string&)> open_audio;
    // Monotonic seconds; default: the steady clock.
    std::function<double()> monotonic;
    // Waits `ms` or until `stop` says so; default: in short steps.
    std::function<void(int ms, const StopFn& stop)> sleep;
};

}  // namespace rozodid
