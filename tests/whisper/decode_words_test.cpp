// Word splitting, punctuation merging, DTW and word timing on constructed attention.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <sstream>

#include "speech/whisper/alignment.h"
#include "speech/whisper/word_timestamps.h"
#include "speech/whisper/words.h"
#include "support/test_support.h"
#include "whisper/decode_scripted.h"

namespace rozodid::whisper {
namespace {

using testing::small_decode;
using testing::small_special;
using testing::ts;

std::vector<std::string> texts(const std::vector<WordTokens>& w) {
    std::vector<std::string> out;
    for (const auto& x : w) out.push_back(x.word);
    return out;
}

TEST(SplitWords, UnicodeAndSpaceSplits) {
    const SpecialTokens sp = small_special();
    const int eot = sp.eot;
    struct Case {
        const char* language;
        std::vector<int> tokens;
        std::vector<std::string> words;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        // こ is cut across two tokens: they make one word.
        {"ja", {262, 263, 264, 265, eot}, {"こ", "ん", "。", ""}, {2, 1, 1, 1}},
        // A byte that is never UTF-8 is a real replacement character and closes at once.
        {"ja", {268, 264, eot}, {"\xEF\xBF\xBD", "ん", ""}, {1, 1, 1}},
        // Text cut at the end of a window: the whole text is broken there too, so it closes.
        {"zh", {264, 262, eot}, {"ん", "\xEF\xBF\xBD", ""}, {1, 1, 1}},
        // Space languages: subwords join, spaces and punctuation start words.
        {"en", {256, 257, 259, 258, 271, eot}, {" Hello", ",", " world", "!", ""}, {2, 1, 1, 1, 1}},
        {"en", {'a', 'b', 269, '(', ')', 270, eot}, {"ab", " hello", "(", ")", " again", ""}, {2, 1, 1, 1, 1, 1}},
        // Japanese is not split at spaces: each character is a word.
        {"ja", {267, 269, eot}, {"はい", " hello", ""}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto words = split_to_words(c.tokens, c.language, sp, small_decode);
        EXPECT_EQ(texts(words), c.words) << c.language;
        std::vector<std::size_t> sizes;
        for (const auto& w : words) sizes.push_back(w.tokens.size());
        EXPECT_EQ(sizes, c.sizes) << c.language;
    }
}

TEST(SplitWords, TimestampsReadAsText) {
    const SpecialTokens sp = small_special();
    EXPECT_EQ(decode_with_timestamps({ts(1.24), 'h', 'i', ts(2.0), sp.eot}, sp, small_decode), "<|1.24|>hi<|2.00|>");
}

TEST(MergePunctuations, OpeningAndClosingMarks) {
    const std::string pre = TranscribeOptions{}.prepend_punctuations;
    const std::string app = TranscribeOptions{}.append_punctuations;
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {{" (", "hello", ")", " world"}, {"", " (hello)", "", " world"}},
        {{"こんにちは", "。", "「", "はい", "」"}, {"こんにちは。", "", "「", "はい", "」"}},
        {{"はい", "、", "そう", "！"}, {"はい、", "", "そう！", ""}},
        // " ." with its space is not a closing mark; a word ending in a space takes none.
        {{" Hello", " ."}, {" Hello", " ."}},
        {{"a ", "."}, {"a ", "."}},
        {{" \"", " \"", "x"}, {"", "", " \" \"x"}},
        {{"x"}, {"x"}},
    };
    for (const Case& c : cases) {
        std::vector<TimedWord> words;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            words.push_back(TimedWord{c.in[i], {static_cast<int>(i)}, double(i), double(i) + 1, 0.5});
        merge_punctuations(words, pre, app);
        std::vector<std::string> got;
        std::size_t tokens = 0;
        for (const auto& w : words) {
            got.push_back(w.word);
            tokens += w.tokens.size();
            if (w.word.empty()) {
                EXPECT_TRUE(w.tokens.empty());
            }
        }
        EXPECT_EQ(got, c.out) << c.in.front();
        EXPECT_EQ(tokens, c.in.size());
        for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i].start, double(i));  // times untouched
    }
}

TEST(MedianFilter, ReflectsAtTheEdges) {
    std::vector<float> m = {1, 9, 2, 8, 3, 7, 4, 6, 5, /* second row */ 5, 1, 4};
    std::vector<float> row1(m.begin(), m.begin() + 9);
    median_filter_rows(row1, 1, 9, 7);
    EXPECT_EQ(row1, (std::vector<float>{8, 3, 7, 4, 6, 5, 6, 5, 6}));
    std::vector<float> short_rows = {5, 1, 4, 2, 7, 3};
    median_filter_rows(short_rows, 2, 3, 7);
    EXPECT_EQ(short_rows, (std::vector<float>{5, 1, 4, 2, 7, 3}));
}

TEST(Dtw, TieRuleAndBlocks) {
    // All costs equal: down the first column first (up wins over left only
    // when strictly cheaper, diagonal likewise), then left along the last row.
    const auto flat = dtw_path(std::vector<float>(6, 0.f), 2, 3);
    EXPECT_EQ(flat, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}, {1, 2}}));

    // Three tokens over six frames, each cheap on its own two frames.
    std::vector<float> cost(3 * 6, 1.f);
    for (int r = 0; r < 3; ++r) cost[r * 6 + 2 * r] = cost[r * 6 + 2 * r + 1] = -1.f;
    const auto path = dtw_path(cost, 3, 6);
    EXPECT_EQ(path, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}));
    const auto jumps = jump_times(path);
    ASSERT_EQ(jumps.size(), 3u);
    EXPECT_DOUBLE_EQ(jumps[1], 2 / 50.0);
    EXPECT_DOUBLE_EQ(jumps[2], 4 / 50.0);
}

TEST(FindAlignment, WordTimesFromAttention) {
    const SpecialTokens sp = small_special();
    testing::ScriptedBackend backend([](const testing::ScriptedState&) { return testing::logits_row({}); });
    // " Hel" "lo" " world" ",": words " Hello" (frames 0-99), " world" (100-149), "," (150-159),
    // then EOT (160-169).
    const std::vector<int> text = {256, 257, 258, 259};
    backend.aligner_ = [&](const testing::ScriptedState&, const std::vector<int>& input) {
        return testing::block_attention(input, {0, 50, 100, 150, 160, 170});
    };
    std::vector<float> mel(80 * 3000, 0.f);
    auto w = backend.begin_window(mel.data());
    const std::vector<int> sot = {sp.sot, sp.first_language_id, sp.transcribe};
    const auto words = find_alignment(backend, *w, sot, text, 1000, "en", sp, small_decode);

    ASSERT_EQ(backend.aligned_.size(), 1u);
    EXPECT_EQ(backend.aligned_[0], (std::vector<int>{sp.sot, sp.first_language_id, sp.transcribe, sp.notimestamps,
                                                     256, 257, 258, 259, sp.eot}));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, " Hello");
    // The path enters each word's first token where that token's attention starts,
    // give or take the median filter's reach.
    EXPECT_NEAR(words[0].start, 0.0, 0.08);
    EXPECT_NEAR(words[1].start, 2.0, 0.08);
    EXPECT_NEAR(words[2].start, 3.0, 0.08);
    EXPECT_NEAR(words[2].end, 3.2, 0.08);
    EXPECT_EQ(words[0].end, words[1].start);
    // Each text token's probability among the text tokens (ids below EOT).
    const double p = std::exp(2.0) / (std::exp(2.0) + sp.eot - 1);
    EXPECT_NEAR(words[0].probability, p, 1e-6);
}

TEST(FindAlignment, JumpTimesMatchAnIndependentNumpyComputation) {
    // Random attention of two heads over a 12 s window with 10 text tokens.
    const int heads = 2, n_text = 10, sot_len = 3, rows = sot_len + n_text + 2, frames = 1500, num_frames = 1200;
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.f, 3.f);
    DecoderBackend::Alignment a;
    for (int h = 0; h < heads; ++h) {
        std::vector<float> s(static_cast<std::size_t>(rows) * frames);
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)  // a drifting ridge plus noise, like real attention
                s[r * frames + f] = noise(gen) - std::abs(f - r * 40) * 0.05f;
        a.head_scores.push_back(std::move(s));
    }
    a.logits.assign(static_cast<std::size_t>(rows) * 8, 0.f);
    const AlignmentMatrix m = alignment_matrix(a, n_text, num_frames, 8, sot_len);
    std::vector<float> cost(m.matrix.size());
    for (std::size_t k = 0; k < cost.size(); ++k) cost[k] = -m.matrix[k];
    const std::vector<double> ours = jump_times(dtw_path(cost, m.rows, m.cols));

    QTemporaryDir dir;
    std::string bytes;
    for (const auto& s : a.head_scores) bytes.append(reinterpret_cast<const char*>(s.data()), s.size() * 4);
    ASSERT_TRUE(test::write_all(dir.path() + "/scores.f32", QByteArray(bytes.data(), qsizetype(bytes.size()))));
    QProcess py;
    py.start("/usr/bin/python3", {test::source_dir() + "/tests/whisper/decode_alignment_reference.py",
                                  dir.path() + "/scores.f32", QString::number(heads), QString::number(rows),
                                  QString::number(frames), QString::number(num_frames), QString::number(sot_len)});
    ASSERT_TRUE(py.waitForFinished(120000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    std::istringstream in(py.readAllStandardOutput().toStdString());
    std::vector<double> reference;
    for (double v; in >> v;) reference.push_back(v);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(n_text + 1));
    ASSERT_EQ(ours.size(), reference.size());
    for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], reference[k], 1e-9) << "jump " << k;
    EXPECT_GT(reference.back(), reference.front());  // the ridge moves: so does the path
}

TEST(AssignWords, ClampsAndBoundaries) {
    WordTimingSettings settings{small_special().eot, "ja", TranscribeOptions{}.prepend_punctuations,
                                TranscribeOptions{}.append_punctuations};
    auto tw = [](std::string w, int token, double s, double e) { return TimedWord{std::move(w), {token}, s, e, 0.9}; };

    // A sentence end stretched over a pause is cut to twice the median word length.
    {
        std::vector<WindowSegment> segs = {{10.0, 13.0, {ts(0.0), 'a', 'b', 'c', 'd', ts(3.0)}, {}}};
        std::vector<TimedWord> al = {tw("あ", 'a', 0.0, 0.2), tw("い", 'b', 0.2, 0.4), tw("。", 'c', 0.4, 2.4),
                                     tw("う", 'd', 2.4, 2.6)};
        const double last = assign_words(segs, al, 10.0, settings, 10.0);
        ASSERT_EQ(segs[0].words.size(), 3u);  // "。" merged into "い"
        EXPECT_EQ(segs[0].words[1].word, "い。");
        EXPECT_DOUBLE_EQ(segs[0].words[1].end, 10.4);  // merged words keep the receiver's times
        EXPECT_DOUBLE_EQ(segs[0].start, 10.0);
        EXPECT_DOUBLE_EQ(segs[0].end, 12.6);  // the last word ends before the timestamp
        EXPECT_DOUBLE_EQ(last, 12.6);
    }
    // A long first word after a long pause starts at most 2 x median before its end;
    // a segment start far inside the first word wins over it.
    {
        std::vector<WindowSegment> segs = {{2.0, 3.0, {ts(0.0), 'a', 'b', 'c', ts(3.0)}, {}}};
        std::vector<TimedWord> al = {tw("あ", 'a', 0.0, 2.3), tw("い", 'b', 2.3, 2.6), tw("う", 'c', 2.6, 2.9)};
        assign_words(segs, al, 0.0, settings, 0.0);
        ASSERT_EQ(segs[0].words.size(), 3u);
        // median 0.3, max 0.6: the first word starts at 2.3 - 0.6.
        EXPECT_NEAR(segs[0].words[0].start, 1.7, 1e-9);
        EXPECT_NEAR(segs[0].start, 1.7, 1e-9);  // 2.0 - 0.5 is not after 1.7: the word wins
        EXPECT_NEAR(segs[0].end, 2.9, 1e-9);
    }
    // Words go to segments by their token counts; empty words count no tokens.
    {
        std::vector<WindowSegment> segs = {{0.0, 1.0, {ts(0.0), 'a', 'b', ts(1.0)}, {}},
                                           {1.0, 2.0, {ts(1.0), 'c', ts(2.0)}, {}}};
        std::vector<TimedWord> al = {tw("あ", 'a', 0.0, 0.4), tw("、", 'b', 0.4, 0.8), tw("い", 'c', 1.0, 1.6)};
        assign_words(segs, al, 0.0, settings, 0.0);
        ASSERT_EQ(segs[0].words.size(), 1u);
        EXPECT_EQ(segs[0].words[0].word, "あ、");
        ASSERT_EQ(segs[1].words.size(), 1u);
        EXPECT_EQ(segs[1].words[0].word, "い");
    }
}

}  // namespace
}  // namespace rozodid::whisper
