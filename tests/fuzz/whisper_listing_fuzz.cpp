// The model hub's repository listing, and the file-name check every listed name passes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "speech/model_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const std::string& name : rozodid::_parse_whisper_listing(text)) {
            if (!rozodid::_whisper_safe_file_name(name)) continue;
            // A name that passes never leaves the folder it is joined to.
            if (name.find('/') != std::string::npos || name == "..") __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
