// A small WAV reader for rozodid-cli: PCM 16-bit or float 32-bit samples,
// any channel count (mixed down to mono), resampled linearly to 16 kHz when
// stored at another rate. Throws std::runtime_error naming the file.
#pragma once

#include <string>
#include <vector>

namespace rozodid::cli {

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
