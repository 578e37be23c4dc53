// The Whisper transformer on the CPU, and a loaded model bundling it with its
// vocabulary and settings.
//
// Weights are widened to float32 at load ("float32", "default"), or for
// "int8" every linear weight and the token embedding are quantized per row
// (scale 127 / max|row|) while biases, norms and the convolutions stay float32.
// Float products go through OpenBLAS, int8 products through oneDNN (on
// processors with VNNI) or our own kernels; all run on the network's own
// thread pool (OpenBLAS and OpenMP are told to use one thread per call, so no
// two pools compete for the cores). With "int8" the encoder's attention takes
// its weighted sums in bf16 products where the processor has them (scores stay
// float), and the cross-attention keys and values are kept as IEEE halves.
//
// A WhisperNetwork is read-only after load. Each WindowState belongs to one
// caller; several threads may run windows on one network at once (the calls of
// one thread then share the pool with the others').
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "speech/whisper/backend.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/tokenizer.h"

namespace rozodid::whisper {

struct NetworkDims {
    int d_model = 0;
    int n_heads = 0;
    int encoder_layers = 0;
    int decoder_layers = 0;
    int n_mels = 0;
    int audio_ctx = 1500;  // encoder output frames
    int text_ctx = 448;    // decoder positions
    int vocab = 0;
    int head_dim() const { return n_heads ? d_model / n_heads : 0; }
};

class ThreadPool;
struct NetworkWeights;

// Where one encoder pass spends its time, in seconds per stage (for the benchmark).
struct EncoderProfile {
    double convolutions = 0;  // both, with their input rearrangement and GELU
    double norms = 0;         // layer norms
    double qkv = 0, attn_out = 0, fc1 = 0, fc2 = 0;  // the layers' products (fc1 with its GELU)
    double attention = 0;     // scores, softmax and weighted values
    double residual = 0;      // the position table added (the residual adds are in attn_out and fc2)
};

class WhisperNetwork : public DecoderBackend {
public:
    // Throws ModelError naming model.bin for a missing variable or a wrong shape.
    WhisperNetwork(const ModelBin& model, const std::vector<std::pair<int, int>>& alignment_heads,
                   const std::string& compute_type, int threads);
    ~WhisperNetwork() override;

    const NetworkDims& dims() const { return dims_; }
    const std::string& compute_type() const { return compute_type_; }
    int threads() const;
    const std::vector<std::pair<int, int>>& alignment_heads() const { return alignment_heads_; }

    // The encoder alone: mel [n_mels x 2 audio_ctx] -> [audio_ctx x d_model]
    // (3000 frames and 1500 rows for every published model).
    std::vector<float> encode(const float* mel, EncoderProfile* profile = nullptr) const;
    // The encoder output a window was begun with, [1500 x d_model].
    static const std::vector<float>& encoder_output(const WindowState& state);

    // DecoderBackend. align() returns the cross-attention scores of the
    // alignment heads already scaled by 1/sqrt(head_dim): the values the
    // softmax would see.
    int vocab_size() const override { return dims_.vocab; }
    int text_context() const override { return dims_.text_ctx; }
    std::unique_ptr<WindowState> begin_window(const float* mel) const override;
    std::vector<float> feed(WindowState& state, const std::vector<int>& tokens) const override;
    std::vector<float> feed_each(const std::vector<WindowState*>& states, const std::vector<int>& tokens) const override;
    std::unique_ptr<WindowState> clone(const WindowState& state) const override;
    Alignment align(const WindowState& state, const std::vector<int>& tokens) const override;

private:
    NetworkDims dims_;
    std::string compute_type_;
    std::vector<std::pair<int, int>> alignment_heads_;
    std::unique_ptr<NetworkWeights> w_;
    std::unique_ptr<ThreadPool> pool_;
    bool bf16_attention_ = false;  // the encoder's attention in bf16 products
    bool half_cross_kv_ = false;   // cross-attention keys and values kept as halves
    bool int8_cross_kv_ = false;   // or as int8 rows, where the processor has the kernels
};

// One opened model: what transcription needs, nothing of the raw files.
class LoadedModel {
public:
    std::string id;
    ModelConfig config;
    PreprocessorConfig preprocessor;
    Tokenizer tokenizer;
    SpecialTokens special;
    std::shared_ptr<const WhisperNetwork> network;

    const NetworkDims& dims() const { return network->dims(); }
    int n_mels() const { return network->dims().n_mels; }
    // As the reference decides it: English-only vocabularies have 51864 tokens.
    bool is_multilingual() const { return network->dims().vocab >= 51865; }
};

// Reads and checks every file and builds the network. Throws ModelError naming
// the file at fault; refuses a device other than "cpu" and unknown compute types.
// cpu_threads 0 picks half the cores (at least 1).
std::shared_ptr<const LoadedModel> load_model(const std::string& folder, const ModelOptions& options = {});
std::shared_ptr<const LoadedModel> load_model(const FileMap& files, const std::string& id,
                                              const ModelOptions& options = {});
std::shared_ptr<const LoadedModel> load_model(ModelFiles files, const ModelOptions& options);

// The thread count that cpu_threads = 0 means on this machine.
int default_cpu_threads();

}  // namespace rozodid::whisper
