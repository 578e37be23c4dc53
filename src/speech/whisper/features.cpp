/*
 * Turns samples into a normalised log-mel matrix and cuts fixed-length windows from it. Audio is
 * framed in blocks; each block goes through two matrix products, one with a windowed DFT basis and
 * one with the mel filter bank, and then through log10. The final clamp needs the maximum over all
 * blocks, so it runs after the last one. The DFT basis is built once and shared; the filter bank
 * is computed again for each spectrogram.
 */
#include "speech/whisper/features.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "speech/whisper/thread_pool.h"

namespace rozodid::whisper {

namespace {

constexpr double PI = 3.14159265358979323846;

// Inverse of mel_from_hz: linear up to 1000 Hz (mel 15), exponential above. Mel 42 is 27 steps
// past the bend, so it gives 1000 * 6.4 = 6400 Hz.
double hz_from_mel(double m) {
    const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return m < min_log_mel ? f_sp * m : min_log_hz * std::exp(logstep * (m - min_log_mel));
}

// The two branches meet at 1000 Hz = mel 15. The top frequency used here, 8000 Hz, comes out at
// about mel 45.2.
double mel_from_hz(double f) {
    const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return f < min_log_hz ? f / f_sp : min_log_mel + std::log(f / min_log_hz) / logstep;
}

// Folds an index into [0, n) the way numpy's "reflect" padding does (no edge repeat).
long long reflect(long long k, long long n) {
    // With one element the period would be 0 and the remainder below a division by zero.
    if (n == 1) return 0;
    const long long period = 2 * (n - 1);
    // Taking the remainder folds as often as needed, so inputs shorter than the padding work too.
    // For n = 5 the period is 8: k = -2 becomes 6 and then 2, and k = 5 becomes 3.
    k %= period;
    if (k < 0) k += period;
    return k < n ? k : period - k;
}

// Columns 0..200: cos, 201..401: sin of the DFT, each row one sample (windowed).
const std::vector<double>& dft_basis() {
    // Built on the first call; initialisation of a local static is thread-safe, and the table is
    // only read afterwards.
    static const std::vector<double> basis = [] {
        std::vector<double> b(std::size_t(N_FFT) * 2 * N_FREQ);
        for (int n = 0; n < N_FFT; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2 * PI * n / N_FFT);  // periodic Hann
            for (int k = 0; k < N_FREQ; ++k) {
                // Reducing k * n modulo N_FFT in integers keeps the angle below one turn, so cos
                // and sin lose no accuracy to large arguments.
                const double a = 2 * PI * double((long long)k * n % N_FFT) / N_FFT;
                b[std::size_t(n) * 2 * N_FREQ + std::size_t(k)] = w * std::cos(a);
                b[std::size_t(n) * 2 * N_FREQ + N_FREQ + std::size_t(k)] = -w * std::sin(a);
            }
        }
        return b;
    }();
    return basis;
}

}  // namespace

std::vector<float> mel_filters(int n_mels) {
    const double sr = 16000;
    std::vector<double> fft_freqs(N_FREQ);
    for (int k = 0; k < N_FREQ; ++k) fft_freqs[std::size_t(k)] = k * sr / N_FFT;
    const double mel_max = mel_from_hz(sr / 2);
    std::vector<double> hz(std::size_t(n_mels) + 2);
    // The points are evenly spaced in mel from 0 to 8000 Hz. Band i rises from point i to i + 1
    // and falls to i + 2, hence two more points than bands.
    for (int j = 0; j < n_mels + 2; ++j) hz[std::size_t(j)] = hz_from_mel(mel_max * j / (n_mels + 1));
    std::vector<float> w(std::size_t(n_mels) * N_FREQ);
    for (int i = 0; i < n_mels; ++i) {
        const double lo = hz[std::size_t(i)], mid = hz[std::size_t(i) + 1], hi = hz[std::size_t(i) + 2];
        const double norm = 2.0 / (hi - lo);  // Slaney: constant energy per band
        for (int k = 0; k < N_FREQ; ++k) {
            const double f = fft_freqs[std::size_t(k)];
            const double up = (f - lo) / (mid - lo), down = (hi - f) / (hi - mid);
            // The smaller of the two slopes forms the triangle; outside [lo, hi] it is negative
            // and becomes 0.
            w[std::size_t(i) * N_FREQ + std::size_t(k)] = float(std::max(0.0, std::min(up, down)) * norm);
        }
    }
    return w;
}

MelSpectrogram log_mel_spectrogram(const float* audio, std::size_t n, int n_mels) {
    use_single_thread_blas();
    MelSpectrogram m;
    m.n_mels = n_mels;
    m.content_frames = int(n / HOP_LENGTH);
    // One second (16000 samples) gives 100 content frames and 101 columns. Empty input still gives
    // one column, so max_element below has something to point at.
    m.frames = m.content_frames + 1;
    const int T = m.frames;
    m.data.assign(std::size_t(n_mels) * std::size_t(T), 0.0f);

    // The signal as framed: 160 zeros appended, then reflect-padded by 200 each side.
    const long long len = (long long)n + HOP_LENGTH;
    // Index i counts from the start of the padded signal; taking off half a window centres frame t
    // on sample 160 * t.
    auto sample = [&](long long i) -> double {
        const long long k = reflect(i - N_FFT / 2, len);
        return k < (long long)n ? double(audio[k]) : 0.0;
    };

    const std::vector<float> filters = mel_filters(n_mels);
    std::vector<double> filt(filters.begin(), filters.end());
    const std::vector<double>& basis = dft_basis();
    constexpr int BLOCK = 1024;  // frames per pass, to bound memory on long audio
    std::vector<double> frames(std::size_t(BLOCK) * N_FFT), dft(std::size_t(BLOCK) * 2 * N_FREQ),
        power(std::size_t(BLOCK) * N_FREQ), mel(std::size_t(BLOCK) * std::size_t(n_mels));
    for (int t0 = 0; t0 < T; t0 += BLOCK) {
        const int nt = std::min(BLOCK, T - t0);
        for (int t = 0; t < nt; ++t)
            for (int j = 0; j < N_FFT; ++j)
                frames[std::size_t(t) * N_FFT + std::size_t(j)] = sample((long long)(t0 + t) * HOP_LENGTH + j);
        // [nt x 400] times [400 x 402]: each result row holds 201 cosine sums, then 201 sine sums.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, nt, 2 * N_FREQ, N_FFT, 1.0, frames.data(), N_FFT,
                    basis.data(), 2 * N_FREQ, 0.0, dft.data(), 2 * N_FREQ);
        for (int t = 0; t < nt; ++t)
            for (int k = 0; k < N_FREQ; ++k) {
                const double re = dft[std::size_t(t) * 2 * N_FREQ + std::size_t(k)];
                const double im = dft[std::size_t(t) * 2 * N_FREQ + N_FREQ + std::size_t(k)];
                // The reference squares the single-precision magnitude.
                const float mag = float(std::sqrt(re * re + im * im));
                power[std::size_t(t) * N_FREQ + std::size_t(k)] = double(mag) * double(mag);
            }
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, nt, n_mels, N_FREQ, 1.0, power.data(), N_FREQ,
                    filt.data(), N_FREQ, 0.0, mel.data(), n_mels);
        // The products are laid out frame by frame, while the result is stored band by band, so
        // this also transposes. The floor of 1e-10 keeps log10 finite: digital silence gives -10.
        for (int t = 0; t < nt; ++t)
            for (int i = 0; i < n_mels; ++i)
                m.data[std::size_t(i) * std::size_t(T) + std::size_t(t0 + t)] =
                    float(std::log10(std::max(mel[std::size_t(t) * std::size_t(n_mels) + std::size_t(i)], 1e-10)));
    }
    const float top = *std::max_element(m.data.begin(), m.data.end());
    // Values end up at most 2 below the maximum. With top = 1 the floor is -7, so the output runs
    // from -0.75 to 1.25.
    for (float& x : m.data) x = (std::max(x, top - 8.0f) + 4.0f) / 4.0f;
    return m;
}

std::vector<float> mel_window(const MelSpectrogram& mel, int seek, int length) {
    std::vector<float> out(std::size_t(mel.n_mels) * std::size_t(length), 0.0f);
    // Bounded by content_frames, so the extra last column is not copied. With 3500 content frames,
    // seek 3000 and length 3000, 500 columns are copied and 2500 stay zero; a seek past the end
    // gives all zeros.
    const int take = std::max(0, std::min(length, mel.content_frames - seek));
    for (int i = 0; i < mel.n_mels; ++i)
        for (int t = 0; t < take; ++t)
            out[std::size_t(i) * std::size_t(length) + std::size_t(t)] = mel.at(i, seek + t);
    return out;
}

}  // namespace rozodid::whisper
