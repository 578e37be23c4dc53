// The decisions of the speech loop and of the captions, as tables.
#include "speech/speech_rules.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

constexpr long long INF = SPAN_INF;

TEST(SpeechSpans, AddMergesWithin300AndKeepsOrder) {
    struct Case {
        Spans before;
        Span add;
        Spans after;
    } cases[] = {
        {{}, {0, 20000}, {{0, 20000}}},
        {{{0, 20000}}, {20000, 38000}, {{0, 38000}}},         // touching
        {{{0, 20000}}, {20300, 30000}, {{0, 30000}}},         // 300 ms apart joins
        {{{0, 20000}}, {20301, 30000}, {{0, 20000}, {20301, 30000}}},  // 301 does not
        {{{50000, 60000}}, {0, 10000}, {{0, 10000}, {50000, 60000}}},  // sorted by start
        {{{0, 10000}, {50000, 60000}}, {9000, 49800}, {{0, 60000}}},   // bridges two
        {{{0, 10000}}, {5000, INF}, {{0, INF}}},              // open end
        {{{0, INF}}, {70000, 80000}, {{0, INF}}},             // inside an open span
        {{{0, 30000}}, {10000, 20000}, {{0, 30000}}},         // inside: larger end kept
    };
    for (const Case& c : cases) {
        Spans s = c.before;
        _add_span(s, c.add.start, c.add.end);
        EXPECT_EQ(s, c.after) << "adding [" << c.add.start << ", " << c.add.end << ")";
    }
}

TEST(SpeechSpans, NextGapSkipsFinishedAndTheirLead) {
    const Spans spans = {{0, 20000}, {40000, 60000}, {60500, INF}};
    struct Case {
        long long t, gap;
    } cases[] = {
        {0, 20000},      {19999, 20000}, {20000, 20000}, {25000, 25000},
        {39700, 60000},  // within 300 before a span counts as finished
        {39699, 39699},  {45000, 60000},  // 60000 is unfinished: 60500 - 300 > 60000
        {60200, INF},    {90000, INF},
    };
    for (const Case& c : cases) EXPECT_EQ(_next_gap(spans, c.t), c.gap) << "t " << c.t;
    EXPECT_EQ(_next_gap({}, 1234), 1234);
}

TEST(SpeechLoopRules, SeekBackMoreThanASecond) {
    struct Case {
        long long t, last_t;
        bool back;
    } cases[] = {{70000, 70800, false}, {69000, 70000, false}, {68999, 70000, true}, {65000, 70000, true},
                 {80000, 70000, false}};
    for (const Case& c : cases) EXPECT_EQ(seeked_back(c.t, c.last_t), c.back) << c.t << " after " << c.last_t;
}

TEST(SpeechLoopRules, LeadAndReadingStart) {
    // cost x 1.2 x rate, capped at 40000
    struct Lead {
        long long cost;
        double rate;
        long long lead;
    } leads[] = {{8000, 1.0, 9600}, {50000, 1.5, 40000}, {0, 1.0, 0}, {10000, 2.0, 24000}, {33334, 1.0, 40000},
                 {1001, 0.5, 600}};
    for (const Lead& l : leads) EXPECT_EQ(speech_lead(l.cost, l.rate), l.lead) << l.cost << " at " << l.rate;

    const Spans spans = {{0, 80000}, {330000, 340000}};
    struct Start {
        long long gap, t;
        bool pos_present;
        long long cost;
        long long start;
    } starts[] = {
        {300000, 300000, true, 8000, 309600},   // jump from 1:10 to 5:00, last block 8 s
        {300000, 300000, false, 8000, 300000},  // no run yet: start at the gap
        {90000, 80000, true, 8000, 90000},      // gap ahead of playback: no jump
        {300000, 300000, true, 25000, 340000},  // lands in a finished span: after it
        {80000, 80000, true, 0, 80000},
    };
    for (const Start& s : starts)
        EXPECT_EQ(reading_start(spans, s.gap, s.t, s.pos_present, s.cost, 1.0), s.start) << "gap " << s.gap;
    // Everything after the lead is finished: start at the gap itself.
    EXPECT_EQ(reading_start({{0, 10000}, {11000, INF}}, 10000, 10000, true, 8000, 1.0), 10000);
}

TEST(SpeechLoopRules, RoomBlockAndFinal) {
    const Spans spans = {{0, 20000}, {50000, 60000}};
    EXPECT_EQ(room_before_finished(spans, 20000), 30000);
    EXPECT_EQ(room_before_finished(spans, 50000), INF);  // only spans starting after pos
    EXPECT_EQ(room_before_finished({}, 0), INF);

    const std::size_t chunk = 320000;
    struct Block {
        std::size_t buffered;
        long long room;
        bool eof;
        std::size_t piece;
        bool final;
    } blocks[] = {
        {320000, INF, false, 320000, false},
        {320000, 30000, false, 320000, false},
        {320000, 12000, false, 192000, true},   // stops at the finished span: final
        {150000, INF, true, 150000, true},      // end of the audio
        {330000, INF, false, 320000, false},    // reads may return more
        {320000, INF, true, 320000, true},      // eof and all of buf
        {330000, INF, true, 320000, false},     // eof but audio left after this block
    };
    for (const Block& b : blocks) {
        std::size_t n = block_samples(b.buffered, chunk, b.room);
        EXPECT_EQ(n, b.piece) << b.buffered << " room " << b.room;
        EXPECT_EQ(is_final_block(b.eof, n, b.buffered, chunk), b.final) << b.buffered << " room " << b.room;
    }
}

TEST(SpeechLoopRules, SlowWarningAbove18SecondsOfMediaTime) {
    EXPECT_TRUE(slow_warning_due(19000, 1.0));
    EXPECT_FALSE(slow_warning_due(18000, 1.0));
    EXPECT_TRUE(slow_warning_due(12500, 1.5));
    EXPECT_FALSE(slow_warning_due(30000, 0.5));
}

TEST(SpeechLoopRules, BlockCaptions) {
    const std::vector<ChunkCue> kept = {{3.0, 3.4, "一"}, {5.0, 7.5, "二"}, {8.0, 8.1, "三"}};
    struct Case {
        std::vector<std::optional<std::string>> tr;
        std::vector<std::string> texts;
    } cases[] = {
        {{"하나", "둘", "셋"}, {"하나", "둘", "셋"}},
        {{"하나", " \u3000", "셋"}, {"하나", "二", "셋"}},  // blank keeps the Japanese
        {{"하나", std::nullopt, "셋"}, {"하나", "二", "셋"}},
        {{"하나"}, {"하나", "二", "三"}},                    // short list
        {{}, {"一", "二", "三"}},                            // no translations at all
    };
    for (const Case& c : cases) {
        Subtitle out = block_captions(kept, c.tr, 60000);
        ASSERT_EQ(out.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k].text, c.texts[k]) << k;
    }
    Subtitle out = block_captions(kept, {}, 60000);
    EXPECT_EQ(out[0], (SubtitleEntry{63000, 64200, "一"}));  // at least 1.2 s
    EXPECT_EQ(out[1], (SubtitleEntry{65000, 67500, "二"}));
    EXPECT_EQ(out[2], (SubtitleEntry{68000, 69200, "三"}));
    // Starts where (s + 1.2) * 1000 falls just below a whole millisecond.
    for (double s : {0.12, 0.35, 0.42, 0.17}) {
        const Subtitle one = block_captions({{s, s + 0.1, "短"}}, {}, 0);
        EXPECT_EQ(one[0].end - one[0].start, 1200) << s;
    }
}

TEST(SpeechCaptionRules, SortedInsertion) {
    Subtitle list;
    for (const SubtitleEntry& e : Subtitle{{5000, 6000, "c"}, {1000, 2000, "a"}}) insert_cue_sorted(list, e);
    for (const SubtitleEntry& e : Subtitle{{3000, 4000, "b"}, {1000, 1500, "a0"}, {7000, 8000, "d"}})
        insert_cue_sorted(list, e);
    insert_cue_sorted(list, {3000, 4000, "b"});  // an equal entry goes after
    Subtitle want = {{1000, 1500, "a0"}, {1000, 2000, "a"}, {3000, 4000, "b"},
                     {3000, 4000, "b"},  {5000, 6000, "c"}, {7000, 8000, "d"}};
    EXPECT_EQ(list, want);
}

TEST(SpeechCaptionRules, PickCaption) {
    auto starts_of = [](const Subtitle& s) {
        std::vector<long long> v;
        for (const auto& e : s) v.push_back(e.start);
        return v;
    };
    const Subtitle a = {{1000, 3000, "A"}, {2500, 6000, "B"}};
    const Subtitle b = {{1000, 9000, "long"}, {2000, 2500, "short"}};
    Subtitle six = {{1000, 60000, "first"}};
    for (int k = 1; k <= 5; ++k) six.push_back({1000 + k * 1000, 1000 + k * 1000 + 100, "x"});
    Subtitle five(six.begin(), six.end() - 1);
    struct Case {
        const Subtitle* list;
        long long now;
        std::string text;
    } cases[] = {
        {&a, 500, ""},    {&a, 1000, "A"},   {&a, 2800, "B"},  {&a, 3500, "B"}, {&a, 6000, ""}, {&a, 6500, ""},
        {&b, 2200, "short"}, {&b, 3000, "long"},
        {&six, 7000, ""},       // started six entries back: not looked at
        {&five, 7000, "first"},  // five back: still found
    };
    for (const Case& c : cases) EXPECT_EQ(pick_caption(starts_of(*c.list), *c.list, c.now), c.text) << c.now;
    EXPECT_EQ(pick_caption({}, {}, 1000), "");
}

TEST(SpeechCaptionRules, CaptionSize) {
    struct Case {
        long long sub_size;
        int height, size;
    } cases[] = {{0, 1080, 67}, {0, 240, 18}, {0, 0, 40}, {36, 1080, 54}, {36, 0, 36}, {0, 720, 45}, {30, 360, 15}};
    for (const Case& c : cases) EXPECT_EQ(caption_size(c.sub_size, c.height), c.size) << c.sub_size << "@" << c.height;
}

TEST(SpeechCaptionRules, MarqueeTextWrapsAndDoublesPercent) {
    EXPECT_EQ(marquee_text("100% 확실"), "100%% 확실");
    EXPECT_EQ(marquee_text("aaaaaaaaaa bbbbbbbbbb cccccccccc"), "aaaaaaaaaa bbbbbbbbbb\ncccccccccc");
    EXPECT_EQ(marquee_text("%%"), "%%%%");
    EXPECT_EQ(marquee_text("  "), "");
}

TEST(SpeechCaptionRules, MostlyKoreanAt95Percent) {
    auto make = [](int korean, int total) {
        Subtitle s;
        for (int i = 0; i < total; ++i) s.push_back({i * 1000LL, i * 1000LL + 500, i < korean ? "안녕" : "こんにちは"});
        return s;
    };
    EXPECT_TRUE(mostly_korean(make(96, 100)));
    EXPECT_TRUE(mostly_korean(make(95, 100)));
    EXPECT_FALSE(mostly_korean(make(94, 100)));
    EXPECT_FALSE(mostly_korean(make(90, 100)));
    EXPECT_TRUE(mostly_korean(make(1, 1)));
    EXPECT_FALSE(mostly_korean({}));
    // Hangul syllables only: jamo and compatibility letters do not count.
    EXPECT_FALSE(mostly_korean({{0, 1, "ㅋㅋ"}}));
    EXPECT_TRUE(mostly_korean({{0, 1, "x힣"}}));
}

}  // namespace
}  // namespace rozodid
