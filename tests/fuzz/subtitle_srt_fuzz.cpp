// SRT and WebVTT text to cues, and the cues written back as SRT.
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_writer.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const rozodid::Subtitle cues = rozodid::parse_srt_text(text);
    rozodid::entries_to_srt(cues);
    rozodid::strip_tags(text);
    return 0;
}
