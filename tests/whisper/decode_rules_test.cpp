// Logit rules, token choice, scores and the fallback on scripted logits.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/whisper/decode.h"
#include "speech/whisper/logit_rules.h"
#include "whisper/decode_scripted.h"

namespace rozodid::whisper {
namespace {

using testing::logits_row;
using testing::small_special;
using testing::ts;

bool allowed(const std::vector<float>& row, int id) { return !std::isinf(row[static_cast<std::size_t>(id)]); }

// Text far likelier than timestamps, so only the grammar closes ids.
std::vector<float> text_favoured() {
    const SpecialTokens sp = small_special();
    std::vector<float> row(static_cast<std::size_t>(sp.vocab_size), 0.f);
    for (int id = sp.timestamp_begin; id < sp.vocab_size; ++id) row[id] = -20.f;
    return row;
}

TEST(LogitRules, TimestampGrammar) {
    const SpecialTokens sp = small_special();
    const int tb = sp.timestamp_begin;
    const LogitRules rules(sp, {65}, {32, sp.eot}, 50);
    struct Case {
        const char* what;
        std::vector<int> sampled;
        std::vector<int> open, closed;
    };
    const Case cases[] = {
        {"first token: a timestamp of at most 1.00 s",
         {},
         {tb, ts(0.5), ts(1.0)},
         {'a', 32, sp.eot, sp.notimestamps, ts(1.02), ts(20.0), 65}},
        {"a lone opening timestamp must be followed by text",
         {ts(0.4)},
         {'a', sp.eot},
         {tb, ts(0.4), ts(5.0), sp.notimestamps, 65}},
        {"after text, only later timestamps",
         {ts(0.4), 'a'},
         {'a', sp.eot, ts(0.42), ts(29.0)},
         {tb, ts(0.4), sp.notimestamps}},
        {"after a closing timestamp: reopen at the same time or later, or end",
         {ts(0.4), 'a', ts(1.0)},
         {ts(1.0), ts(2.0), sp.eot},
         {'a', 'b', ts(0.98), ts(0.4)}},
        {"after a pair, text or the end",
         {ts(0.4), 'a', ts(1.0), ts(1.0)},
         {'b', sp.eot},
         {ts(1.0), ts(1.02), ts(3.0)}},
    };
    for (const Case& c : cases) {
        std::vector<float> row = text_favoured();
        rules.apply(row.data(), c.sampled);
        for (int id : c.open) EXPECT_TRUE(allowed(row, id)) << c.what << ": id " << id;
        for (int id : c.closed) EXPECT_FALSE(allowed(row, id)) << c.what << ": id " << id;
    }
}

TEST(LogitRules, BlankSuppressedOnlyAtTheStartAndListAlways) {
    const SpecialTokens sp = small_special();
    const LogitRules rules(sp, {65, 66}, {32, sp.eot}, 50);
    std::vector<float> row = text_favoured();
    rules.apply(row.data(), {ts(0.0), 'x'});
    EXPECT_TRUE(allowed(row, 32));
    EXPECT_TRUE(allowed(row, sp.eot));
    EXPECT_FALSE(allowed(row, 65));
    EXPECT_FALSE(allowed(row, 66));
}

TEST(LogitRules, TimestampMassAboveBestTextForcesATimestamp) {
    const SpecialTokens sp = small_special();
    const LogitRules rules(sp, {}, {}, 50);
    // Text 'a' alone beats each timestamp, but not all timestamps together.
    std::vector<float> row = logits_row({{'a', 2.0f}, {ts(1.0), 0.0f}, {ts(1.02), 0.0f}}, -100.f);
    for (int id = ts(1.04); id < sp.vocab_size; ++id) row[id] = 0.0f;
    rules.apply(row.data(), {ts(0.0), 'b'});
    EXPECT_FALSE(allowed(row, 'a'));
    EXPECT_FALSE(allowed(row, sp.eot));
    EXPECT_TRUE(allowed(row, ts(1.0)));

    // With the timestamps far below the text, text stays open.
    std::vector<float> row2 = logits_row({{'a', 2.0f}}, -100.f);
    rules.apply(row2.data(), {ts(0.0), 'b'});
    EXPECT_TRUE(allowed(row2, 'a'));
}

TEST(SuppressTokens, SymbolsByTheirSingleTokenAndMusicByItsFirst) {
    SpecialTokens sp = small_special();
    // Every text is its bytes; "--" and " -" are single tokens, the rest not.
    const EncodeFn encode = [](const std::string& text) {
        if (text == "--") return std::vector<int>{400};
        if (text == " -") return std::vector<int>{401};
        std::vector<int> ids;
        for (unsigned char c : text) ids.push_back(c);
        return ids;
    };
    const std::vector<int> ids = default_suppress_tokens(encode, sp);
    auto has = [&](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_TRUE(has(400));   // "--"
    EXPECT_TRUE(has(401));   // " -"
    EXPECT_TRUE(has(32));    // first token of " '"
    EXPECT_TRUE(has('"'));   // a single-byte symbol
    EXPECT_TRUE(has(0xE2));  // first byte of "♪", suppressed though it takes three tokens
    EXPECT_FALSE(has('a'));
    EXPECT_FALSE(has('-'));  // "-" alone is not in the list
    for (int special : {sp.transcribe, sp.translate, sp.sot, sp.startofprev, sp.startoflm, sp.no_speech})
        EXPECT_TRUE(has(special));
    EXPECT_FALSE(has(sp.eot));
}

// --- whole windows -----------------------------------------------------------

DecodeSettings settings_for(std::vector<double> temperatures = {0.0}) {
    DecodeSettings s;
    s.special = small_special();
    s.language_token = s.special.first_language_id + 1;  // <|ja|>
    s.suppress_at_begin = {32, s.special.eot};
    s.temperatures = std::move(temperatures);
    return s;
}

std::unique_ptr<WindowState> window(const DecoderBackend& b) {
    std::vector<float> mel(80 * 3000, 0.f);
    return b.begin_window(mel.data());
}

// Scripted text "<|0.00|> h i <|1.00|>" then EOT, each choice at logit `peak`.
testing::Script short_text(float peak, float no_speech_logit = 0.f) {
    return [=](const testing::ScriptedState& s) {
        const SpecialTokens sp = small_special();
        if (s.fed.size() == 1) return logits_row({{sp.no_speech, no_speech_logit}}, 0.f);
        const std::vector<int> plan = {ts(0.0), 'h', 'i', ts(1.0), sp.eot};
        const std::size_t k = testing::generated(s).size();
        return logits_row({{plan[std::min(k, plan.size() - 1)], peak}}, 0.f);
    };
}

TEST(DecodeWindow, GreedyTokensScoresAndNoSpeech) {
    testing::ScriptedBackend backend(short_text(12.f, 3.f));
    auto w = window(backend);
    const DecodeResult r = decode_window(backend, *w, settings_for(), testing::small_decode, 0);
    const SpecialTokens sp = small_special();
    EXPECT_EQ(r.tokens, (std::vector<int>{ts(0.0), 'h', 'i', ts(1.0)}));
    // Prompt: SOT and the language come first, then <|transcribe|>.
    EXPECT_EQ(static_cast<const testing::ScriptedState&>(*w).fed, (std::vector<int>{sp.sot, sp.first_language_id + 1}));
    // no_speech_prob: softmax over the raw SOT row (one id at 3, the rest at 0).
    const double expected_ns = std::exp(3.0) / (std::exp(3.0) + (sp.vocab_size - 1));
    EXPECT_NEAR(r.no_speech_prob, expected_ns, 1e-6);
    EXPECT_NEAR(r.avg_logprob, r.sum_logprob / 5.0, 1e-12);  // four tokens plus EOT
    EXPECT_LT(r.sum_logprob, 0);
    EXPECT_EQ(r.temperature, 0);
    EXPECT_FALSE(r.skip);
    EXPECT_GT(r.compression_ratio, 0);
}

TEST(DecodeWindow, StopsAtTheTokenLimit) {
    // Text forever: no EOT, no closing timestamp is ever likely.
    testing::ScriptedBackend backend([](const testing::ScriptedState& s) {
        if (s.fed.size() == 3) return logits_row({{ts(0.0), 5.f}});
        return logits_row({{'a' + static_cast<int>(s.fed.size() % 7), 5.f}});
    });
    auto w = window(backend);
    const DecodeResult r = decode_window(backend, *w, settings_for(), testing::small_decode, 0);
    EXPECT_EQ(r.tokens.size(), 224u);
    EXPECT_NEAR(r.avg_logprob, r.sum_logprob / 225.0, 1e-12);
}

TEST(DecodeWindow, FallbackAndSkipThresholds) {
    // Flat logits: each token is improbable, so greedy decoding looks unreliable.
    const SpecialTokens sp = small_special();
    struct Case {
        const char* what;
        float peak, no_speech;
        std::vector<double> temperatures;
        double expect_temperature;
        bool expect_skip;
    };
    const Case cases[] = {
        {"likely text: no fallback", 12.f, -5.f, {0.0, 0.5}, 0.0, false},
        {"unlikely text: falls back", 1.f, -5.f, {0.0, 0.5}, 0.5, false},
        {"unlikely text on silence: no fallback, skipped", 1.f, 12.f, {0.0, 0.5}, 0.0, true},
    };
    for (const Case& c : cases) {
        testing::ScriptedBackend backend(short_text(c.peak, c.no_speech));
        auto w = window(backend);
        const DecodeResult r = decode_window(backend, *w, settings_for(c.temperatures), testing::small_decode, 0);
        EXPECT_EQ(r.temperature, c.expect_temperature) << c.what;
        EXPECT_EQ(r.skip, c.expect_skip) << c.what;
    }
    (void)sp;
}

TEST(DecodeWindow, StopIsAskedBetweenRetries) {
    testing::ScriptedBackend backend(short_text(1.f, -5.f));  // every pass falls back
    auto w = window(backend);
    int asked = 0, steps_at_stop = -1;
    const DecodeResult r = decode_window(backend, *w, settings_for({0.0, 0.2, 0.4}), testing::small_decode, 0, {},
                                         [&] {
                                             steps_at_stop = backend.steps_;
                                             return ++asked >= 2;
                                         });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(asked, 2);                       // before the 0.2 and the 0.4 retries
    EXPECT_EQ(backend.steps_, steps_at_stop);  // nothing decoded after the stop
    EXPECT_GE(steps_at_stop, 2 + 5 + 5 * 2);   // the greedy pass and five samples (2+ steps each) ran
}

TEST(DecodeWindow, SkipUsesAtMostWhileFallbackUsesBelow) {
    testing::ScriptedBackend probe_backend(short_text(1.f, 12.f));
    auto pw = window(probe_backend);
    const double avg = decode_window(probe_backend, *pw, settings_for(), testing::small_decode, 0).avg_logprob;

    // The threshold equals the window's avg_logprob exactly.
    DecodeSettings s = settings_for({0.0, 0.5});
    s.log_prob_threshold = avg;
    testing::ScriptedBackend backend(short_text(1.f, 12.f));
    auto w = window(backend);
    const DecodeResult r = decode_window(backend, *w, s, testing::small_decode, 0);
    EXPECT_EQ(r.temperature, 0.0);  // avg < threshold is false: no fallback
    EXPECT_TRUE(r.skip);            // avg <= threshold: skipped

    s.no_speech_threshold = 0.9999999;  // now no_speech_prob is not above it
    testing::ScriptedBackend backend2(short_text(1.f, 12.f));
    auto w2 = window(backend2);
    EXPECT_FALSE(decode_window(backend2, *w2, s, testing::small_decode, 0).skip);
}

TEST(DecodeWindow, RepetitiveTextFallsBack) {
    // Confident but repetitive: "<|0.00|> abababab... <|10.00|>".
    const SpecialTokens sp = small_special();
    testing::ScriptedBackend backend([sp](const testing::ScriptedState& s) {
        const std::size_t k = testing::generated(s).size();
        if (s.fed.size() < 3) return logits_row({}, 0.f);
        if (k == 0) return logits_row({{ts(0.0), 20.f}});
        if (k <= 120) return logits_row({{k % 2 ? 'a' : 'b', 20.f}});
        if (k == 121) return logits_row({{ts(10.0), 20.f}});
        return logits_row({{sp.eot, 20.f}});
    });
    auto w = window(backend);
    const DecodeResult r = decode_window(backend, *w, settings_for({0.0, 0.5}), testing::small_decode, 0);
    EXPECT_GT(r.compression_ratio, 2.4);
    // Sampling gives the same text again; the first (lowest) temperature among equals is kept.
    EXPECT_EQ(r.temperature, 0.0);
    EXPECT_EQ(backend.steps_, 2 + 123 * 6);  // the prefix, the greedy pass and five samples
}

TEST(DecodeWindow, SamplingIsReproducibleForASeed) {
    // Several equally likely text tokens make samples differ from the greedy path.
    auto script = [](const testing::ScriptedState& s) {
        const SpecialTokens sp = small_special();
        const std::size_t k = testing::generated(s).size();
        if (s.fed.size() < 3) return logits_row({}, 0.f);
        if (k == 0) return logits_row({{ts(0.0), 10.f}});
        if (k < 8) return logits_row({{'a', 1.f}, {'b', 1.f}, {'c', 1.f}, {'d', 1.f}}, -30.f);
        if (k == 8) return logits_row({{ts(2.0), 10.f}}, -30.f);
        return logits_row({{sp.eot, 10.f}}, -30.f);
    };
    auto run = [&](std::uint64_t seed) {
        DecodeSettings s = settings_for({0.7});
        s.seed = seed;
        testing::ScriptedBackend backend(script);
        auto w = window(backend);
        return decode_window(backend, *w, s, testing::small_decode, 300).tokens;
    };
    const std::vector<int> a = run(7), b = run(7);
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), 9u);
    bool differs = false;
    for (std::uint64_t seed = 1; seed < 6 && !differs; ++seed) differs = run(seed) != a;
    EXPECT_TRUE(differs);
}

TEST(CompressionRatio, ZlibOfTheStrippedText) {
    EXPECT_EQ(compression_ratio("   "), 0.0);
    EXPECT_LT(compression_ratio(" hello"), 1.0);  // short text grows under zlib
    EXPECT_GT(compression_ratio(std::string(200, 'a')), 10.0);
    EXPECT_EQ(compression_ratio("  abc \n"), compression_ratio("abc"));
}

}  // namespace
}  // namespace rozodid::whisper
