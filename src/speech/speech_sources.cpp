/*
 * Supplies the speech worker with its two outside dependencies: one function loads the model
 * through the model store, the other wraps SpeechAudio behind the source interface the worker
 * reads from.
 */
#include "speech/speech_sources.h"

#include "speech/model_store.h"
#include "speech/speech_audio.h"

namespace rozodid {

namespace {

class AudioReader : public SpeechAudioSource {
public:
    explicit AudioReader(const std::string& path) : audio_(path) {}
    void seek(long long ms) override { audio_.seek(ms); }
    std::pair<std::vector<float>, bool> read(std::size_t samples) override { return audio_.read(samples); }
    std::optional<long long> jump_ms() const override { return audio_.jump_ms(); }
    bool damaged() const override { return audio_.damaged(); }
    void close() override { audio_.close(); }

private:
    SpeechAudio audio_;
};

}  // namespace

SpeechBackends default_speech_backends() {
    SpeechBackends b;
    b.load_model = [](const std::string& name, const StatusFn& status, const StopFn& stop) {
        // The loader's model and device are moved into the struct the worker uses, so nothing is
        // copied.
        WhisperLoaded loaded = _load_whisper(name, status, stop);
        return LoadedSpeechModel{std::move(loaded.model), std::move(loaded.device)};
    };
    b.open_audio = [](const std::string& video) -> std::unique_ptr<SpeechAudioSource> {
        return std::make_unique<AudioReader>(video);
    };
    // monotonic and sleep are not set here; the SpeechSubtitler constructor fills them in when
    // empty.
    return b;
}

}  // namespace rozodid
