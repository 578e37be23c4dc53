// A whole model opened from a file map, through one encoder pass and one
// decoder step. The input is a list of files: for each, a name length byte,
// the name, a 32-bit little-endian length and the bytes (a length past the
// end takes what is left).
#include "speech/whisper/network.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace rozodid::whisper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FileMap files;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t name_len = data[at++];
        if (size - at < name_len + 4) break;
        std::string name(reinterpret_cast<const char*>(data + at), name_len);
        at += name_len;
        std::uint32_t len;
        std::memcpy(&len, data + at, 4);
        at += 4;
        const std::size_t n = std::min<std::size_t>(len, size - at);
        files[name].assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    ModelOptions options;
    options.compute_type = "default";
    options.cpu_threads = 1;
    std::shared_ptr<const LoadedModel> model;
    try {
        model = load_model(files, "fuzz", options);
    } catch (const ModelError&) {
        return 0;
    }
    // Published models have 80 or 128 mel bins; a huge count only costs memory here.
    if (model->n_mels() > 256) return 0;
    const std::vector<float> mel(std::size_t(model->n_mels()) * 3000, -0.5f);
    auto state = model->network->begin_window(mel.data());
    model->network->feed(*state, {model->special.sot});
    return 0;
}
