// The window loop on scripted logits: segments in order with their window's
// scores, where each next window starts, skipped windows, word times and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "speech/whisper/vad.h"
#include "speech/whisper/vad_mapping.h"
#include "speech/whisper/window_loop.h"
#include "whisper/decode_scripted.h"

namespace rozodid::whisper {
namespace {

using testing::logits_row;
using testing::small_special;
using testing::ts;

// Features whose every value is its frame number, so a window shows where it starts.
MelSpectrogram numbered_mel(int content_frames) {
    MelSpectrogram m;
    m.n_mels = 80;
    m.frames = content_frames + 1;
    m.content_frames = content_frames;
    m.data.resize(static_cast<std::size_t>(m.n_mels) * m.frames);
    for (int r = 0; r < m.n_mels; ++r)
        for (int f = 0; f < m.frames; ++f) m.data[static_cast<std::size_t>(r) * m.frames + f] = static_cast<float>(f);
    return m;
}

// Each window (by its start frame) decodes its planned tokens, then EOT.
// no_speech: logit of the no-speech id at SOT; peak: logit of each planned token.
struct Plan {
    std::vector<int> tokens;
    float peak = 15.f;
    float no_speech = -5.f;
};

testing::Script planned(std::map<int, Plan> plans) {
    return [plans](const testing::ScriptedState& s) {
        const SpecialTokens sp = small_special();
        const auto it = plans.find(static_cast<int>(s.mel_first));
        const Plan plan = it == plans.end() ? Plan{{ts(0.0)}} : it->second;
        if (s.fed.size() == 1) return logits_row({{sp.no_speech, plan.no_speech}}, 0.f);
        const std::size_t k = testing::generated(s).size();
        return logits_row({{k < plan.tokens.size() ? plan.tokens[k] : sp.eot, plan.peak}}, 0.f);
    };
}

DecodeContext context(const DecoderBackend& backend) {
    DecodeContext ctx;
    ctx.backend = &backend;
    ctx.special = small_special();
    ctx.decode = testing::small_decode;
    ctx.suppress_at_begin = {32, ctx.special.eot};
    return ctx;
}

TranscribeOptions greedy() {
    TranscribeOptions o;
    o.temperatures = {0.0};
    return o;
}

TEST(WindowLoop, SegmentsInOrderAndTheNextWindowStart) {
    // Window 0 ends on an unfinished segment, so window 2 starts at 2.40 s;
    // window 240 ends on a lone timestamp and uses its whole 30 s.
    testing::ScriptedBackend backend(planned({
        {0, {{ts(0.0), 'a', ts(1.0), ts(1.2), 'b', ts(2.4), ts(2.6), 'c'}}},
        {240, {{ts(0.5), 'd', ts(3.0)}}},
        {3240, {{ts(0.0), ' ', ts(1.0)}}},  // blank text: no segment
    }));
    std::vector<Segment> got;
    std::vector<int> windows;
    const bool done = transcribe_mel(context(backend), numbered_mel(3500), greedy(),
                                     [&](const Segment& s) { got.push_back(s); }, {});
    EXPECT_TRUE(done);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "a");
    EXPECT_DOUBLE_EQ(got[0].start, 0.0);
    EXPECT_DOUBLE_EQ(got[0].end, 1.0);
    EXPECT_EQ(got[1].text, "b");
    EXPECT_DOUBLE_EQ(got[1].start, 1.2);
    EXPECT_DOUBLE_EQ(got[1].end, 2.4);
    EXPECT_EQ(got[1].tokens, (std::vector<int>{ts(1.2), 'b', ts(2.4)}));
    EXPECT_EQ(got[2].text, "d");
    EXPECT_NEAR(got[2].start, 2.4, 1e-9);  // without a pair the segment starts with its window
    EXPECT_NEAR(got[2].end, 5.4, 1e-9);
    EXPECT_EQ(got[2].seek, 240);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].id, i);
    EXPECT_EQ(got[0].avg_logprob, got[1].avg_logprob);  // one window, one score
    EXPECT_EQ(backend.windows_, 3);
}

TEST(WindowLoop, SilentWindowIsSkippedWhole) {
    testing::ScriptedBackend backend(planned({
        {0, {{ts(0.0), 'a', ts(1.0)}, 1.f, 12.f}},  // unlikely text, probably silence
        {3000, {{ts(0.0), 'b', ts(1.0)}}},
    }));
    std::vector<Segment> got;
    transcribe_mel(context(backend), numbered_mel(4000), greedy(), [&](const Segment& s) { got.push_back(s); }, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "b");
    EXPECT_DOUBLE_EQ(got[0].start, 30.0);
    EXPECT_GT(got[0].no_speech_prob, 0.0);
}

TEST(WindowLoop, StopEndsBetweenSegmentsAndWindows) {
    testing::ScriptedBackend backend(planned({
        {0, {{ts(0.0), 'a', ts(1.0), ts(1.0), 'b', ts(2.0)}}},
        {3000, {{ts(0.0), 'c', ts(1.0)}}},
    }));
    int delivered = 0;
    const bool done = transcribe_mel(context(backend), numbered_mel(6000), greedy(),
                                     [&](const Segment&) { ++delivered; }, [&] { return delivered >= 1; });
    EXPECT_FALSE(done);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(backend.windows_, 1);

    testing::ScriptedBackend never(planned({}));
    EXPECT_FALSE(transcribe_mel(context(never), numbered_mel(6000), greedy(), {}, [] { return true; }));
    EXPECT_EQ(never.windows_, 0);
}

TEST(WindowLoop, WordTimesAndSeekFromTheLastWord) {
    // The window's text is "a b" in one closed segment [0, 2.0] plus an open one;
    // attention puts "a" at 0-0.2 s and "b" at 0.2-0.8 s, so the next window
    // starts at the last word's end, 0.80 s, not at the closing timestamp.
    testing::ScriptedBackend backend(planned({
        {0, {{ts(0.0), 'a', 'b', ts(2.0), ts(2.0), 'c'}}},
        {80, {{ts(0.0), 'd', ts(1.0)}}},
    }));
    backend.aligner_ = [](const testing::ScriptedState&, const std::vector<int>& input) {
        if (input.size() == 7) return testing::block_attention(input, {0, 10, 40, 45, 50});  // a, b, EOT
        return testing::block_attention(input, {0, 10, 40});                             // d, EOT
    };
    TranscribeOptions o = greedy();
    o.word_timestamps = true;
    o.language = "ja";
    std::vector<Segment> got;
    transcribe_mel(context(backend), numbered_mel(1000), o, [&](const Segment& s) { got.push_back(s); }, {});
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].words.size(), 2u);
    EXPECT_EQ(got[0].words[0].word, "a");
    EXPECT_NEAR(got[0].words[1].end, 0.8, 0.03);
    EXPECT_EQ(got[1].seek, static_cast<int>(std::lround(got[0].words[1].end * 100)));
    EXPECT_DOUBLE_EQ(got[0].end, got[0].words.back().end);
    ASSERT_EQ(got[1].words.size(), 1u);
    EXPECT_GE(got[1].words[0].start, got[1].seek * 0.01);
    EXPECT_GT(got[0].words[0].probability, 0.0);
}

TEST(WindowLoop, EnglishOnlyModelPromptsWithSotAlone) {
    // Without language tokens the prompt is [SOT]: its position gives no_speech_prob,
    // the first choice follows it, and the alignment pass starts [SOT, notimestamps].
    const SpecialTokens sp = small_special();
    testing::ScriptedBackend backend([sp](const testing::ScriptedState& s) {
        const std::vector<int> plan = {ts(0.0), 256, 257, ts(1.0)};
        const std::size_t k = s.fed.size() - 1;  // tokens chosen so far
        std::vector<float> row = logits_row({{k < plan.size() ? plan[k] : sp.eot, 15.f}}, 0.f);
        if (k == 0) row[sp.no_speech] = 3.f;
        return row;
    });
    backend.aligner_ = [](const testing::ScriptedState&, const std::vector<int>& input) {
        DecoderBackend::Alignment a;
        a.logits.assign(input.size() * small_special().vocab_size, 0.f);
        a.head_scores.assign(1, std::vector<float>(input.size() * 1500, 0.f));
        for (std::size_t r = 1; r < input.size(); ++r)  // each position on its own 20 frames
            for (int f = 0; f < 20; ++f) a.head_scores[0][r * 1500 + (r - 1) * 20 + f] = 8.f;
        return a;
    };
    DecodeContext ctx = context(backend);
    ctx.special.languages.clear();
    TranscribeOptions o = greedy();
    o.word_timestamps = true;  // language stays "ja": an English-only model ignores it
    std::vector<Segment> got;
    transcribe_mel(ctx, numbered_mel(500), o, [&](const Segment& s) { got.push_back(s); }, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, " Hello");
    EXPECT_NEAR(got[0].no_speech_prob, std::exp(3.0) / (std::exp(3.0) + std::exp(15.0) + sp.vocab_size - 2),
                1e-6);
    ASSERT_EQ(backend.aligned_.size(), 1u);
    EXPECT_EQ(backend.aligned_[0], (std::vector<int>{sp.sot, sp.notimestamps, 256, 257, sp.eot}));
    ASSERT_EQ(got[0].words.size(), 1u);  // space splitting joins " Hel" and "lo"
    EXPECT_EQ(got[0].words[0].word, " Hello");
    EXPECT_EQ(transcript_language(ctx, o), "en");
}

TEST(WindowLoop, OptionsItCannotHonourAreRefused) {
    testing::ScriptedBackend backend(planned({}));
    const DecodeContext ctx = context(backend);
    auto with = [](auto change) {
        TranscribeOptions o;
        change(o);
        return o;
    };
    EXPECT_THROW(decode_settings(ctx, with([](auto& o) { o.language = "xx"; })), std::invalid_argument);
    EXPECT_THROW(decode_settings(ctx, with([](auto& o) { o.beam_size = 5; })), std::invalid_argument);
    EXPECT_THROW(decode_settings(ctx, with([](auto& o) { o.task = "summarise"; })), std::invalid_argument);
    EXPECT_THROW(decode_settings(ctx, with([](auto& o) { o.condition_on_previous_text = true; })),
                 std::invalid_argument);
    const SpecialTokens sp = small_special();
    EXPECT_EQ(sot_sequence(decode_settings(ctx, with([](auto& o) { o.task = "translate"; }))),
              (std::vector<int>{sp.sot, sp.first_language_id + 1, sp.translate}));
    const DecodeSettings d = decode_settings(ctx, with([](auto& o) {
        o.max_initial_timestamp = 0.5;
        o.max_new_tokens = 1000;
    }));
    EXPECT_EQ(d.max_initial_index, 25);
    EXPECT_EQ(d.max_new_tokens, 224);
    EXPECT_EQ(sot_sequence(d), (std::vector<int>{sp.sot, sp.first_language_id + 1, sp.transcribe}));
}

TEST(VadMapping, WordsFollowTheChunkOfTheirMidpoint) {
    // Speech at 1.0-2.0 s and 5.0-6.0 s: stitched, 1.0 s is the seam.
    const SpeechTimeline timeline({{16000, 32000}, {80000, 96000}});
    Segment s;
    s.start = 0.5;
    s.end = 1.5;
    s.words = {Word{0.5, 0.9, "a", 0.9}, Word{0.9, 1.2, "b", 0.9}, Word{1.2, 1.5, "c", 0.9}};
    restore_times(s, timeline);
    EXPECT_DOUBLE_EQ(s.words[0].start, 1.5);
    // "b" straddles the seam; its midpoint 1.05 is in the second chunk, so both ends move by 4 s.
    EXPECT_DOUBLE_EQ(s.words[1].start, 4.9);
    EXPECT_DOUBLE_EQ(s.words[1].end, 5.2);
    EXPECT_DOUBLE_EQ(s.words[2].end, 5.5);
    EXPECT_DOUBLE_EQ(s.start, 1.5);
    EXPECT_DOUBLE_EQ(s.end, 5.5);

    Segment bare;
    bare.start = 0.2;
    bare.end = 1.0;  // exactly the seam: an end stays in the earlier chunk
    restore_times(bare, timeline);
    EXPECT_DOUBLE_EQ(bare.start, 1.2);
    EXPECT_DOUBLE_EQ(bare.end, 2.0);
}

}  // namespace
}  // namespace rozodid::whisper
