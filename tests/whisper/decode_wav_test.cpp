// The command line's WAV reader on small hand-made files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "cli/wav_reader.h"

namespace rozodid::cli {
namespace {

void put16(std::string& b, int v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A WAV with the given format tag, channels, rate, bits and raw sample bytes.
std::string wav(int format, int channels, int rate, int bits, const std::string& data, bool extra_chunk = false,
                std::uint32_t data_size_field = 0) {
    std::string fmt;
    put16(fmt, format);
    put16(fmt, channels);
    put32(fmt, static_cast<std::uint32_t>(rate));
    put32(fmt, static_cast<std::uint32_t>(rate * channels * bits / 8));
    put16(fmt, channels * bits / 8);
    put16(fmt, bits);
    std::string body = "WAVE";
    if (extra_chunk) {
        body += "LIST";
        put32(body, 3);
        body += "abc";
        body += '\0';  // odd chunks are padded
    }
    body += "fmt ";
    put32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    body += "data";
    put32(body, data_size_field ? data_size_field : static_cast<std::uint32_t>(data.size()));
    body += data;
    std::string out = "RIFF";
    put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

std::string pcm16(std::initializer_list<int> samples) {
    std::string b;
    for (int s : samples) put16(b, s);
    return b;
}
std::string f32(std::initializer_list<float> samples) {
    std::string b;
    for (float s : samples) {
        std::uint32_t u;
        std::memcpy(&u, &s, 4);
        put32(b, u);
    }
    return b;
}

TEST(WavReader, FormatsChannelsAndRates) {
    EXPECT_EQ(parse_wav_mono(wav(1, 1, 16000, 16, pcm16({0, 16384, -32768})), "a.wav"),
              (std::vector<float>{0.f, 0.5f, -1.f}));
    // Stereo is averaged; the odd LIST chunk before fmt is skipped.
    EXPECT_EQ(parse_wav_mono(wav(3, 2, 16000, 32, f32({0.5f, -0.5f, 1.f, 0.f}), true), "b.wav"),
              (std::vector<float>{0.f, 0.5f}));
    // 8 kHz doubles in length, with midpoints between the samples.
    const auto up = parse_wav_mono(wav(1, 1, 8000, 16, pcm16({0, 16384, 0, 16384})), "c.wav");
    ASSERT_EQ(up.size(), 8u);
    EXPECT_FLOAT_EQ(up[1], 0.25f);
    EXPECT_FLOAT_EQ(up[2], 0.5f);
    // A streamed file with a placeholder data size reads what is there.
    EXPECT_EQ(parse_wav_mono(wav(1, 1, 16000, 16, pcm16({100, 200}), false, 0xFFFFFFFFu), "d.wav").size(), 2u);
}

TEST(WavReader, RefusesWhatItCannotRead) {
    const std::string cases[] = {
        "not a wav at all",
        wav(1, 1, 16000, 24, std::string(6, '\0')),       // 24-bit PCM
        wav(1, 0, 16000, 16, pcm16({1})),                 // no channels
        wav(1, 1, 16000, 16, pcm16({1})).substr(0, 36),   // cut before the data chunk
        std::string("RIFF\x04\0\0\0WAVEfmt \x40\0\0\0", 20),  // chunk past the end
    };
    for (const std::string& c : cases) {
        try {
            parse_wav_mono(c, "x.wav");
            ADD_FAILURE() << "accepted case of " << c.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("x.wav: ", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(read_wav_mono("/nonexistent/file.wav"), std::runtime_error);
}

TEST(WavReader, RatesOutside8To384KHzAreRefused) {
    // Resampling 1 Hz to 16 kHz would ask for 16 000 times the data.
    for (int rate : {1, 7999, 384001, 100000000}) {
        try {
            parse_wav_mono(wav(1, 1, rate, 16, pcm16({1, 2, 3})), "r.wav");
            ADD_FAILURE() << "accepted " << rate << " Hz";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "r.wav: sample rate " + std::to_string(rate) +
                                                 " Hz is outside 8000 to 384000 Hz");
        }
    }
    EXPECT_EQ(parse_wav_mono(wav(1, 1, 8000, 16, pcm16({1, 2})), "r.wav").size(), 4u);
    EXPECT_EQ(parse_wav_mono(wav(1, 1, 384000, 16, std::string(96, '\0')), "r.wav").size(), 2u);
}

}  // namespace
}  // namespace rozodid::cli
