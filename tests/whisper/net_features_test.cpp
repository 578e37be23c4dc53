// The log-mel front end against an independent numpy computation, and the
// cutting of 30 s windows.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <random>

#include "speech/whisper/features.h"
#include "support/test_support.h"

using namespace rozodid::whisper;

namespace {

// Voiced sound: a 120-220 Hz glide with harmonics, syllable-rate envelope, some noise, then silence.
std::vector<float> speech_like(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> a(n);
    // The phase is summed sample by sample because the pitch changes: multiplying t by the current
    // f0 would bend the glide and give other frequencies.
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 16000;
        const double f0 = 170 + 50 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / 16000;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        // Negative half-waves are cut to 0, so the 3 Hz envelope gives bursts of 1/6 s with
        // equally long pauses that hold just noise.
        const double env = std::max(0.0, std::sin(2 * M_PI * 3.0 * t));
        a[i] = float(0.2 * env * v) + noise(rng);
        // Exact zeros, noise included, so the end of the signal reaches the clamping floor.
        if (i > n * 3 / 4) a[i] = 0;  // a silent tail
    }
    return a;
}

// Hands the samples to the reference script as raw float32 in a temporary folder and reads its
// output back the same way. The checks are EXPECT because ASSERT needs a void function; the
// caller's size comparison stops the test if the output is short.
std::vector<float> numpy_mel(const std::vector<float>& audio, int n_mels) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.f32"), out = dir.filePath("out.f32");
    rozodid::test::write_all(in, QByteArray(reinterpret_cast<const char*>(audio.data()), qsizetype(audio.size() * 4)));
    QProcess p;
    p.start("/usr/bin/python3", {rozodid::test::source_dir() + "/tests/whisper/mel_reference.py", in,
                                 QString::number(n_mels), out});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray bytes = rozodid::test::read_all(out);
    std::vector<float> v(std::size_t(bytes.size()) / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

}  // namespace

TEST(WhisperFeatures, MatchesNumpy) {
    const struct {
        const char* name;
        std::size_t samples;
        int n_mels;
    } cases[] = {
        {"20 s, 80 mels", 20 * 16000, 80},
        {"7.3 s, 128 mels", 116800 + 37, 128},
        {"shorter than one window", 150, 80},
        {"one sample", 1, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = speech_like(c.samples, 7);
        const MelSpectrogram m = log_mel_spectrogram(audio.data(), audio.size(), c.n_mels);
        // Full hops of 160 samples: 116837 samples give 730 and leave 37 over, while 150 samples
        // or 1 give 0 and just the extra frame remains.
        EXPECT_EQ(m.content_frames, int(c.samples / 160));
        EXPECT_EQ(m.frames, m.content_frames + 1);
        const auto ref = numpy_mel(audio, c.n_mels);
        ASSERT_EQ(ref.size(), m.data.size());
        double worst = 0;
        for (std::size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, double(std::fabs(ref[i] - m.data[i])));
        EXPECT_LE(worst, 1e-4);
    }
}

TEST(WhisperFeatures, ClampUsesTheWholeInput) {
    // A loud first half lifts the floor of the quiet second half.
    std::vector<float> a = speech_like(4 * 16000, 3);
    std::vector<float> quiet(a.begin() + 2 * 16000, a.end());
    // Just the first second becomes louder; quiet starts at two seconds, so both inputs share
    // those samples exactly.
    for (std::size_t i = 0; i < 16000; ++i) a[i] *= 50;
    const MelSpectrogram whole = log_mel_spectrogram(a.data(), a.size(), 80);
    const MelSpectrogram part = log_mel_spectrogram(quiet.data(), quiet.size(), 80);
    float top = -1e9f, floor_whole = 1e9f;
    for (float x : whole.data) top = std::max(top, x), floor_whole = std::min(floor_whole, x);
    EXPECT_NEAR(floor_whole, top - 2.0f, 1e-6);  // (max - 8) / 4 below the normalised max
    float floor_part = 1e9f;
    for (float x : part.data) floor_part = std::min(floor_part, x);
    // Fifty times the amplitude is 2500 times the power, about 3.4 in log10 and 0.85 after the
    // division by 4. The louder maximum lifts the floor under the same silent tail.
    EXPECT_LT(floor_part, floor_whole);
}

TEST(WhisperFeatures, WindowsArePaddedWithZeros) {
    // The extra 80 samples are half a hop, so 720080 / 160 rounds down to 4500 content frames.
    const auto audio = speech_like(45 * 16000 + 80, 5);
    const MelSpectrogram m = log_mel_spectrogram(audio.data(), audio.size(), 80);
    ASSERT_EQ(m.content_frames, 4500);
    const auto w0 = mel_window(m, 0);
    ASSERT_EQ(w0.size(), 80u * 3000);
    EXPECT_EQ(w0[5 * 3000 + 2999], m.at(5, 2999));
    const auto w1 = mel_window(m, 3000);
    EXPECT_EQ(w1[7 * 3000 + 0], m.at(7, 3000));
    EXPECT_EQ(w1[7 * 3000 + 1499], m.at(7, 4499));
    // Frame 4500 exists in `m` but holds no audio; it and everything after is 0.
    for (int t = 1500; t < 3000; ++t) ASSERT_EQ(w1[7 * 3000 + std::size_t(t)], 0.0f) << t;
    // Starting right after the content is allowed and gives a full window of zeros.
    EXPECT_EQ(mel_window(m, 4500), std::vector<float>(80 * 3000, 0.0f));
}
