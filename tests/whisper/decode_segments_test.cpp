// Cutting a window's tokens into segments and choosing the next window's start.
#include <gtest/gtest.h>

#include "speech/whisper/segments.h"
#include "whisper/decode_scripted.h"

namespace rozodid::whisper {
namespace {

using testing::ts;

TEST(SplitByTimestamps, CutsAndSeek) {
    const int tb = testing::small_special().timestamp_begin;
    struct Case {
        const char* what;
        std::vector<int> tokens;
        // Both count 10 ms frames: with seek 1000, ts(1.0) lands at 10.0 + 1.0 = 11.0 s.
        int seek, segment_size;
        std::vector<std::pair<double, double>> times;
        // Timestamp tokens count too, so ts(0.0), 'a', ts(1.0) is a slice of 3; an empty window
        // still yields one slice, of size 0.
        std::vector<std::size_t> sizes;
        // Usually seek + segment_size, as in 1000 + 2500 = 3500; with an unfinished tail it is
        // seek plus the last closing time, 0 + 2.5 s * 100 = 250.
        int next_seek;
        // True when text is followed by exactly one final timestamp; <|0.00|> with no text before
        // it does not count.
        bool single_ending;
    };
    const Case cases[] = {
        {"pairs cut; the unfinished last segment is decoded again from the last closing time",
         {ts(0.0), 'a', ts(1.0), ts(1.0), 'b', ts(2.5), ts(3.0), 'c'},
         0, 3000, {{0.0, 1.0}, {1.0, 2.5}}, {3, 3}, 250, false},
        {"a lone final timestamp uses the whole window",
         {ts(0.0), 'a', ts(1.0), ts(1.5), 'b', ts(2.0)},
         1000, 2500, {{10.0, 11.0}, {11.5, 12.0}}, {3, 3}, 3500, true},
        {"no pair: one segment to the last timestamp",
         {ts(0.4), 'a', 'b', ts(4.0)},
         200, 3000, {{2.0, 6.0}}, {4}, 3200, true},
        {"no pair, no closing time: the whole window",
         {ts(0.0), 'a', 'b'},
         0, 1234, {{0.0, 12.34}}, {3}, 1234, false},
        {"no pair and only <|0.00|>: the whole window",
         {ts(0.0)},
         0, 800, {{0.0, 8.0}}, {1}, 800, false},
        {"nothing decoded",
         {},
         500, 3000, {{5.0, 35.0}}, {0}, 3500, false},
    };
    for (const Case& c : cases) {
        const WindowSplit s = split_by_timestamps(c.tokens, tb, c.seek, c.segment_size);
        // Fatal on mismatch, because the loop below indexes times and sizes by slice and would
        // read past their ends.
        ASSERT_EQ(s.slices.size(), c.times.size()) << c.what;
        for (std::size_t i = 0; i < s.slices.size(); ++i) {
            EXPECT_NEAR(s.slices[i].start, c.times[i].first, 1e-9) << c.what << " #" << i;
            EXPECT_NEAR(s.slices[i].end, c.times[i].second, 1e-9) << c.what << " #" << i;
            EXPECT_EQ(s.slices[i].tokens.size(), c.sizes[i]) << c.what << " #" << i;
        }
        EXPECT_EQ(s.next_seek, c.next_seek) << c.what;
        EXPECT_EQ(s.single_timestamp_ending, c.single_ending) << c.what;
    }
}

}  // namespace
}  // namespace rozodid::whisper
