// Times the native Silero network and chunking on 20 s of speech-like audio
// (harmonic bursts with pauses, over noise) and prints seconds per block.
//   bench_vad [MODEL.onnx] [BLAS_THREADS]
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "speech/whisper/vad.h"

using namespace rozodid::whisper;

int main(int argc, char** argv) {
    // An empty first argument selects the default model too, so the thread count can be given
    // without naming a model.
    const std::string path = argc > 1 && *argv[1] ? argv[1] : SileroVad::default_path();
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    openblas_set_num_threads(threads);
    std::printf("OpenBLAS: %s, %d thread(s)\n", openblas_get_config(), threads);

    const auto load_start = std::chrono::steady_clock::now();
    const auto vad = SileroVad::load(path);
    const double load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();

    const std::size_t n = 20 * 16000;
    std::vector<float> audio(n);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 16000;
        // Bursts start at 0, 2.5, 5 s and so on, which makes eight of them in 20 s.
        const bool voiced = std::fmod(t, 2.5) < 1.6;  // 1.6 s bursts, 0.9 s pauses
        const double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
        // The 4 Hz factor moves the level between 0.2 and 1.0 of its full value, as syllables do.
        // Noise is added in the pauses as well, so they are quiet but not digital zero.
        audio[i] = float((voiced ? 0.15 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) : 0.0)) + noise(rng);
    }

    VadOptions options;
    // The 0.9 s pauses are well above this 300 ms, so they are long enough to separate chunks.
    options.min_silence_duration_ms = 300;
    options.speech_pad_ms = 100;
    const int runs = 10;
    double best = 1e9;
    std::size_t chunks = 0;
    // Each pass times the network and the chunking together. The fastest of the ten is kept
    // because other work on the machine can only add time.
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto probs = vad->speech_probabilities(audio.data(), audio.size());
        chunks = speech_chunks(probs, audio.size(), options).size();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("load: %.3f s\n", load_s);
    std::printf("20 s block: %.4f s (best of %d), %.0fx real time, %zu speech chunks\n", best, runs, 20.0 / best,
                chunks);
    return 0;
}
