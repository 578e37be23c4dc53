// Subtitle bytes of any encoding to text: the encoding cascade and line ends.
#include "subtitles/text_decoding.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = rozodid::decode_any_encoding(bytes);
    rozodid::normalize_newlines(text);
    return 0;
}
