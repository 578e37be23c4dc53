// The decisions of live subtitles, as tables of plain values.
#include "translate/live_rules.h"
#include "base/text_util.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

Subtitle timed(std::initializer_list<std::pair<long long, long long>> spans) {
    Subtitle out;
    for (auto [s, e] : spans) out.push_back({s, e, "行" + std::to_string(out.size())});
    return out;
}

TEST(LiveWindow, Bounds) {
    const struct {
        long long start, end, t;
        bool in;
    } cases[] = {
        {50000, 61000, 60000, true},   // running at t
        {50000, 59999, 60000, false},  // ended 1 ms before t
        {50000, 60000, 60000, true},   // ends exactly at t
        {85000, 86000, 60000, true},   // starts exactly at the look-ahead bound
        {85001, 86000, 60000, false},  // 1 ms later
        {0, 1000, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_live_window({c.start, c.end, "x"}, c.t, LIVE_LOOKAHEAD_MS), c.in)
            << c.start << "-" << c.end << " at " << c.t;
}

TEST(LiveNextBatch, WindowFallbackAndLimits) {
    // 100 lines inside the window at 0 s, then 50 lines far away.
    Subtitle many;
    for (int i = 0; i < 100; ++i) many.push_back({i * 100LL, i * 100LL + 50, "a"});
    for (int i = 0; i < 50; ++i) many.push_back({600000LL + i * 1000, 600500LL + i * 1000, "b"});
    std::vector<bool> none(many.size(), false);

    std::vector<int> first40(40);
    for (int i = 0; i < 40; ++i) first40[i] = i;
    EXPECT_EQ(live_next_batch(many, none, 0), first40);

    // Seek back into a translated part: the window has nothing uncached, so the
    // first uncached lines in index order come next, wherever they lie.
    std::vector<bool> front_done(many.size(), false);
    for (int i = 0; i < 100; ++i) front_done[i] = true;
    front_done[120] = true;
    const std::vector<int> later = live_next_batch(many, front_done, 1000);
    ASSERT_EQ(later.size(), 40u);
    EXPECT_EQ(later.front(), 100);
    EXPECT_EQ(later[20], 121);  // 120 is skipped
    EXPECT_EQ(later.back(), 140);

    // Unknown or negative position: no window pass.
    EXPECT_TRUE(live_window_pass(many, none, std::nullopt, LIVE_LOOKAHEAD_MS, 40).empty());
    EXPECT_TRUE(live_window_pass(many, none, -1, LIVE_LOOKAHEAD_MS, 40).empty());
    EXPECT_EQ(live_next_batch(many, none, -1), first40);

    // The window pass takes only its own lines, even when fewer than a batch.
    const Subtitle mixed = timed({{0, 100}, {50000, 61000}, {70000, 71000}, {90000, 91000}});
    EXPECT_EQ(live_next_batch(mixed, {false, false, false, false}, 60000), (std::vector<int>{1, 2}));
    EXPECT_EQ(live_next_batch(mixed, {false, true, true, false}, 60000), (std::vector<int>{0, 3}));
    EXPECT_TRUE(live_next_batch(mixed, {true, true, true, true}, 60000).empty());
}

TEST(LiveSettleLine, FailureCounts) {
    // Each row: the answers of successive attempts, and the attempt (1-based)
    // whose answer goes into the cache with the value it puts there.
    using A = std::optional<std::string>;
    const struct {
        std::vector<A> answers;
        int settles_at;
        std::string value;
    } cases[] = {
        {{A("안녕")}, 1, "안녕"},
        {{A(" 안녕 ")}, 1, " 안녕 "},            // stored untrimmed
        {{A(""), A("  "), A("\u3000")}, 3, "源"},  // three blank answers: the source text
        {{std::nullopt, std::nullopt, std::nullopt}, 3, "源"},
        {{std::nullopt, A("둘째"), A("x")}, 2, "둘째"},
    };
    for (const auto& c : cases) {
        int fails = 0;
        int settled = 0;
        std::string value;
        for (std::size_t i = 0; i < c.answers.size() && !settled; ++i)
            if (auto v = live_settle_line(c.answers[i], "源", fails)) {
                settled = static_cast<int>(i) + 1;
                value = *v;
            }
        EXPECT_EQ(settled, c.settles_at);
        EXPECT_EQ(value, c.value);
    }
    const std::optional<TranslationResult> short_result = TranslationResult{std::string("a")};
    EXPECT_EQ(live_answer_at(short_result, 0), std::optional<std::string>("a"));
    EXPECT_EQ(live_answer_at(short_result, 1), std::nullopt);
    EXPECT_EQ(live_answer_at(std::nullopt, 0), std::nullopt);
}

TEST(LiveReloadDecision, FirstGrowthComplete) {
    const struct {
        int n, c, loaded_at;
        double last, now;
        bool full, write_failed;
        LiveReload want;
    } cases[] = {
        {100, 0, 0, 0, 1, false, false, LiveReload::none},
        {100, 9, 0, 0, 1, false, false, LiveReload::none},
        {100, 10, 0, 0, 1, false, false, LiveReload::first},
        {100, 39, 10, 100, 200, false, false, LiveReload::none},     // only 29 more
        {100, 40, 10, 100, 111.9, false, false, LiveReload::none},   // 30 more, 11.9 s
        {100, 40, 10, 100, 112.0, false, false, LiveReload::growth},
        {5, 4, 0, 0, 1, false, false, LiveReload::none},             // small file: only when complete
        {5, 5, 0, 0, 1, false, false, LiveReload::complete},
        {100, 100, 40, 100, 100.25, false, false, LiveReload::complete},  // no wait at completion
        {100, 100, 100, 100, 200, true, false, LiveReload::none},
        {100, 100, 100, 100, 105, false, true, LiveReload::none},    // nothing written: wait
        {100, 100, 100, 100, 112, false, true, LiveReload::complete},
        {0, 0, 0, 0, 1, false, false, LiveReload::none},
    };
    for (const auto& c : cases) {
        LiveReloadState s{c.loaded_at, c.last, c.full, c.write_failed};
        EXPECT_EQ(live_reload_decision(c.n, c.c, s, c.now), c.want) << c.n << "/" << c.c << " at " << c.now;
    }
}

TEST(LiveHangul, SyllablesAndTheShareForSaving) {
    EXPECT_TRUE(has_hangul("가"));
    EXPECT_TRUE(has_hangul("abc 힣"));
    EXPECT_FALSE(has_hangul("ㄱㅏ"));  // jamo are not syllables
    EXPECT_FALSE(has_hangul("こんにちは"));
    EXPECT_FALSE(has_hangul(""));

    auto lines = [](int korean, int japanese) {
        std::vector<std::string> out(korean, "안녕");
        out.insert(out.end(), japanese, "こんにちは");
        return out;
    };
    EXPECT_TRUE(mostly_hangul(lines(100, 0)));
    EXPECT_TRUE(mostly_hangul(lines(95, 5)));
    EXPECT_FALSE(mostly_hangul(lines(94, 6)));
    EXPECT_FALSE(mostly_hangul(lines(10, 90)));  // a failure five minutes in
    EXPECT_FALSE(mostly_hangul(lines(0, 1)));
    EXPECT_FALSE(mostly_hangul({}));
    EXPECT_TRUE(mostly_hangul(lines(19, 1)));   // 95 % exactly
    EXPECT_FALSE(mostly_hangul(lines(18, 1)));  // 94.7 %
}

TEST(LiveShownTexts, CachedValueElseSource) {
    const Subtitle e = {{0, 1, "一"}, {1, 2, "二"}, {2, 3, "三"}};
    EXPECT_EQ(live_shown_texts(e, {{0, "하나"}, {2, ""}, {7, "x"}}), (std::vector<std::string>{"하나", "二", "三"}));
}

}  // namespace
}  // namespace rozodid
