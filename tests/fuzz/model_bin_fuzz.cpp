// model.bin: the binary layout, then every variable widened to float.
#include "speech/whisper/model_files.h"

#include <cstdint>

using namespace rozodid::whisper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const ModelBin m = ModelBin::parse(nullptr, data, size);
        for (const auto& [name, v] : m.variables()) {
            if (v.elements() > (std::size_t(1) << 24)) continue;  // memory, not parsing
            to_float(v);
        }
        for (const auto& [alias, target] : m.aliases()) m.find(alias);
        m.scalar_int("encoder/num_heads", 0);
    } catch (const ModelError&) {
    }
    return 0;
}
