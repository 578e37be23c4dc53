// The free engines against a loopback server speaking Google's and MyMemory's
// protocols: packing, the per-line redo, MyMemory's status handling, cancel.
#include "fake_services.h"
#include "support/test_support.h"
#include "translate/free_translate.h"
#include "translate/gemini.h"
#include "translate/google.h"
#include "translate/mymemory.h"
#include "translate/services.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::FakeServices;

// Runs _free_translate against a loopback server and checks the Google and MyMemory parsers on
// their own. A run with lines to send first probes Google with a fixed text. If the probe yields
// text, the lines go out joined by line feeds in packs, and a pack whose reply does not split back
// into as many lines is redone one line at a time. If the probe fails or comes back blank, the
// lines go to MyMemory one by one. The fixture gives each test its own server and gathers the
// progress calls, and google_queries hides the probe so tests see translation traffic only.
struct FreeTranslate : ::testing::Test {
    void SetUp() override { test::open_test_log(); }
    FakeServices fake;
    std::vector<std::pair<int, int>> progress;
    ProgressCallback record = [this](int done, int total) { progress.emplace_back(done, total); };
    // Google requests other than the probe.
    std::vector<std::string> google_queries() {
        std::vector<std::string> out;
        for (const auto& r : fake.requests("google")) {
            const std::string q = r.params.count("q") ? r.params.find("q")->second : "";
            // The probe is known only by its text, so a test that sends this same word as a line
            // would not find it in the list.
            if (q != "テスト") out.push_back(q);
        }
        return out;
    }
};

TEST_F(FreeTranslate, EmptyListSendsNothing) {
    // With nothing to translate not even the probe goes out, and progress is not called with a
    // zero total.
    EXPECT_TRUE(_free_translate({}, "ja", "ko", record).empty());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(progress.empty());
}

TEST_F(FreeTranslate, GooglePacksLinesAndTrimsPieces) {
    const auto result = _free_translate({"", "こんにちは", "一行目\n二行目"}, "ja", "ko", record);
    // An empty line travels as an ideographic space and an inner line feed as a plain space. Both
    // keep the reply splittable: three input lines must give three pieces when cut at line feeds.
    ASSERT_EQ(google_queries(), (std::vector<std::string>{"\u3000\nこんにちは\n一行目 二行目"}));
    // The probe: one GET with the gtx parameters.
    const auto probe = fake.requests("google").front();
    EXPECT_EQ(probe.params.find("client")->second, "gtx");
    EXPECT_EQ(probe.params.find("sl")->second, "ja");
    EXPECT_EQ(probe.params.find("tl")->second, "ko");
    EXPECT_EQ(probe.params.find("dt")->second, "t");
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0], "");  // the ideographic space came back and was trimmed
    EXPECT_EQ(result[1], FakeServices::google_of("こんにちは"));
    EXPECT_EQ(result[2], FakeServices::google_of("一行目 二行目"));
    // Progress counts lines per finished pack, and the three lines fit in one pack, hence one
    // call.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{3, 3}}));
    EXPECT_TRUE(fake.requests("mymemory").empty());
}

TEST_F(FreeTranslate, PackingRule) {
    // (line lengths, expected request sizes)
    struct Case {
        // Each line counts its characters plus one for the line feed. Lines are added while the
        // total is below 4000, so the limit is tested before a line joins and not after. For 10,
        // 5000, 5 the total is 11 after the first line, so the second joins, makes 5012 and closes
        // the pack.
        std::vector<std::size_t> lengths;
        std::vector<std::size_t> packs;
    } cases[] = {
        {{10, 10, 10}, {3}},
        {{3999}, {1}},
        {{3998, 5, 5}, {2, 1}},   // 3999 after the first: below 4000, so the second joins and closes
        {{3999, 5}, {1, 1}},      // 4000 after the first: full
        {{5000, 5}, {1, 1}},      // a long first line goes alone
        {{10, 5000, 5}, {2, 1}},  // a long line closes the request it joins
    };
    for (const auto& c : cases) {
        std::vector<std::string> prepared;
        for (auto n : c.lengths) {
            std::string line;
            // This letter takes three bytes in UTF-8. Counting bytes would close the pack after a
            // first line of 3998, so the case 3998, 5, 5 also shows that characters are counted.
            for (std::size_t i = 0; i < n; ++i) line += "あ";
            prepared.push_back(line);
        }
        std::vector<std::size_t> packs;
        // Walks the list the way a sender does, each pack starting where the last one ended. It
        // relies on a count of at least one; a zero would never move start forward.
        for (std::size_t start = 0; start < prepared.size();) {
            packs.push_back(google_pack_count(prepared, start));
            start += packs.back();
        }
        EXPECT_EQ(packs, c.packs) << "first length " << c.lengths.front();
    }
}

TEST_F(FreeTranslate, LongQueryGoesAsAFormBody) {
    const std::string line(3000, 'a');
    const auto result = _free_translate({line}, "ja", "ko");
    const auto google = fake.requests("google");
    // Two requests: the probe at index 0 and the translation at index 1. The text must be missing
    // from the second one's URL, as it travels in the body.
    ASSERT_EQ(google.size(), 2u);
    EXPECT_EQ(google[1].method, "POST");
    EXPECT_EQ(google[1].target.find("q="), std::string::npos);
    EXPECT_EQ(result[0], FakeServices::google_of(line));
}

// A pack of Japanese text near 4000 characters is some 36 KB as a form body.
TEST_F(FreeTranslate, AFullPackOfJapaneseLinesIsOneRequest) {
    std::vector<std::string> lines;
    // The number makes each line distinct, so a result that slipped by one place would be noticed.
    for (int i = 0; i < 300; ++i) lines.push_back("今日は雨が降りそうだね" + std::to_string(i));
    const auto result = _free_translate(lines, "ja", "ko");
    const auto queries = google_queries();
    // Each line has 11 characters, its digits and a line feed. The first 100 lines make 1390, and
    // 174 more at 15 each bring the total to exactly 4000. The first pack therefore holds 274
    // lines and the second the other 26.
    ASSERT_EQ(queries.size(), 2u);  // 300 lines of 14 or so characters: two packs
    EXPECT_GT(queries[0].size(), 8192u);  // over what a plain form handler takes
    // Even the small second pack is posted: percent-encoding turns each Japanese character into
    // nine, so its 26 lines grow to about 2700 characters.
    EXPECT_EQ(fake.requests("google").back().method, "POST");
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(result[i], FakeServices::google_of(lines[i])) << i;
}

TEST_F(FreeTranslate, MisalignedReplyIsRedoneLineByLine) {
    fake.set_google([](const httplib::Request& req, httplib::Response& res) {
        const std::string q = req.get_param_value("q");
        // A line feed in the query marks the joined pack; the probe and the single-line redo have
        // none. The probe must still get a good answer, or the run would go to MyMemory instead.
        if (q.find('\n') != std::string::npos) {
            res.set_content(test::google_reply("하나\n둘\n셋"), "application/json");  // three pieces for four lines
        } else if (q == "三") {
            res.status = 500;
        } else {
            FakeServices::google_ok(req, res);
        }
    });
    const auto result = _free_translate({"一", "二", "三", "四"}, "ja", "ko", record);
    EXPECT_EQ(google_queries(), (std::vector<std::string>{"一\n二\n三\n四", "一", "二", "三", "四"}));
    EXPECT_EQ(result[0], FakeServices::google_of("一"));
    EXPECT_EQ(result[2], "三");  // failed single request: the source text
    EXPECT_EQ(result[3], FakeServices::google_of("四"));
    // The redo belongs to the pack, so its four single requests still end in one progress call.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{4, 4}}));
}

TEST_F(FreeTranslate, FailedSingleLineKeepsItsOwnLineFeeds) {
    fake.set_google([](const httplib::Request& req, httplib::Response& res) {
        // Only the probe succeeds. The pack then gets an empty reply, which cannot supply two
        // lines, and the redo gets empty replies as well.
        if (req.get_param_value("q") == "テスト") return FakeServices::google_ok(req, res);
        res.set_content(test::google_reply(""), "application/json");  // empty replies everywhere
    });
    const auto result = _free_translate({"上\n下", "次"}, "ja", "ko");
    // The fallback is the caller's own text with its line feed, not the prepared form in which
    // that became a space.
    EXPECT_EQ(result, (TranslationResult{"上\n下", "次"}));
}

TEST_F(FreeTranslate, SeveralRequestsReportProgressEach) {
    std::vector<std::string> texts(3, std::string(2000 * 3, 'x'));  // 6000 bytes but 6000 characters too
    // The first line counts 2501, so the second joins and closes the pack at 5002. The third goes
    // alone, which gives progress at 2 and then 3 lines.
    for (auto& t : texts) t = std::string(2500, 'x');
    _free_translate(texts, "ja", "ko", record);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 3}, {3, 3}}));
}

TEST_F(FreeTranslate, CancelBeforeTheFirstRequest) {
    const auto result = _free_translate({"一", "二"}, "ja", "ko", record, std::nullopt, [] { return true; });
    // Cancelled lines stay unset, unlike failed ones, which return their source text. A caller can
    // thus tell the two apart.
    EXPECT_EQ(result, (TranslationResult{std::nullopt, std::nullopt}));
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(google_queries().empty());
}

TEST_F(FreeTranslate, EmptyProbeSendsEverythingToMyMemory) {
    fake.set_google([](const httplib::Request&, httplib::Response& res) {
        // Blanks alone count as an empty probe answer, although the request itself succeeded.
        res.set_content(test::google_reply("  "), "application/json");
    });
    const std::string long_line(600, 'a');
    const auto result = _free_translate({"一\n二", "  ", long_line, "三"}, "ja", "ko", record, "me@example.org");
    const auto mm = fake.requests("mymemory");
    // The blank line returns unchanged and still counts as a step in the progress below, so four
    // lines give four calls but three requests.
    ASSERT_EQ(mm.size(), 3u);  // the blank line is not sent
    EXPECT_EQ(mm[0].params.find("q")->second, "一 二");
    EXPECT_EQ(mm[0].params.find("langpair")->second, "ja-JP|ko-KR");
    EXPECT_EQ(mm[0].params.find("de")->second, "me@example.org");
    EXPECT_EQ(mm[0].header("User-Agent"), "Dozozez/1.0");
    // The 600-letter line is cut to 480 before it is sent, so its result covers only that part.
    EXPECT_EQ(mm[1].params.find("q")->second, std::string(480, 'a'));
    EXPECT_EQ(mm[0].target.substr(0, mm[0].target.find("&")), "/get?q=%E4%B8%80+%E4%BA%8C");
    EXPECT_EQ(result, (TranslationResult{FakeServices::mymemory_of("一 二"), "  ",
                                         FakeServices::mymemory_of(std::string(480, 'a')),
                                         FakeServices::mymemory_of("三")}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // An empty answer changes engines quietly; the warning is for a probe that throws, as in the
    // next test.
    EXPECT_EQ(test::test_log_text().find("Google 번역 프로브 실패"), std::string::npos);
}

TEST_F(FreeTranslate, GoogleDownLogsTheProbeAndUsesMyMemory) {
    fake.set_google([](const httplib::Request&, httplib::Response& res) { res.status = 403; });
    fake.set_mymemory([](const httplib::Request& req, httplib::Response& res) {
        const std::string q = req.get_param_value("q");
        // The refusal sits in the JSON body of a normal HTTP reply, with its status as a string.
        // The code has to read that field, or "x" would pass as a translation.
        if (q == "悪い") {
            res.set_content(R"({"responseData":{"translatedText":"x"},"responseStatus":"403","responseDetails":"INVALID EMAIL PROVIDED"})",
                            "application/json");
        } else if (q == "壊れ") {
            res.set_content("<html>busy</html>", "text/html");
        } else {
            FakeServices::mymemory_ok(req, res);
        }
    });
    const auto result = _free_translate({"良い", "悪い", "壊れ"}, "ja", "ko");
    // A refused or unreadable reply costs only its own line, which falls back to the source text.
    EXPECT_EQ(result, (TranslationResult{FakeServices::mymemory_of("良い"), "悪い", "壊れ"}));
    EXPECT_NE(test::test_log_text().find("WARNING Google 번역 프로브 실패(차단/미설치 가능): rozodid::HttpError('HTTP 403')"),
              std::string::npos)
        << test::test_log_text();
}

TEST(MyMemory, LanguagePairsAndQuery) {
    EXPECT_EQ(lang_long("ja"), "ja-JP");
    EXPECT_EQ(lang_long("zh"), "zh-CN");
    EXPECT_EQ(lang_long("zh-TW"), "zh-TW");
    // A code without a long form passes through unchanged, as does one that already names a
    // region.
    EXPECT_EQ(lang_long("fr"), "fr");
    EXPECT_EQ(mymemory_query("a b", "en", "fr", std::nullopt), "q=a+b&langpair=en-US%7Cfr");
    // An empty address is treated like none: the de parameter is left out instead of being sent
    // blank.
    EXPECT_EQ(mymemory_query("a", "ja", "ko", ""), "q=a&langpair=ja-JP%7Cko-KR");
}

// Replies recorded from the real service.
TEST(MyMemory, RecordedReplies) {
    struct Case {
        const char* file;
        bool ok;
        std::string expected;  // translation, or the error text
    } cases[] = {
        {"tp-ja-zh-leading-crlf.json", true, "美"},
        {"tp-invalid-email-403-string-status.json", false, "INVALID EMAIL PROVIDED"},
        {"tp-same-language-403.json", false, "PLEASE SELECT TWO DISTINCT LANGUAGES"},
        {"tp-http-404-html.html", false, "MyMemory 응답이 JSON이 아님"},
        {"weblate-mymemory-leading-blank-lines.json", true, "svět"},
    };
    for (const auto& c : cases) {
        const std::string body = test::read_all(test::testdata(QString("api/mymemory/") + c.file)).toStdString();
        // An unreadable fixture must stop the test here, because an empty body is not JSON either
        // and could satisfy the HTML case.
        ASSERT_FALSE(body.empty()) << c.file;
        try {
            const std::string text = parse_mymemory_reply(body);
            EXPECT_TRUE(c.ok) << c.file;
            if (!c.expected.empty()) EXPECT_NE(text.find(c.expected), std::string::npos) << c.file << ": " << text;
            else EXPECT_FALSE(text.empty()) << c.file;
        } catch (const TranslateError& e) {
            EXPECT_FALSE(c.ok) << c.file << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.file << ": " << e.what();
        }
    }
    EXPECT_THROW(parse_mymemory_reply(R"({"responseStatus":200,"responseData":{}})"), TranslateError);
    try {
        // With blank details the error text falls back to the status number, so the message is
        // never empty.
        parse_mymemory_reply(R"({"responseStatus":429,"responseDetails":""})");
        ADD_FAILURE();
    } catch (const TranslateError& e) {
        EXPECT_STREQ(e.what(), "429");
    }
}

TEST(Google, ReplyShapes) {
    EXPECT_EQ(parse_google_reply(test::google_reply("가\n나")), "가\n나");
    // A null in first place means there is no translation and gives empty text, whereas an empty
    // outer array is refused below.
    EXPECT_EQ(parse_google_reply(R"([null,null,"ja"])"), "");
    // Text comes from the first item of each segment. The second segment has null there and adds
    // nothing, so the romanised form stays out.
    EXPECT_EQ(parse_google_reply(R"([[["안녕",  "こんにちは", null, null, 10], [null, null, "Annyeong"]], null, "ja"])"),
              "안녕");
    for (const char* bad : {"", "{}", "[]", "[\"x\"]", "[[1]]", "<html>"})
        EXPECT_THROW(parse_google_reply(bad), TranslateError) << bad;
}

// Replies nested far deeper than any service writes are refused as bad
// replies before they are parsed.
TEST(Replies, DeeplyNestedRepliesAreRefused) {
    // The brackets balance, so this is well-formed JSON and its depth is what sets it apart.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    EXPECT_THROW(parse_google_reply(deep), TranslateError);
    EXPECT_THROW(parse_mymemory_reply("{\"a\":" + deep + "}"), TranslateError);
    EXPECT_THROW(parse_gemini_reply(deep), TranslateError);
}

}  // namespace
}  // namespace rozodid
