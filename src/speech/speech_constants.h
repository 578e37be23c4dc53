// Fixed choices shared by the speech captions.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace rozodid {

// Sample rate of every block given to the speech engine (mono, float).
inline constexpr int WHISPER_RATE = 16000;
// Marker file that says a model folder is complete.
inline constexpr std::string_view WHISPER_READY_MARK = ".ready";
// Approximate download size in megabytes of each model size.
inline constexpr std::array<std::pair<std::string_view, int>, 5> WHISPER_SIZES_MB = {{
    {"tiny", 75}, {"base", 145}, {"small", 490}, {"medium", 1530}, {"large-v3", 3100}}};

}  // namespace rozodid
