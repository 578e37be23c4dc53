// A small WAV reader for rozodid-cli: PCM 16-bit or float 32-bit samples,
// any channel count (mixed down to mono), resampled linearly to 16 kHz when
// stored at another rate. Throws std::runtime_error naming the file, also for
// a sample rate outside 8 kHz to 384 kHz.
#pragma once

#include <string>
#include <vector>

namespace rozodid::cli {

inline constexpr int MIN_WAV_RATE = 8000;
inline constexpr int MAX_WAV_RATE = 384000;

struct WavInfo {
    int sample_rate = 0;
    int channels = 0;
    int bits = 0;
    bool is_float = false;
};

// Mono float samples in [-1, 1) at `rate`.
std::vector<float> read_wav_mono(const std::string& path, int rate = 16000, WavInfo* info = nullptr);
std::vector<float> parse_wav_mono(const std::string& bytes, const std::string& name, int rate = 16000,
                                  WavInfo* info = nullptr);

}  // namespace rozodid::cli
