// The batch loop with scripted batch functions, and the Gemini engine against
// a loopback server speaking generateContent.
#include "fake_services.h"
#include "support/test_support.h"
#include "translate/batch.h"
#include "translate/gemini.h"
#include "translate/services.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::FakeServices;

// Checks the batch loop first with functions that follow a script, then the Gemini engine over
// HTTP. _batched_translate prepares the lines, hands them over in groups of up to 50 and leaves
// the lines of a failed batch unset. Two failures in a row end the run, and a run that fails
// without translating a line throws. The later tests follow one request through _gemini_translate
// and _gemini_batch, then the reply through parse_gemini_reply, and end with the probe, which
// turns failures into a plain no. The numbered lines are distinct, so a result can be matched to
// its position.
std::vector<std::string> numbered(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("行" + std::to_string(i));
    return out;
}

struct BatchLoop : ::testing::Test {
    void SetUp() override { test::open_test_log(); }
    std::vector<std::pair<int, int>> progress;
    ProgressCallback record = [this](int done, int total) { progress.emplace_back(done, total); };
    std::vector<std::size_t> batch_sizes;
    // Answers batch k by `script[k]`: 'o' ok, 'x' fail, 's' one line short.
    BatchFn scripted(std::string script) {
        return [this, script](const std::vector<std::string>& batch) {
            // The count of batches recorded so far doubles as the position in the script, so
            // batch_sizes must be cleared before a new script starts. A batch beyond the script's
            // end makes at() throw std::out_of_range.
            const char what = script.at(batch_sizes.size());
            batch_sizes.push_back(batch.size());
            // The size was recorded just above, so the number in the message starts at one. The
            // log check for "batch 3 failed" depends on that.
            if (what == 'x') throw TranslateError("batch " + std::to_string(batch_sizes.size()) + " failed");
            std::vector<std::string> out;
            for (const auto& line : batch) out.push_back("ok:" + line);
            if (what == 's') out.pop_back();
            return out;
        };
    }
    static int filled(const TranslationResult& r) {
        // Unset entries are lines that a failed batch, an early stop or a cancel left for a
        // fallback.
        return static_cast<int>(std::count_if(r.begin(), r.end(), [](const auto& s) { return s.has_value(); }));
    }
};

TEST_F(BatchLoop, BatchesOfFiftyWithProgress) {
    const auto result = _batched_translate(numbered(120), scripted("ooo"), "Gemini", record);
    EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{50, 120}, {100, 120}, {120, 120}}));
    // The last index lies in the short third batch, which shows that results land at their place
    // in the whole list and not in the batch.
    EXPECT_EQ(result[119], "ok:行119");
}

TEST_F(BatchLoop, FailurePatterns) {
    struct Case {
        std::string script;
        int lines;
        std::vector<std::size_t> sent;
        int translated;
        // A failed batch still counts as done in the progress, except for the second failure in a
        // row, which stops the loop before its call. For "xox" the success in between resets the
        // run of failures, so all three batches report.
        std::vector<std::pair<int, int>> progress;
        // Expected only where no line was translated. In "oxx" the first batch succeeded, so the
        // same early stop returns a partial result.
        bool throws;
    } cases[] = {
        {"xox", 150, {50, 50, 50}, 50, {{50, 150}, {100, 150}, {150, 150}}, false},
        {"oxx", 200, {50, 50, 50}, 50, {{50, 200}, {100, 200}}, false},  // two in a row: stop, no progress for it
        {"xo", 100, {50, 50}, 50, {{50, 100}, {100, 100}}, false},
        {"x", 10, {10}, 0, {{10, 10}}, true},
        {"xx", 100, {50, 50}, 0, {{50, 100}}, true},
        {"so", 100, {50, 50}, 50, {{50, 100}, {100, 100}}, false},  // a short answer costs its own lines only
    };
    for (const auto& c : cases) {
        batch_sizes.clear();
        progress.clear();
        TranslationResult result;
        bool threw = false;
        try {
            result = _batched_translate(numbered(c.lines), scripted(c.script), "Gemini", record);
        } catch (const TranslateError&) {
            threw = true;
        }
        // Sizes and progress are compared after a throw too, since both are recorded while the
        // loop runs. Only the result is skipped, because it was never assigned.
        EXPECT_EQ(threw, c.throws) << c.script;
        EXPECT_EQ(batch_sizes, c.sent) << c.script;
        EXPECT_EQ(progress, c.progress) << c.script;
        if (!threw) {
            EXPECT_EQ(filled(result), c.translated) << c.script;
        }
    }
    const std::string log = test::test_log_text();
    // Written by the "so" case. The 49 lines are dropped as a whole, since nothing shows which
    // line is missing and the rest could be shifted.
    EXPECT_NE(log.find("WARNING Gemini 배치 줄 수 불일치: 입력 50, 출력 49 — 폴백으로 처리"), std::string::npos);
    // Comes from "oxx", whose second and third batches fail; the "xx" case stops at batch 2.
    EXPECT_NE(log.find("WARNING Gemini 연속 실패 — 남은 줄은 폴백으로 처리: rozodid::TranslateError('batch 3 failed')"),
              std::string::npos)
        << log;
}

TEST_F(BatchLoop, PreparesLinesAndHonoursCancel) {
    std::vector<std::string> seen;
    const auto result = _batched_translate(
        {" 上\n下 ", "", "\u3000"}, [&](const std::vector<std::string>& batch) { seen = batch; return batch; }, "Claude");
    // Ends are trimmed, the inner line feed becomes a space, and an empty line becomes an
    // ideographic space so that it still holds a place in the batch.
    EXPECT_EQ(seen, (std::vector<std::string>{"上 下", "\u3000", "\u3000"}));
    const auto cancelled =
        _batched_translate(numbered(3), scripted("x"), "Gemini", record, [] { return true; });
    EXPECT_EQ(filled(cancelled), 0);
    EXPECT_TRUE(batch_sizes.empty());
    EXPECT_TRUE(progress.empty());
}

struct Gemini : ::testing::Test {
    void SetUp() override { test::open_test_log(); }
    FakeServices fake;
};

TEST_F(Gemini, RequestCarriesThePromptBodyAndKeyHeader) {
    const auto result = _gemini_translate({"こんにちは", "さようなら"}, "ja", "ko", "gem-key-123", "gemini-2.5-flash");
    EXPECT_EQ(result, (TranslationResult{FakeServices::gemini_of("こんにちは"), FakeServices::gemini_of("さようなら")}));
    const auto sent = fake.requests("gemini");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
    // The key may travel in the header only; a URL is more easily copied into logs and error
    // texts.
    EXPECT_EQ(sent[0].target.find("gem-key-123"), std::string::npos);
    EXPECT_EQ(sent[0].header("x-goog-api-key"), "gem-key-123");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Non-ASCII as \u escapes on the wire.
    EXPECT_NE(sent[0].body.find("\\u3053\\u3093"), std::string::npos);
    // The unsigned type matters: where char is signed, a byte above 0x7F would be negative and
    // pass this comparison.
    for (unsigned char c : sent[0].body) EXPECT_LT(c, 0x80);
    const std::string expected =
        R"({"contents":[{"parts":[{"text":"You are a professional video subtitle translator. Translate each Japanese subtitle line into natural, fluent Korean. Keep the tone conversational and concise, as on-screen subtitles. Return ONLY a JSON array of strings with exactly 2 items, in the same order as the input. Do not add notes or numbering.\n\nInput (JSON array):\n[\"こんにちは\", \"さようなら\"]"}]}],"generationConfig":{"temperature":0.3,"responseMimeType":"application/json","responseSchema":{"type":"ARRAY","items":{"type":"STRING"}}}})";
    EXPECT_EQ(nlohmann::ordered_json::parse(sent[0].body).dump(), expected);
}

TEST_F(Gemini, ErrorBodiesAreCutAndNeverCarryTheKey) {
    const std::string key = "AIzaSECRET-KEY-42";
    fake.set_gemini([&](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        // The server repeats the key in its error body, which is how it could reach the exception
        // and the log.
        res.set_content("echo " + key + " " + std::string(1000, 'e'), "application/json");
    });
    try {
        _gemini_batch({"テスト"}, "ja", "ko", key, "gemini-2.5-flash");
        FAIL();
    } catch (const TranslateError& e) {
        // The key is masked first and the body cut to 300 characters afterwards: "echo *** " takes
        // 9, leaving 291 letters. Cutting first would keep only 277 letters after the 17-character
        // key, and the masked text would be 286 long.
        const std::string expected_body = "echo *** " + std::string(300 - 9, 'e');
        EXPECT_EQ(std::string(e.what()), "HTTP 400: " + expected_body);
    }
    const std::string log = test::test_log_text();
    EXPECT_NE(log.find("WARNING Gemini HTTP 400: echo ***"), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
}

TEST_F(Gemini, AnswerShapes) {
    struct Case {
        std::string reply;  // body the server sends (status 200)
        // In the first case null becomes an empty line and the number 3 its text, so entries keep
        // their places. In the second the array is split over two parts, which have to be joined
        // before parsing, with the part that has no text passed over.
        std::string outcome;  // "lines:a|b" or the failure text
    } cases[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":"[\"가\", null, 3]"}]}}]})", "lines:가||3"},
        {R"({"candidates":[{"content":{"parts":[{"text":" [\"가"},{},{"text":"나\"] "}]}}]})", "lines:가나"},
        {R"({"candidates":[]})", "Gemini 응답에 candidates 없음 (차단/쿼터 가능)"},
        {R"({"promptFeedback":{}})", "Gemini 응답에 candidates 없음 (차단/쿼터 가능)"},
        {R"({"candidates":[{"finishReason":"OTHER"}]})", "Gemini 응답이 비어 있음"},
        {R"({"candidates":[{"content":{"parts":[{"text":"{\"a\":1}"}]}}]})", "Gemini 출력이 JSON 배열이 아님"},
    };
    for (const auto& c : cases) {
        // The handler holds a reference to the current case, which is enough because the request
        // is answered within the same pass of the loop.
        fake.set_gemini([&](const httplib::Request&, httplib::Response& res) { res.set_content(c.reply, "application/json"); });
        std::string outcome;
        try {
            std::string joined;
            // One line is sent but three may come back: _gemini_batch does not compare the counts,
            // which is left to the batch loop. The separator is skipped while joined is empty, so
            // a case's first line needs text.
            for (const auto& line : _gemini_batch({"x"}, "ja", "ko", "k", "m")) joined += (joined.empty() ? "" : "|") + line;
            outcome = "lines:" + joined;
        } catch (const TranslateError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.reply;
    }
}

TEST_F(Gemini, RecordedReplies) {
    const auto body = [](const char* name) {
        return test::read_all(test::testdata(QString("api/gemini/") + name)).toStdString();
    };
    EXPECT_NE(parse_gemini_reply(body("googleai-unary-success-basic-reply-short.json")).find("Mountain View"),
              std::string::npos);
    // Both failure replies must throw instead of returning empty text, so that the batch loop
    // counts them as failures.
    EXPECT_THROW(parse_gemini_reply(body("googleai-unary-failure-only-prompt-feedback.json")), TranslateError);
    EXPECT_THROW(parse_gemini_reply(body("googleai-unary-failure-with-message-no-content.json")), TranslateError);
    // An empty part beside real text does not spoil the answer.
    EXPECT_FALSE(parse_gemini_reply(body("vertexai-unary-success-empty-part.json")).empty());
}

TEST_F(Gemini, ProbeAnswersNoForRefusalsAndUnknownModels) {
    // Runs against the default handler, before the stricter one below is set.
    EXPECT_TRUE(_probe_gemini("good"));
    fake.set_gemini([](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("x-goog-api-key") != "good") {
            res.status = 400;
            res.set_content(test::read_all(test::testdata("api/gemini/googleai-unary-failure-api-key.json")).toStdString(),
                            "application/json");
        } else if (req.path.find("no-such-model") != std::string::npos) {
            res.status = 404;
        } else {
            FakeServices::gemini_ok(req, res);
        }
    });
    // A refused key arrives as HTTP 400 and an unknown model as 404. Both must come back as false,
    // with no exception for the caller to handle.
    EXPECT_FALSE(_probe_gemini("bad"));
    EXPECT_FALSE(_probe_gemini("good", "no-such-model"));
    EXPECT_TRUE(_probe_gemini("good"));
    // The fake server would still accept this key, so the false below shows that the address is
    // read anew for the call. Nothing here restores the variable, so this step has to stay last in
    // the test.
    setenv("ROZODID_GEMINI_URL", "https://127.0.0.1:1", 1);  // nothing listens there
    EXPECT_FALSE(_probe_gemini("good"));
}

}  // namespace
}  // namespace rozodid
