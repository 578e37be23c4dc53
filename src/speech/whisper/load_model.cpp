// Opening a model: files -> checked vocabulary, special tokens and network.
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "speech/whisper/features.h"
#include "speech/whisper/layers.h"
#include "speech/whisper/network.h"

namespace rozodid::whisper {

// Turns a parsed set of model files into a ready LoadedModel, or throws before a half-built one
// can escape. The folder and map overloads only gather the files; the overload taking ModelFiles
// does the work. It settles the device and compute type, checks the table sizes, builds the
// network, then fits the vocabulary to the network's embedding count and derives the special
// tokens from it. The small functions above it give the defaults it falls back on.
int cuda_device_count() { return 0; }

// Half the reported cores, at least one. hardware_concurrency may return 0 when the count is
// unknown, which is taken as 2: 8 cores give 4 threads, 1 or 0 give 1.
int default_cpu_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1, int(cores ? cores : 2) / 2);
}

namespace {

// "default" keeps the stored precision (int8 stays int8; float types widen).
std::string resolve_compute_type(const std::string& requested, const ModelBin& model) {
    if (requested == "int8" || requested == "int8_float32" || requested == "int8_float16" ||
        requested == "int8_bfloat16")
        return "int8";
    if (requested == "float32" || requested == "float16" || requested == "bfloat16") return "float32";
    if (requested == "default" || requested == "auto" || requested.empty()) {
        // One encoder weight stands for the whole model here. find returns null instead of
        // throwing, so a model without this variable resolves to float32.
        const Variable* w = model.find("encoder/layer_0/ffn/linear_0/weight");
        return w && w->dtype == DType::int8 ? "int8" : "float32";
    }
    throw std::invalid_argument("unknown compute type \"" + requested + "\" (int8, float32 or default)");
}

// The sizes the encoder and decoder take from the tables' shapes, checked
// against each other and the 30 s window before any of them is used.
void check_dims(const NetworkDims& d, const std::string& file) {
    auto fail = [&](const std::string& what) { throw ModelError(file + ": " + what); };
    if (d.d_model <= 0 || d.n_mels <= 0)
        fail("variable encoder/conv1/weight has an empty shape (width " + std::to_string(d.d_model) + ", " +
             std::to_string(d.n_mels) + " mel bins)");
    // The product is widened to long long so that a huge row count cannot overflow int and slip
    // under the limit. 1500 positions need 3000 frames.
    if (d.audio_ctx <= 0 || 2 * static_cast<long long>(d.audio_ctx) > N_FRAMES)
        fail("variable encoder/position_encodings/encodings has " + std::to_string(d.audio_ctx) +
             " rows; the encoder needs 1 to " + std::to_string(N_FRAMES / 2) + " for a window of " +
             std::to_string(N_FRAMES) + " frames");
    if (d.text_ctx <= 0)
        fail("variable decoder/position_encodings/encodings has " + std::to_string(d.text_ctx) + " rows");
    if (d.vocab <= 0) fail("variable decoder/embeddings/weight has " + std::to_string(d.vocab) + " rows");
}

}  // namespace

std::shared_ptr<const LoadedModel> load_model(ModelFiles files, const ModelOptions& options) {
    if (options.device != "cpu")
        throw std::runtime_error("device \"" + options.device + "\" is not available: this build runs on the CPU only");
    const std::string compute = resolve_compute_type(options.compute_type, files.model);
    auto m = std::make_shared<LoadedModel>();
    m->id = files.id;
    m->config = files.config;
    m->preprocessor = files.preprocessor;
    // Must come before the network is built, since the network takes its sizes from the same
    // tables.
    check_dims(read_dims(files.model), files.model.file_name());
    const int threads = options.cpu_threads > 0 ? options.cpu_threads : default_cpu_threads();
    auto network = std::make_shared<WhisperNetwork>(files.model, files.config.alignment_heads, compute, threads);
    const int vocab = network->dims().vocab;
    const std::string vocab_file = files.vocabulary_file.empty() ? "tokenizer.json" : files.vocabulary_file;

    // The timestamp tokens may be missing from the stored vocabulary: they follow
    // <|notimestamps|> up to the size of the embedding.
    std::vector<std::string> words = std::move(files.vocabulary);
    {
        // A throwaway tokenizer, used to look up <|notimestamps|> and, when there is no vocabulary
        // file, to list the tokens of tokenizer.json in id order.
        Tokenizer probe(words, words.empty() ? files.tokenizer_json : std::string());
        if (words.empty())
            for (int i = 0; i < probe.size(); ++i) words.push_back(probe.token(i));
        const int nt = probe.id("<|notimestamps|>");
        // Tokens are added only when <|notimestamps|> is the last one stored; otherwise the list
        // stays as it is and the count check below decides. k = 0 gives <|0.00|>, k = 1 gives
        // <|0.02|> and k = 50 gives <|1.00|>.
        if (nt >= 0 && int(words.size()) == nt + 1)
            for (int k = 0; int(words.size()) < vocab; ++k) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "<|%.2f|>", k * 0.02);
                words.push_back(buf);
            }
    }
    // A token's id is both its place in this list and its row in the embedding, so the two counts
    // must agree exactly.
    if (int(words.size()) != vocab)
        throw ModelError(vocab_file + ": " + std::to_string(words.size()) + " tokens, but model.bin has " +
                         std::to_string(vocab) + " embeddings");
    m->tokenizer = Tokenizer(std::move(words), files.tokenizer_json);
    try {
        m->special = m->tokenizer.special_tokens();
    } catch (const ModelError& e) {
        // Rethrown with the name of the file the tokens came from.
        throw ModelError(vocab_file + ": " + e.what());
    }
    // LogitRules::apply takes this as the length of a row of logits.
    m->special.vocab_size = vocab;
    if (files.preprocessor.present && files.preprocessor.feature_size != network->dims().n_mels)
        throw ModelError("preprocessor_config.json: feature_size " + std::to_string(files.preprocessor.feature_size) +
                         " does not match the " + std::to_string(network->dims().n_mels) + " mel bins of model.bin");
    // Moved last, because the checks above still read the network's dimensions.
    m->network = std::move(network);
    return m;
}

std::shared_ptr<const LoadedModel> load_model(const std::string& folder, const ModelOptions& options) {
    return load_model(ModelFiles::from_folder(folder), options);
}

std::shared_ptr<const LoadedModel> load_model(const FileMap& files, const std::string& id,
                                              const ModelOptions& options) {
    return load_model(ModelFiles::from_map(files, id), options);
}

}  // namespace rozodid::whisper
