// The small files of a model folder: config.json, preprocessor_config.json,
// vocabulary.json / .txt and tokenizer.json (the first byte picks which).
#include "speech/whisper/model_files.h"
#include "speech/whisper/tokenizer.h"

#include <cstdint>
#include <string>

using namespace rozodid::whisper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 5) {
        case 0: parse_model_config(text); break;
        case 1: parse_preprocessor_config(text); break;
        case 2: parse_vocabulary_json(text); break;
        case 3: parse_vocabulary_txt(text); break;
        default: {
            // An empty vocabulary takes the tokens from tokenizer.json.
            const Tokenizer t({}, text);
            const auto ids = t.encode("こんにちは hello");
            t.decode(ids);
            t.decode_with_timestamps(ids);
            t.special_tokens();
        }
        }
    } catch (const ModelError&) {
    }
    return 0;
}
