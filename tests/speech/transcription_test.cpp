// Cue building from engine segments: the filter, word grouping, the held-back
// last cue and caption line breaking.
#include "speech/transcription.h"

#include "base/text_util.h"

#include "speech/scripted_engine.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::ScriptedModel;
using test::segment;
using W = whisper::Word;

// The scripted model ignores the samples it gets, so the silent buffer only has to exist and a
// test steers the result through segs and stop alone.
std::vector<ChunkCue> run(const std::vector<whisper::Segment>& segs, std::function<bool()> stop = {}) {
    ScriptedModel model([&](const float*, std::size_t) { return segs; });
    std::vector<float> audio(16000, 0.0f);
    return transcribe_block(model, audio.data(), audio.size(), "ja", stop);
}

// The model returns no segments, so this looks only at what transcribe_block hands to the engine:
// one call with the caller's language, the options below and all 320000 samples.
TEST(SpeechTranscribe, EngineOptions) {
    ScriptedModel model([](const float*, std::size_t) { return std::vector<whisper::Segment>{}; });
    std::vector<float> audio(320000, 0.0f);
    transcribe_block(model, audio.data(), audio.size(), "en", {});
    ASSERT_EQ(model.options().size(), 1u);
    const whisper::TranscribeOptions o = model.options()[0];
    EXPECT_EQ(o.language, "en");
    EXPECT_EQ(o.beam_size, 1);
    EXPECT_TRUE(o.vad_filter);
    EXPECT_EQ(o.vad_min_silence_duration_ms, 300);
    EXPECT_EQ(o.vad_speech_pad_ms, 100);
    EXPECT_FALSE(o.condition_on_previous_text);
    EXPECT_TRUE(o.word_timestamps);
    // Everything else stays at the engine's defaults.
    whisper::TranscribeOptions d;
    // Compared with a default-constructed object instead of literals, so a changed engine default
    // passes here while an override by transcribe_block fails.
    EXPECT_EQ(o.temperatures, d.temperatures);
    EXPECT_EQ(o.no_speech_threshold, d.no_speech_threshold);
    EXPECT_EQ(model.sizes()[0], 320000u);
}

// A segment is dropped when no_speech is above 0.8 and logprob is below -0.8. {0.8, -1.0} and
// {0.9, -0.8} each sit on one limit and are kept; {0.81, -0.81} is past both and is dropped.
TEST(SpeechTranscribe, NoSpeechRuleNeedsBothStrict) {
    struct Case {
        double no_speech, logprob;
        bool kept;
    } cases[] = {{0.9, -0.5, true}, {0.9, -1.0, false}, {0.5, -1.0, true}, {0.8, -1.0, true}, {0.9, -0.8, true},
                 {0.81, -0.81, false}};
    for (const Case& c : cases) {
        auto cues = run({segment({{0.0, 0.5, "はい。"}}, c.no_speech, c.logprob)});
        EXPECT_EQ(cues.size(), c.kept ? 1u : 0u) << c.no_speech << " " << c.logprob;
    }
}

// The second segment also loses its ordinary first word, so no part of a matching segment survives
// as a cue. The segments around it keep their own times.
TEST(SpeechTranscribe, JunkPhrasesDropTheWholeSegment) {
    auto cues = run({
        segment({{0.0, 0.5, "こんにちは。"}}),
        segment({{1.0, 1.5, "ぜひ"}, {1.5, 2.0, "チャンネル登録"}, {2.0, 2.5, "お願いします"}}),
        segment({{3.0, 3.5, "ご視聴ありがとうございました"}}),
        segment({{5.0, 5.5, "またね"}}),
        segment({}),  // a segment without words adds nothing
    });
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0], (ChunkCue{0.0, 0.5, "こんにちは。"}));
    EXPECT_EQ(cues[1], (ChunkCue{5.0, 5.5, "またね"}));
}

// The callback answers false the first time and true from the second time on. The result is still
// empty, so a stop also discards what earlier segments gave.
TEST(SpeechTranscribe, StopBetweenSegmentsDropsEverything) {
    int asked = 0;
    auto cues = run({segment({{0.0, 0.5, "一"}}), segment({{1.0, 1.5, "二"}})}, [&] { return ++asked > 1; });
    EXPECT_TRUE(cues.empty());
}

// A group closes after sentence-ending punctuation, before a pause of 0.6 s or more, or once it
// spans 6.0 s. With a span of 5.9 s the group stays open, so the third word joins and the cue runs
// to 6.5. Groups that are blank after trimming, the full-width space included, give no cue.
TEST(SpeechCues, GroupingTable) {
    struct Case {
        const char* name;
        std::vector<TimedWord> words;
        std::vector<ChunkCue> cues;
    } cases[] = {
        {"question mark closes at once",
         {{0.0, 0.3, "何"}, {0.3, 0.6, "？"}, {0.6, 0.9, "はい"}},
         {{0.0, 0.6, "何？"}, {0.6, 0.9, "はい"}}},
        {"ascii ! and ? and 。 close",
         {{0, 0.1, " Hi!"}, {0.1, 0.2, " ok?"}, {0.2, 0.3, "。"}},
         {{0, 0.1, "Hi!"}, {0.1, 0.2, "ok?"}, {0.2, 0.3, "。"}}},
        {"pause of exactly 0.6 closes", {{0.0, 1.0, "あ"}, {1.6, 2.0, "い"}}, {{0.0, 1.0, "あ"}, {1.6, 2.0, "い"}}},
        {"pause of 0.59 does not", {{0.0, 1.0, "あ"}, {1.59, 2.0, "い"}}, {{0.0, 2.0, "あい"}}},
        {"6.0 s span closes", {{0.0, 3.0, "あ"}, {3.0, 6.0, "い"}, {6.0, 6.5, "う"}},
         {{0.0, 6.0, "あい"}, {6.0, 6.5, "う"}}},
        {"5.9 s span does not", {{0.0, 3.0, "あ"}, {3.0, 5.9, "い"}, {5.9, 6.5, "う"}}, {{0.0, 6.5, "あいう"}}},
        {"white-space words make no cue", {{0.0, 0.1, " "}, {1.0, 1.1, "\u3000"}, {2.0, 2.1, "は"}},
         {{2.0, 2.1, "は"}}},
        {"leading spaces kept inside, trimmed outside", {{0, 0.2, " Good"}, {0.2, 0.4, " day"}},
         {{0, 0.4, "Good day"}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(_words_to_cues(c.words), c.cues) << c.name;
}

// The words follow each other without a pause and span 3.3 s in total, so only the length rule can
// close the cue. Length counts code points, not UTF-8 bytes. The 33rd word, index 32, opens the
// second cue at 3.2 s.
TEST(SpeechCues, ClosesAtExactly32Characters) {
    std::vector<TimedWord> words;
    for (int i = 0; i < 33; ++i) words.push_back({i * 0.1, i * 0.1 + 0.1, "語"});
    auto cues = _words_to_cues(words);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(code_point_count(cues[0].text), 32u);
    EXPECT_EQ(cues[1].text, "語");
    EXPECT_DOUBLE_EQ(cues[1].start, 3.2);
}

// In a 20.0 s block that is not final, the last cue is held back if it starts at 1.0 or later and
// ends at 19.3 or later. The used length is then that cue's start, 18.0 in the first row,
// otherwise the full 20.0. Holding back a cue that starts at 0.5 would use only half a second of
// the block.
TEST(SpeechCues, SplitChunkTable) {
    const ChunkCue early{0.0, 2.0, "前"};
    struct Case {
        const char* name;
        std::vector<ChunkCue> cues;
        bool eof;
        std::size_t kept;
        double used;
    } cases[] = {
        {"last cue reaches the end: held back", {early, {18.0, 19.5, "後"}}, false, 1, 18.0},
        {"last cue starts before 1.0: all kept", {{0.5, 19.8, "長"}}, false, 1, 20.0},
        {"ends at 19.2 (< 19.3): all kept", {early, {18.0, 19.2, "後"}}, false, 2, 20.0},
        {"ends at 19.3: held back", {early, {18.0, 19.3, "後"}}, false, 1, 18.0},
        {"starts at exactly 1.0: held back", {{1.0, 19.9, "長"}}, false, 0, 1.0},
        {"final block: all kept", {early, {18.0, 19.5, "後"}}, true, 2, 20.0},
        {"no cues", {}, false, 0, 20.0},
    };
    for (const Case& c : cases) {
        auto [kept, used] = _split_chunk(c.cues, 20.0, c.eof);
        EXPECT_EQ(kept.size(), c.kept) << c.name;
        EXPECT_DOUBLE_EQ(used, c.used) << c.name;
        // The kept cues must be the unchanged front of the input; only the last one may be
        // missing.
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), c.cues.begin())) << c.name;
    }
}

// Width counts characters, and runs of white space, line breaks included, shrink to one space. At
// width 12 the second Korean line is 4+1+2+1+4 = 12 and just fits. A word longer than the width is
// never cut: the 27 Japanese characters without a space stay on one line at width 26.
TEST(SpeechCues, WrapCaptionTable) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string out;
    } cases[] = {
        {"aaaaaaaaaa bbbbbbbbbb cccccccccc", 26, "aaaaaaaaaa bbbbbbbbbb\ncccccccccc"},
        {"  안녕하세요   여러분\n오늘은  ", 26, "안녕하세요 여러분 오늘은"},
        {"한국어 자막이 여기에 나옵니다 길게 이어지는 문장입니다", 12, "한국어 자막이 여기에\n나옵니다 길게 이어지는\n문장입니다"},
        {"ぜんぶにほんごでくうはくなしのながいぶんしょうですよね", 26, "ぜんぶにほんごでくうはくなしのながいぶんしょうですよね"},
        {"x abcdefghijklmnopqrstuvwxyz0123 y", 26, "x\nabcdefghijklmnopqrstuvwxyz0123\ny"},
        {"", 26, ""},
        {" \n\t ", 26, ""},
        {"aaaaa bbbbb", 11, "aaaaa bbbbb"},  // exactly the width fits
        {"aaaaa bbbbbb", 11, "aaaaa\nbbbbbb"},
    };
    for (const Case& c : cases) EXPECT_EQ(_wrap_caption(c.text, c.width), c.out) << c.text;
}

}  // namespace
}  // namespace rozodid
