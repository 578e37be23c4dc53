/*
 * Joins a loaded model and its decode context into the object callers get from open(), and hands
 * each transcribe() call on to transcribe_loaded. Both open() overloads build the same class and
 * differ in which load_model they call.
 */
#include "speech/whisper/engine.h"

#include "speech/whisper/network.h"
#include "speech/whisper/transcriber.h"

namespace rozodid::whisper {

namespace {

class WhisperModel : public Model {
public:
    explicit WhisperModel(std::shared_ptr<const LoadedModel> model)
        : model_(std::move(model)), ctx_(make_decode_context(*model_)) {}

    bool is_multilingual() const override { return model_->is_multilingual(); }
    int n_mels() const override { return model_->n_mels(); }

    TranscriptionInfo transcribe(const float* audio, std::size_t n_samples, const TranscribeOptions& options,
                                 const SegmentCallback& on_segment, const StopCallback& stop) const override {
        return transcribe_loaded(*model_, ctx_, audio, n_samples, options, on_segment, stop);
    }

private:
    // Must stay declared before ctx_: members are built in this order and destroyed in reverse, so
    // the context is made from a live model.
    std::shared_ptr<const LoadedModel> model_;
    DecodeContext ctx_;  // points into *model_
};

}  // namespace

std::shared_ptr<Model> Model::open(const std::string& folder, const ModelOptions& options) {
    return std::make_shared<WhisperModel>(load_model(folder, options));
}

std::shared_ptr<Model> Model::open(const FileMap& files, const std::string& id, const ModelOptions& options) {
    return std::make_shared<WhisperModel>(load_model(files, id, options));
}

}  // namespace rozodid::whisper
