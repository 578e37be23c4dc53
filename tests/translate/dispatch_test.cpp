// The dispatcher over the loopback services: fallbacks, the untranslated-line
// test, the dead Claude key, cancel, and the fill that does not move progress.
#include "fake_services.h"
#include "support/test_support.h"
#include "translate/claude.h"
#include "translate/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>

namespace rozodid {
namespace {

using test::FakeServices;

// Each test gets its own loopback services and an empty progress list. The dead key belongs to the
// process and outlives a test, so SetUp clears it; a leftover could send a later Claude case
// straight to the free engines.
struct Dispatch : ::testing::Test {
    void SetUp() override {
        test::open_test_log();
        set_claude_dead_key("");
    }
    FakeServices fake;
    std::vector<std::pair<int, int>> progress;
    ProgressCallback record = [this](int done, int total) { progress.emplace_back(done, total); };
    // Leaves out requests whose text is テスト, so the count covers the other texts sent. It relies
    // on each recorded Google request carrying q, since the lookup is used as found.
    std::size_t google_text_requests() {
        std::size_t n = 0;
        for (const auto& r : fake.requests("google"))
            if (r.params.find("q")->second != "テスト") ++n;
        return n;
    }
};

// A line counts as untranslated when it is unset, blank (an ideographic space is blank too) or
// equal to its source once both are trimmed. For a Japanese source leftover kana counts as well:
// "고양이 ネ" is untranslated from ja but fine from en, and the long vowel mark ー alone is enough.
TEST(UntranslatedLine, Rules) {
    struct Case {
        std::optional<std::string> value;
        std::string source;
        std::string lang;
        bool untranslated;
    } cases[] = {
        {std::nullopt, "猫", "ja", true},  {"  \u3000", "猫", "ja", true}, {" 猫 ", "猫", "ja", true},
        {"고양이", "猫", "ja", false},      {"고양이 ネ", "猫", "ja", true}, {"고양이 ネ", "cat", "en", false},
        {"고양이ー", "猫", "ja", true},     {"고양이", " 고양이 ", "en", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_untranslated(c.value, c.source, c.lang), c.untranslated) << c.value.value_or("<unset>");
}

TEST_F(Dispatch, FreeEnginesWhenNoModelEngineOrNoKey) {
    // The first pair spells out its type because the braced entries after it have none to deduce
    // from. The cases are a key with no model engine, a model engine with no key, and both model
    // engines with an empty key.
    for (auto [engine, key] : {std::pair<Engine, std::optional<std::string>>{Engine::free_engines, "k"},
                               {Engine::gemini, std::nullopt}, {Engine::gemini, ""}, {Engine::claude, ""}}) {
        // The list is shared by the four passes, and each must leave exactly one report covering
        // both lines.
        progress.clear();
        const auto result = translate_texts({"一", "二"}, "ja", "ko", record, std::nullopt, engine, key);
        EXPECT_EQ(result, (TranslationResult{FakeServices::google_of("一"), FakeServices::google_of("二")}));
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 2}}));
    }
    EXPECT_TRUE(fake.requests("gemini").empty());
    EXPECT_TRUE(fake.requests("claude").empty());
    EXPECT_TRUE(translate_texts({}, "ja", "ko").empty());
}

TEST_F(Dispatch, DeadClaudeKeyGoesStraightToTheFreeEngines) {
    set_claude_dead_key("dead");
    // The key passed here equals the one marked dead, and that match is what skips the request.
    const auto result = translate_texts({"一"}, "ja", "ko", record, std::nullopt, Engine::claude, "dead", "claude-sonnet-5-5");
    EXPECT_EQ(result, (TranslationResult{FakeServices::google_of("一")}));
    EXPECT_TRUE(fake.requests("claude").empty());
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}}));
    const std::string log = test::test_log_text();
    const std::string warning = "WARNING Claude 키 인증/크레딧 오류 상태 — 무료 엔진 사용";
    EXPECT_NE(log.find(warning), std::string::npos);
    // Searching again from one past the first hit finds nothing, so the warning is in the log
    // exactly once.
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos);
}

TEST_F(Dispatch, EchoesKanaAndGapsAreFilledWithoutMovingProgress) {
    fake.set_claude([](const httplib::Request&, httplib::Response& res) {
        // One good line and three kinds of gap: an echo of the source, a translation with kana
        // left in it, and an empty string.
        res.set_content(test::claude_stream(R"({"lines":["고양이", "犬", "토끼ウ", ""]})"), "text/event-stream");
    });
    const auto result = translate_texts({"猫", "犬", "兎", "鳥"}, "ja", "ko", record, std::nullopt, Engine::claude, "key",
                                        "claude-sonnet-5-5");
    EXPECT_EQ(result, (TranslationResult{"고양이", FakeServices::google_of("犬"), FakeServices::google_of("兎"),
                                         FakeServices::google_of("鳥")}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{4, 4}}));  // the engine's report only
    const auto google = fake.requests("google");
    ASSERT_FALSE(google.empty());
    // The gaps go out together, in source order and joined by newlines. 猫 already has its
    // translation and is not sent again.
    EXPECT_EQ(google.back().params.find("q")->second, "犬\n兎\n鳥");
    EXPECT_NE(test::test_log_text().find("INFO Claude 미번역 3줄 → 무료 백엔드 보충"), std::string::npos);
}

TEST_F(Dispatch, EngineFailureFallsBackForEveryLine) {
    fake.set_gemini([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    const auto result = translate_texts({"一", "二"}, "ja", "ko", record, std::nullopt, Engine::gemini, "gkey-secret");
    EXPECT_EQ(result, (TranslationResult{FakeServices::google_of("一"), FakeServices::google_of("二")}));
    const std::string log = test::test_log_text();
    EXPECT_NE(log.find("ERROR Gemini 번역 전체 실패 — 무료 백엔드로 폴백"), std::string::npos);
    EXPECT_EQ(log.find("gkey-secret"), std::string::npos);
}

TEST_F(Dispatch, CancelWhileTheEngineRunsSendsNothingToTheFreeEngines) {
    // Atomic because the handler sets it on a server thread while translate_texts, running on the
    // test's thread, asks for it through the callback.
    std::atomic<bool> stop{false};
    fake.set_gemini([&](const httplib::Request& req, httplib::Response& res) {
        stop = true;  // the user asks to stop while the request runs
        FakeServices::gemini_ok(req, res);
    });
    // Sixty lines need more than one Gemini request, so the stop takes effect between requests:
    // the answer already under way is kept, and the last line stays unset.
    std::vector<std::string> lines(60, "");
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = "行" + std::to_string(i);
    const auto result = translate_texts(lines, "ja", "ko", record, std::nullopt, Engine::gemini, "k", "gemini-2.5-flash",
                                        [&] { return stop.load(); });
    EXPECT_EQ(result[0], FakeServices::gemini_of("行0"));
    EXPECT_FALSE(result[59].has_value());
    EXPECT_EQ(fake.requests("gemini").size(), 1u);
    EXPECT_EQ(google_text_requests(), 0u);
    EXPECT_TRUE(fake.requests("google").empty());
}

TEST_F(Dispatch, GoogleDownFillsFromMyMemory) {
    // With Google down, the first call still succeeds because Gemini answers. Once Gemini fails
    // too, MyMemory is the one left to fill the line.
    fake.set_google([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    const auto result = translate_texts({"一"}, "ja", "ko", {}, "me@example.org", Engine::gemini, "k");
    EXPECT_EQ(result, (TranslationResult{FakeServices::gemini_of("一")}));
    fake.set_gemini([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    const auto fallback = translate_texts({"一"}, "ja", "ko", {}, "me@example.org", Engine::gemini, "k");
    EXPECT_EQ(fallback, (TranslationResult{FakeServices::mymemory_of("一")}));
}

}  // namespace
}  // namespace rozodid
