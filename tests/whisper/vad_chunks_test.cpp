// speech_chunks on hand-made probability sequences. One character per
// 512-sample window: 'S' speech (0.9), 'h' exactly the threshold (0.5),
// '~' inside the hysteresis band (0.4), '.' silence (0.1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/whisper/vad.h"

namespace rozodid::whisper {
namespace {

// One window lasts 32 ms at the 16 kHz these tests assume, so 96 ms is 1536 samples. The type is
// long long so that products such as 9 * W match the pairs in Case::expected.
constexpr long long W = 512;

// A character other than 'S', 'h' or '~' turns into 0.1, so a mistyped pattern reads as silence
// and not as an error.
std::vector<float> probs(const std::string& pattern) {
    std::vector<float> p;
    for (const char c : pattern) p.push_back(c == 'S' ? 0.9f : c == 'h' ? 0.5f : c == '~' ? 0.4f : 0.1f);
    return p;
}

struct Case {
    const char* what;
    std::string pattern;
    // A set value lets the audio end inside a window: 4 * W + 100 is 2148 samples for a pattern of
    // five windows.
    long long n_samples;  // 0: pattern length * 512
    VadOptions options;
    // Start and end in samples after padding, with the end exclusive.
    std::vector<std::pair<long long, long long>> expected;
};

// The defaults switch rules off, so a row tests one at a time: 0 ms drops no short speech and 1e30
// s never forces a cut. The speech threshold keeps its VadOptions default, which the 'h' row needs
// to be no higher than 0.5.
VadOptions opts(int min_silence_ms, int pad_ms, int min_speech_ms = 0, double max_speech_s = 1e30,
                double neg_threshold = -1) {
    VadOptions o;
    o.min_silence_duration_ms = min_silence_ms;
    o.speech_pad_ms = pad_ms;
    o.min_speech_duration_ms = min_speech_ms;
    o.max_speech_duration_s = max_speech_s;
    o.neg_threshold = neg_threshold;
    return o;
}

// 96 ms of silence = exactly 3 windows.
const VadOptions three_windows = opts(96, 0);

TEST(SpeechChunks, Table) {
    // Silence is measured from the first silent window, the tentative end. In ".S...S...." that is
    // window 2, and window 4 is only 1024 samples later, so speech at 5 continues the chunk. A
    // fourth silent window makes it 1536 and closes the chunk at 2 * W. The hard cut works the
    // same way: window 3 is 1536 samples from the start and still fits, window 4 is past the limit
    // and ends the chunk, and the next one starts at window 5.
    const std::vector<Case> cases = {
        {"band values keep speech going", ".SS~~~~~S....", 0, three_windows, {{1 * W, 9 * W}}},
        {"band values do not start speech", ".~~~~~~.", 0, three_windows, {}},
        {"band values do not cancel a tentative end", ".SS.~~.", 0, three_windows, {{1 * W, 3 * W}}},
        {"speech cancels a tentative end", ".SS..SS....", 0, three_windows, {{1 * W, 7 * W}}},
        {"the threshold itself is speech", ".h.....", 0, three_windows, {{1 * W, 2 * W}}},
        {"silence one window short of the minimum", ".S...S....", 0, three_windows, {{1 * W, 6 * W}}},
        {"silence exactly the minimum closes", ".S....S....", 0, three_windows, {{1 * W, 2 * W}, {6 * W, 7 * W}}},
        {"open speech ends at the audio length", "..SSS", 4 * W + 100, three_windows, {{2 * W, 4 * W + 100}}},
        {"speech of exactly the minimum length is dropped", ".SS....SSS....", 0, opts(96, 0, 64),
         {{7 * W, 10 * W}}},
        {"open speech of exactly the minimum length is dropped", "...SS", 0, opts(96, 0, 64), {}},
        {"an explicit neg_threshold widens the band", ".SS....SS", 0, opts(96, 0, 0, 1e30, 0.05), {{1 * W, 9 * W}}},
        {"nothing but silence", "........", 0, three_windows, {}},
        // Padding of 100 ms = 1600 samples.
        {"first start clamped at zero", ".SSS....", 0, opts(96, 100), {{0, 4 * W + 1600}}},
        {"last end clamped at the audio length", "....SS", 0, opts(96, 100), {{4 * W - 1600, 6 * W}}},
        {"padding meets in the middle of a short gap", ".SSS.....SSS....", 0, opts(96, 100),
         {{0, 4 * W + 1280}, {9 * W - 1280, 12 * W + 1600}}},
        {"a wide gap gets full padding on both sides", ".SSS.........SSS....", 0, opts(96, 100),
         {{0, 4 * W + 1600}, {13 * W - 1600, 16 * W + 1600}}},
        // max 0.128 s with no padding: speech may run 1536 samples.
        {"over-long speech without a pause is cut hard", "SSSSSSSSSSSS", 0, opts(96, 0, 0, 0.128),
         {{0, 4 * W}, {5 * W, 9 * W}, {10 * W, 12 * W}}},
        // max 1 s: 15488 samples; a pause longer than 98 ms is a place to cut.
        {"over-long speech is cut at its last pause and goes on",
         "." + std::string(10, 'S') + std::string(5, '.') + std::string(36, 'S'), 0, opts(1000, 0, 0, 1.0),
         {{1 * W, 11 * W}, {16 * W, 47 * W}, {48 * W, 52 * W}}},
        {"a cut inside a pause that goes on ends the speech",
         "." + std::string(20, 'S') + std::string(24, '.') + "SSS", 0, opts(1000, 0, 0, 1.0),
         {{1 * W, 21 * W}, {45 * W, 48 * W}}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all rows share one EXPECT_EQ.
        SCOPED_TRACE(c.what);
        const auto p = probs(c.pattern);
        const long long n = c.n_samples ? c.n_samples : (long long)p.size() * W;
        const auto chunks = speech_chunks(p, std::size_t(n), c.options);
        std::vector<std::pair<long long, long long>> got;
        for (const SpeechChunk& chunk : chunks) got.emplace_back(chunk.start, chunk.end);
        EXPECT_EQ(got, c.expected);
    }
}

// Pins the default durations, so a changed default in VadOptions fails here even if the table
// above still passes.
TEST(SpeechChunks, DefaultOptions) {
    const VadOptions o;
    // 2 s of silence is 62.5 windows after the tentative end: the first
    // silent window plus 62 more keep the chunk open, plus 63 close it.
    const std::string speech(10, 'S');
    const auto one = speech_chunks(probs(speech + std::string(63, '.') + speech), 83 * W, o);
    EXPECT_EQ(one.size(), 1u);
    const auto two = speech_chunks(probs(speech + std::string(64, '.') + speech), 84 * W, o);
    // Stops the test here if the count is wrong, because the lines below index both chunks.
    ASSERT_EQ(two.size(), 2u);
    // 400 ms of padding on each side of the gap.
    EXPECT_EQ(two[0].start, 0);
    EXPECT_EQ(two[0].end, 10 * W + 6400);
    // The second speech starts at window 10 + 64 = 74. The gap of 32768 samples has room for both
    // paddings of 6400, so neither is shortened.
    EXPECT_EQ(two[1].start, 74 * W - 6400);
    EXPECT_EQ(two[1].end, 84 * W);
}

}  // namespace
}  // namespace rozodid::whisper
