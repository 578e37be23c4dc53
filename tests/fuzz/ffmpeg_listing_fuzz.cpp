// The stream listing ffmpeg prints on standard error.
#include "subtitles/embedded_subtitles.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    for (const auto& stream : rozodid::parse_subtitle_streams(listing)) rozodid::is_text_subtitle_codec(stream.codec);
    return 0;
}
