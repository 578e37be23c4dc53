/*
 * Runs a transcription with a probe attached, then saves what the probe saw as raw float files and
 * two JSON files. The loaded model is shared by all calls on one AsrDump, while the decode context
 * and the probe are made anew for each. The probe only gathers data in memory; files are written
 * after the transcription returns, so one that throws writes nothing.
 */
#include "cli/asr_dump.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "speech/whisper/network.h"
#include "speech/whisper/transcriber.h"

namespace rozodid::cli {

namespace {

using namespace rozodid::whisper;

// Writes bare values with no header, so a reader needs shapes.json to know the rows and columns.
void write_floats(const std::filesystem::path& path, const std::vector<float>& v) {
    std::ofstream out(path, std::ios::binary);
    static_assert(sizeof(float) == 4);
    // The files are little-endian float32, which is this machine's own layout.
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    if (!out) throw std::runtime_error(path.string() + ": cannot write");
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error(path.string() + ": cannot write");
}

// Keeps what the first window shows and writes it out afterwards.
class DumpProbe : public WindowProbe {
public:
    void window_begun(const float* mel, int n_mels, const WindowState& state) override {
        n_mels_ = n_mels;
        // Copies the features, n_mels times N_FRAMES values, so that write() does not depend on
        // the engine's buffer later.
        mel_.assign(mel, mel + static_cast<std::size_t>(n_mels) * N_FRAMES);
        encoder_ = WhisperNetwork::encoder_output(state);
    }
    void step_logits(const float* logits, int vocab) override {
        vocab_ = vocab;
        // Each step adds one row of vocab values, so logits_ ends up as steps_ rows laid end to
        // end.
        logits_.insert(logits_.end(), logits, logits + vocab);
        ++steps_;
    }
    void decoded(const std::vector<int>& prompt, const std::vector<int>& tokens) override {
        prompt_ = prompt;
        tokens_ = tokens;
        seen_ = true;
    }

    void write(const std::string& dir, int d_model, int vocab) const {
        // Creates missing parent folders too and accepts a folder that already exists; files of
        // the same names are overwritten.
        std::filesystem::create_directories(dir);
        const std::filesystem::path d(dir);
        write_floats(d / "mel.f32", mel_);
        write_floats(d / "encoder.f32", encoder_);
        write_floats(d / "logits.f32", logits_);
        nlohmann::ordered_json shapes;
        shapes["mel.f32"] = {seen_ ? n_mels_ : 0, seen_ ? N_FRAMES : 0};
        // The row count is derived from the size: 768000 values at a d_model of 512 make 1500
        // rows. A d_model of 0 gives 0 rows instead of a division by zero.
        shapes["encoder.f32"] = {static_cast<long long>(d_model ? encoder_.size() / d_model : 0), d_model};
        // When no step was recorded the model's own vocabulary size is used, so the shape reads as
        // 0 rows of the right width.
        shapes["logits.f32"] = {steps_, vocab_ ? vocab_ : vocab};
        write_text(d / "shapes.json", shapes.dump(2) + "\n");
        nlohmann::ordered_json tokens;
        tokens["prompt"] = prompt_;
        tokens["tokens"] = tokens_;
        write_text(d / "tokens.json", tokens.dump(2) + "\n");
    }

private:
    int n_mels_ = 0, vocab_ = 0, steps_ = 0;
    bool seen_ = false;
    std::vector<float> mel_, encoder_, logits_;
    std::vector<int> prompt_, tokens_;
};

class AsrDumpImpl : public AsrDump {
public:
    explicit AsrDumpImpl(std::shared_ptr<const LoadedModel> model) : model_(std::move(model)) {}

    void transcribe(const std::vector<float>& audio, const TranscribeOptions& options,
                    const SegmentCallback& on_segment, const std::string& dir) override {
        const DecodeContext ctx = make_decode_context(*model_);
        // A fresh probe per call keeps the logits of one transcription from being appended to
        // those of another.
        DumpProbe probe;
        transcribe_loaded(*model_, ctx, audio.data(), audio.size(), options, on_segment, {}, &probe);
        probe.write(dir, model_->dims().d_model, model_->dims().vocab);
    }

private:
    std::shared_ptr<const LoadedModel> model_;
};

}  // namespace

// Adds no handling of its own: an exception from load_model reaches the caller, which reports it.
std::unique_ptr<AsrDump> AsrDump::open(const std::string& model_dir, const ModelOptions& options) {
    return std::make_unique<AsrDumpImpl>(load_model(model_dir, options));
}

}  // namespace rozodid::cli
