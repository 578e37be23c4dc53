#include "speech/speech_sources.h"

#include "base/paths.h"
#include "speech/speech_audio.h"
#include "speech/speech_constants.h"

#include <filesystem>
#include <map>
#include <mutex>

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

std::mutex models_lock;
std::map<std::string, std::shared_ptr<const whisper::Model>> models;

}  // namespace

std::string whisper_model_folder(const std::string& name) {
    auto p = (std::filesystem::u8path(settings_dir()) / "whisper" / std::filesystem::u8path(name)).u8string();
    return std::string(p.begin(), p.end());
}

bool whisper_folder_ready(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(whisper_model_folder(name)) /
                                       std::string(WHISPER_READY_MARK),
                                   ec);
}

SpeechBackends default_speech_backends() {
    SpeechBackends b;
    b.load_model = [](const std::string& name, const StatusFn&, const StopFn& stop) {
        if (!whisper_folder_ready(name))
            throw std::runtime_error("음성 인식 모델이 없습니다: " + whisper_model_folder(name));
        std::lock_guard lock(models_lock);
        if (stop && stop()) throw WhisperCancelledError();
        auto& model = models[name];
        if (!model) model = whisper::Model::open(whisper_model_folder(name));
        return LoadedSpeechModel{model, "cpu"};
    };
    b.open_audio = [](const std::string& video) -> std::unique_ptr<SpeechAudioSource> {
        return std::make_unique<AudioReader>(video);
    };
    return b;
}

}  // namespace rozodid
