// The time notations: SRT/WebVTT and ASS times, the cue-line search, and the
// printed form of whatever time was read.
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_times.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto* parse : {&rozodid::_srt_time_to_ms, &rozodid::_ass_time_to_ms}) {
        try {
            rozodid::_ms_to_srt_time(parse(text));
        } catch (const std::invalid_argument&) {
        }
    }
    if (const auto times = rozodid::match_cue_times(text)) {
        // A matched cue line always reads as two SRT times.
        rozodid::_srt_time_to_ms(times->start);
        rozodid::_srt_time_to_ms(times->end);
    }
    return 0;
}
