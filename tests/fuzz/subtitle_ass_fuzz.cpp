// ASS/SSA text to cues. A bad time fails the whole file, as designed.
#include "subtitles/subtitle_reader.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        rozodid::parse_ass_text(text);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
