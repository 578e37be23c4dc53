/*
 * Checks the transport decisions as plain function calls: times, rows, modes and pixels go in, and
 * a row, a step, a label or a slider position comes out, with no window and no running engine.
 * Rules with many cases are written as tables. Random choice is passed in as a function, so
 * fixed() makes a pick predictable and no_random() fails the test when a choice is asked for at
 * all; one test uses the real generator to check which rows it can reach.
 */
#include "app/transport_rules.h"
#include "app/player.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <map>

namespace rozodid {
namespace {

constexpr RepeatMode OFF = RepeatMode::none, ALL = RepeatMode::all, ONE = RepeatMode::one;

// Always the k-th choice, so a pick can be predicted.
RandomIndex fixed(int k) {
    // Answers stay within 0 to n - 1, as the code under test uses them as an index: fixed(2) asked
    // for one of two gives 1.
    return [k](int n) {
        EXPECT_GT(n, 0);
        return k < n ? k : n - 1;
    };
}
// For cases with nothing to choose from. It still returns 0, so the caller can finish after the
// failure is recorded.
RandomIndex no_random() {
    return [](int) {
        ADD_FAILURE() << "no random choice expected";
        return 0;
    };
}

// Parts of a second are cut off, and the hour appears only from 3600000 ms. 3723000 is one hour, 2
// minutes and 3 seconds, so 1:02:03. A negative time, as the engine gives without media, reads as
// zero.
TEST(FmtTime, Table) {
    const std::map<long long, QString> cases = {
        {-1, "00:00"},         {0, "00:00"},        {999, "00:00"},       {1000, "00:01"},
        {59999, "00:59"},      {60000, "01:00"},    {3599999, "59:59"},   {3600000, "1:00:00"},
        {3723000, "1:02:03"},  {36000000, "10:00:00"}, {360000000, "100:00:00"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(fmt_time(ms), text) << ms;
}

TEST(PrevRestarts, FiveSecondRule) {
    // The limit itself still goes to the previous row; only a time above 5000 restarts.
    EXPECT_TRUE(prev_restarts(5001));
    EXPECT_FALSE(prev_restarts(5000));
    EXPECT_FALSE(prev_restarts(0));
    EXPECT_FALSE(prev_restarts(-1));
}

TEST(NextPrevRow, Table) {
    struct Case { int playing, count, next, prev; };
    const Case cases[] = {
        {0, 3, 1, 2},    // first row: previous wraps to the last
        {1, 3, 2, 0},
        {2, 3, 0, 1},    // last row: next wraps to the first
        {-1, 3, 0, 2},   // playing item left the list
        {0, 1, 0, 0},
        {-1, 0, -1, -1}, // no rows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_row(c.playing, c.count), c.next) << c.playing << "/" << c.count;
        EXPECT_EQ(prev_row(c.playing, c.count), c.prev) << c.playing << "/" << c.count;
    }
}

TEST(ShufflePick, NeverThePlayingRowWhenThereIsAnother) {
    // The pick indexes the rows left without the playing one. With row 1 of 3 playing these are 0
    // and 2, so choice 0 gives row 0 and choice 1 gives row 2.
    EXPECT_EQ(_shuffle_pick(1, 3, fixed(0)), 0);
    EXPECT_EQ(_shuffle_pick(1, 3, fixed(1)), 2);
    EXPECT_EQ(_shuffle_pick(0, 3, fixed(0)), 1);
    EXPECT_EQ(_shuffle_pick(-1, 3, fixed(2)), 2);
    // The real generator over many draws: every other row, never the playing one.
    std::map<int, int> seen;
    // With three rows to choose from, the chance that 300 draws miss a given one is about 10^-53,
    // so the check is not flaky.
    for (int i = 0; i < 300; ++i) ++seen[_shuffle_pick(2, 4, system_random_index)];
    EXPECT_EQ(seen.count(2), 0u);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ShufflePick, SingleRowOrEmpty) {
    EXPECT_EQ(_shuffle_pick(0, 1, no_random()), 0);   // one row playing: itself again
    // This 0 is not a usable row, so an empty list has to be caught before the result is played.
    EXPECT_EQ(_shuffle_pick(-1, 0, no_random()), 0);  // nothing playing, no rows
}

TEST(EndOfMedia, FirstMatchWins) {
    using K = EndStep::Kind;
    struct Case {
        const char* what;
        RepeatMode mode;
        bool shuffle;
        int playing, count;
        // Rows not yet played in this shuffle round. The pick indexes this list: {1, 2} with pick
        // 1 gives row 2, and an empty list means the round is over.
        std::vector<int> unplayed;
        int pick;
        // The row is -1 whenever the step starts nothing.
        EndStep step;
    };
    const Case cases[] = {
        {"repeat one replays", ONE, false, 1, 3, {}, 0, {K::Play, 1}},
        {"repeat one beats shuffle", ONE, true, 1, 3, {0, 2}, 0, {K::Play, 1}},
        {"repeat one, row removed", ONE, false, -1, 3, {}, 0, {K::Stop, -1}},
        {"repeat all wraps", ALL, false, 2, 3, {}, 0, {K::Play, 0}},
        {"repeat all with shuffle picks another", ALL, true, 2, 3, {}, 1, {K::Play, 1}},
        {"repeat all, no rows", ALL, false, -1, 0, {}, 0, {K::Nothing, -1}},
        {"shuffle picks an unplayed row", OFF, true, 0, 3, {1, 2}, 1, {K::Play, 2}},
        {"shuffle round over", OFF, true, 2, 3, {}, 0, {K::ClearPlayedAndStop, -1}},
        {"plain: next row", OFF, false, 0, 3, {}, 0, {K::Play, 1}},
        {"plain: last row stops", OFF, false, 2, 3, {}, 0, {K::Stop, -1}},
        {"plain: removed row plays row 0", OFF, false, -1, 2, {}, 0, {K::Play, 0}},
        {"plain: empty list stops", OFF, false, -1, 0, {}, 0, {K::Stop, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(end_of_media_step(c.mode, c.shuffle, c.playing, c.count, c.unplayed, fixed(c.pick)), c.step)
            << c.what;
}

TEST(SeekSlider, ValueAndPreview) {
    EXPECT_EQ(seek_slider_value(0, 10000), 0);
    EXPECT_EQ(seek_slider_value(5000, 10000), 500);
    EXPECT_EQ(seek_slider_value(9999, 10000), 999);  // truncated, not rounded
    EXPECT_EQ(seek_slider_value(-1, 10000), 0);
    // Without a known length the result is 0, which also avoids dividing by zero.
    EXPECT_EQ(seek_slider_value(100, 0), 0);
    // 7199999 * 1000 is more than 32 bits hold, so the product needs a 64-bit type.
    EXPECT_EQ(seek_slider_value(7200000 - 1, 7200000), 999);
    // The middle of a two-hour file.
    EXPECT_EQ(fmt_time(seek_preview_ms(7200000, 500)), "1:00:00");
    EXPECT_EQ(seek_preview_ms(999, 1), 0);
    EXPECT_EQ(seek_preview_ms(10000, 1000), 10000);
}

// The value is (x - start) * maximum / span, held within 0 to maximum: one pixel into a 200 pixel
// track gives 1 * 1000 / 200 = 5. A span of zero or less gives 0 before any division.
TEST(SeekSlider, ValueUnderThePointer) {
    const struct {
        int x, start, span, maximum, value;
        const char* what;
    } cases[] = {
        {10, 10, 200, 1000, 0, "the track's start"},
        {210, 10, 200, 1000, 1000, "its end"},
        {110, 10, 200, 1000, 500, "the middle"},
        {60, 10, 200, 1000, 250, "a quarter"},
        {11, 10, 200, 1000, 5, "one pixel in: the nearest value"},
        {0, 10, 200, 1000, 0, "left of the track"},
        {500, 10, 200, 1000, 1000, "right of the track"},
        {-40, 10, 200, 1000, 0, "left of the widget"},
        {50, 10, 0, 1000, 0, "a track without room"},
        {50, 10, -5, 1000, 0, "a track narrower than the handle"},
        {50, 0, 100, 0, 0, "no range"},
        {1919, 0, 1919, 1000, 1000, "a screen-wide bar"},
    };
    for (const auto& c : cases) EXPECT_EQ(seek_value_at(c.x, c.start, c.span, c.maximum), c.value) << c.what;
}

TEST(Icons, VolumeMuteRepeat) {
    const std::map<int, QString> volume = {{0, "🔇"}, {1, "🔉"}, {59, "🔉"}, {60, "🔊"}, {150, "🔊"}};
    for (const auto& [v, icon] : volume) EXPECT_EQ(volume_icon(v), icon) << v;
    EXPECT_EQ(mute_icon(1), "🔇");
    EXPECT_EQ(mute_icon(-1), "🔇");  // no audio output yet
    EXPECT_EQ(mute_icon(0), "🔊");
    EXPECT_EQ(repeat_label(OFF), "반복: 끔");
    EXPECT_EQ(repeat_label(ALL), "반복: 전체");
    EXPECT_EQ(repeat_label(ONE), "반복: 한 곡");
    EXPECT_EQ(repeat_icon(OFF), "🔁");
    // Off and all share one icon, so only the label tells them apart.
    EXPECT_EQ(repeat_icon(ALL), "🔁");
    EXPECT_EQ(repeat_icon(ONE), "🔂");
}

TEST(RateText, ShortestWithOneDecimal) {
    const std::map<double, QString> cases = {{0.5, "배속 0.5x"}, {0.75, "배속 0.75x"}, {1.0, "배속 1.0x"},
                                             {1.25, "배속 1.25x"}, {1.5, "배속 1.5x"}, {2.0, "배속 2.0x"},
                                             {3.0, "배속 3.0x"}, {0.1, "배속 0.1x"}};
    for (const auto& [rate, text] : cases) EXPECT_EQ(rate_text(rate), text) << rate;
}

}  // namespace
}  // namespace rozodid
