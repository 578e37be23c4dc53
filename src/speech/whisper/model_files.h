// The files of one Whisper model folder in the CTranslate2 layout:
// model.bin (weights), config.json, vocabulary.json / vocabulary.txt,
// tokenizer.json and the optional preprocessor_config.json.
//
// Everything here only parses; turning weights into a network is network.h.
// Every failure is a ModelError whose message starts with the file's name.
// The objects are read-only once made and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "speech/whisper/engine.h"

namespace rozodid::whisper {

enum class DType : std::uint8_t { float32 = 0, int8 = 1, int16 = 2, int32 = 3, float16 = 4, bfloat16 = 5 };

std::size_t dtype_size(DType type);
const char* dtype_name(DType type);

// One stored tensor. `data` points into the bytes the ModelBin keeps alive.
struct Variable {
    std::string name;
    std::vector<std::int64_t> shape;  // empty for a scalar
    DType dtype = DType::float32;
    const unsigned char* data = nullptr;
    std::size_t num_bytes = 0;

    std::size_t elements() const;
    bool is_scalar() const { return shape.empty(); }
};

// Widens any stored element type to float32 (int types as their values).
// Throws ModelError naming the variable when a float holds NaN or infinity.
std::vector<float> to_float(const Variable& v);
void to_float(const Variable& v, float* out);
float float16_to_float(std::uint16_t h);
std::uint16_t float_to_float16(float f);

// A parsed model.bin (binary versions 1 to 6). Aliases resolve to their target.
class ModelBin {
public:
    // The bytes must stay valid as long as `owner` lives; the ModelBin keeps it.
    static ModelBin parse(std::shared_ptr<const void> owner, const unsigned char* data, std::size_t size,
                          const std::string& file_name = "model.bin");

    int binary_version() const { return version_; }
    const std::string& spec_name() const { return spec_name_; }
    int spec_revision() const { return revision_; }
    const std::string& file_name() const { return file_name_; }

    // nullptr when absent (after alias lookup).
    const Variable* find(const std::string& name) const;
    // Throws ModelError "model.bin: missing variable NAME".
    const Variable& get(const std::string& name) const;
    // get() plus a shape check; throws "model.bin: NAME has shape [..], expected [..]".
    const Variable& get(const std::string& name, const std::vector<std::int64_t>& shape) const;
    // Integer value of a scalar variable, or `fallback` when absent.
    long long scalar_int(const std::string& name, long long fallback) const;

    const std::map<std::string, Variable>& variables() const { return variables_; }
    const std::map<std::string, std::string>& aliases() const { return aliases_; }

    // For a memory-mapped file: lets the system drop the pages of a variable
    // that has been converted, so loading never holds the file and the network
    // in memory at once. Does nothing for bytes held in memory.
    void release_pages(const Variable& v) const;
    void mark_mapped() { mapped_ = true; }

private:
    bool mapped_ = false;
    std::shared_ptr<const void> owner_;
    std::string file_name_;
    int version_ = 0;
    std::string spec_name_;
    int revision_ = 0;
    std::map<std::string, Variable> variables_;
    std::map<std::string, std::string> aliases_;  // alias -> target
};

// config.json
struct ModelConfig {
    std::vector<std::pair<int, int>> alignment_heads;  // (decoder layer, head)
    std::vector<int> lang_ids;
    std::vector<int> suppress_ids;
    std::vector<int> suppress_ids_begin;
    bool has_alignment_heads = false;
};
ModelConfig parse_model_config(const std::string& json_text, const std::string& file_name = "config.json");

// preprocessor_config.json (large-v3 only; defaults otherwise).
struct PreprocessorConfig {
    bool present = false;
    int feature_size = 80;
    int sampling_rate = 16000;
    int hop_length = 160;
    int chunk_length = 30;
    int n_fft = 400;
};
PreprocessorConfig parse_preprocessor_config(const std::string& json_text,
                                             const std::string& file_name = "preprocessor_config.json");

// vocabulary.json (array of strings) and vocabulary.txt (one token per line).
std::vector<std::string> parse_vocabulary_json(const std::string& text, const std::string& file_name = "vocabulary.json");
std::vector<std::string> parse_vocabulary_txt(const std::string& text);

// All files of one model, read from a folder or from a map of file name to bytes.
// From a folder, model.bin is memory-mapped rather than read.
struct ModelFiles {
    std::string id;  // folder path or the given identifier
    ModelBin model;
    ModelConfig config;
    PreprocessorConfig preprocessor;
    std::vector<std::string> vocabulary;  // as stored (timestamps may be missing)
    std::string vocabulary_file;          // which file it came from
    std::string tokenizer_json;           // raw text; empty when absent

    static ModelFiles from_folder(const std::string& folder);
    // model.bin's bytes are used in place: `files` must outlive the result.
    static ModelFiles from_map(const FileMap& files, const std::string& id);
};

}  // namespace rozodid::whisper
