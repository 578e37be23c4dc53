// Writes the seeds of the model harnesses (model_open, model_bin, model_json):
// tiny models in the real file layout, and the damaged ones that once got
// through (an audio table longer than the window, an infinite weight).
#include "whisper/model_writer.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace wt = rozodid::whisper::testing;

namespace {
void write_packed(const std::string& path, const std::map<std::string, std::string>& files) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& [name, bytes] : files) {
        out.put(char(name.size()));
        out << name;
        const std::uint32_t n = std::uint32_t(bytes.size());
        for (int k = 0; k < 4; ++k) out.put(char((n >> (8 * k)) & 0xFF));
        out << bytes;
    }
}
// The bytes of one float16 element of `name` in a v6 model.bin.
void poison(std::string& bin, const std::string& name, std::uint16_t value) {
    std::string key;
    key += char((name.size() + 1) & 0xFF);
    key += char((name.size() + 1) >> 8);
    key += name;
    key += '\0';
    const std::size_t at = bin.find(key);
    if (at == std::string::npos) throw std::runtime_error("no variable " + name);
    const std::size_t payload = at + key.size() + 1 + 4 * 2 + 1 + 4;  // rank, shape, type, size
    bin[payload + 6] = char(value & 0xFF);
    bin[payload + 7] = char(value >> 8);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// model_json picks the parser by the first byte.
void write_json_seeds(const std::string& dir, const std::map<std::string, std::string>& files) {
    write_file(dir + "/config", char(0) + files.at("config.json"));
    if (files.count("preprocessor_config.json"))
        write_file(dir + "/preprocessor", char(1) + files.at("preprocessor_config.json"));
    if (files.count("vocabulary.json")) write_file(dir + "/vocabulary-json", char(2) + files.at("vocabulary.json"));
    if (files.count("vocabulary.txt")) write_file(dir + "/vocabulary-txt", char(3) + files.at("vocabulary.txt"));
    write_file(dir + "/tokenizer", char(4) + files.at("tokenizer.json"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    for (const char* sub : {"/model_open", "/model_bin", "/model_json"}) std::filesystem::create_directories(dir + sub);
    wt::TestModelSpec s;
    s.d_model = 8;
    s.n_heads = 2;
    s.encoder_layers = 1;
    s.decoder_layers = 2;
    s.audio_ctx = 6;
    s.text_ctx = 8;
    s.alignment_heads = {{1, 0}};
    s.storage = wt::Storage::float16;
    auto f16 = wt::make_test_model(s);
    write_packed(dir + "/model_open/tiny-float16", f16);
    write_file(dir + "/model_bin/tiny-float16", f16.at("model.bin"));
    write_json_seeds(dir + "/model_json", f16);

    auto inf = f16;
    poison(inf.at("model.bin"), "encoder/layer_0/ffn/linear_0/weight", 0x7C00);
    write_packed(dir + "/model_open/regress-infinite-weight", inf);

    s.storage = wt::Storage::int8;
    s.vocabulary_json = true;
    s.preprocessor_config = true;
    auto i8 = wt::make_test_model(s);
    write_packed(dir + "/model_open/tiny-int8", i8);
    write_file(dir + "/model_bin/tiny-int8", i8.at("model.bin"));
    write_json_seeds(dir + "/model_json", i8);

    s.storage = wt::Storage::float32;
    s.vocabulary_json = false;
    s.preprocessor_config = false;
    s.audio_ctx = 1501;  // the encoder read past its 3000-frame window
    write_packed(dir + "/model_open/regress-audio-table-1501", wt::make_test_model(s));
    return 0;
}
