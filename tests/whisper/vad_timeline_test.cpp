// SpeechTimeline: stitching chunks and mapping stitched times back.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "speech/whisper/vad.h"

namespace rozodid::whisper {
namespace {

struct TimeCase {
    double t;
    bool is_end;
    std::size_t chunk;
    double original;
};

void check(const SpeechTimeline& timeline, const std::vector<TimeCase>& cases) {
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "t = " << c.t << (c.is_end ? " (end)" : ""));
        EXPECT_EQ(timeline.chunk_index(c.t, c.is_end), c.chunk);
        EXPECT_DOUBLE_EQ(timeline.restore(c.t, c.is_end), c.original);
    }
}

TEST(SpeechTimeline, RestoresTimesAcrossRemovedSilence) {
    // Speech at 1-2 s, 3-4 s and 5-6 s; stitched: 0-1, 1-2, 2-3.
    const SpeechTimeline timeline({{16000, 32000}, {48000, 64000}, {80000, 96000}});
    check(timeline, {
                        {0.0, false, 0, 1.0},
                        {0.5, false, 0, 1.5},
                        {0.99999, false, 0, 2.0},  // sample 15999, rounded to 0.01 s
                        {1.0, false, 1, 3.0},      // a start on the boundary opens the next chunk
                        {1.0, true, 0, 2.0},       // an end on it closes the earlier one
                        {1.00001, true, 0, 2.0},   // same sample
                        {1.5, false, 1, 3.5},
                        {1.5, true, 1, 3.5},
                        {2.0, false, 2, 5.0},
                        {2.0, true, 1, 4.0},
                        {3.0, true, 2, 6.0},
                        {3.0, false, 2, 6.0},   // past the last end: the last chunk
                        {10.0, false, 2, 13.0},  // far beyond it too
                        {0.125, false, 0, 1.12},  // 1.125 is a tie: to even
                        {0.135, false, 0, 1.14},
                    });
    EXPECT_DOUBLE_EQ(timeline.restore_in_chunk(1.2, 0), 2.2);  // a word kept in its midpoint's chunk
    EXPECT_DOUBLE_EQ(timeline.restore_in_chunk(0.9, 1), 2.9);
    EXPECT_DOUBLE_EQ(timeline.restore_in_chunk(0.5, 7), 3.5);  // out of range: the last chunk
}

TEST(SpeechTimeline, TouchingChunksAndSpeechFromTheStart) {
    // Chunks whose padding met, then a gap of 10000 samples (0.625 s).
    const SpeechTimeline timeline({{0, 8000}, {8000, 20000}, {30000, 40000}});
    check(timeline, {
                        {0.25, false, 0, 0.25},
                        {0.5, false, 1, 0.5},
                        {0.5, true, 0, 0.5},
                        {1.25, false, 2, 1.88},  // 1.875: a tie, to even
                        {1.25, true, 1, 1.25},
                        {2.0, false, 2, 2.62},   // 2.625: to even again
                    });
}

TEST(SpeechTimeline, CollectJoinsChunksInOrder) {
    std::vector<float> audio(100);
    std::iota(audio.begin(), audio.end(), 0.0f);
    // The last chunk reaches past the audio: it is cut at its end.
    const SpeechTimeline timeline({{10, 13}, {30, 32}, {97, 120}});
    EXPECT_EQ(timeline.collect(audio.data(), audio.size()),
              (std::vector<float>{10, 11, 12, 30, 31, 97, 98, 99}));
}

TEST(SpeechTimeline, NoChunks) {
    const SpeechTimeline timeline({});
    std::vector<float> audio(1000, 0.5f);
    EXPECT_TRUE(timeline.collect(audio.data(), audio.size()).empty());
    EXPECT_EQ(timeline.chunk_index(1.0), 0u);
    EXPECT_DOUBLE_EQ(timeline.restore(1.234), 1.23);
}

}  // namespace
}  // namespace rozodid::whisper
