// The log-mel front end: 16 kHz mono samples -> normalised log-mel frames.
//
// Periodic Hann window of 400 samples, hop 160, centred frames with reflect
// padding, power spectrum of 201 bins, Slaney mel filters (80 or 128 of them),
// log10 clamped at 8 below the maximum of the whole input, then (x + 4) / 4.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace rozodid::whisper {

inline constexpr int N_FFT = 400;
inline constexpr int HOP_LENGTH = 160;
inline constexpr int N_FREQ = N_FFT / 2 + 1;
inline constexpr int N_FRAMES = 3000;  // frames of one 30 s window

struct MelSpectrogram {
    int n_mels = 0;
    int frames = 0;          // n / 160 + 1 columns in `data`
    int content_frames = 0;  // n / 160: the frames that hold audio
    std::vector<float> data;  // [n_mels x frames], row-major

    float at(int mel, int frame) const { return data[static_cast<std::size_t>(mel) * frames + frame]; }
};

// The whole input at once, so the clamp uses the maximum over all of it.
MelSpectrogram log_mel_spectrogram(const float* audio, std::size_t n, int n_mels);

// Columns [seek, seek + min(length, content_frames - seek)) of `mel`, right-padded
// with 0 to `length` frames: [n_mels x length], row-major.
std::vector<float> mel_window(const MelSpectrogram& mel, int seek, int length = N_FRAMES);

// The Slaney filter bank, [n_mels x 201], row-major.
std::vector<float> mel_filters(int n_mels);

}  // namespace rozodid::whisper
