// The samples of one temperature decoded together against one after the
// other: the network's feed_each against feed per state, and decoding on a
// tiny random model and on scripted logits, where samples end at different steps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "speech/whisper/decode.h"
#include "speech/whisper/network.h"
#include "whisper/decode_scripted.h"
#include "whisper/model_writer.h"

namespace rozodid::whisper {
namespace {

namespace wt = ::rozodid::whisper::testing;

// The sizes here bind the rest of the file. 24 audio positions go with the 48 mel frames of
// random_mel, two frames to a position. The 40 text positions leave room for the 30 new tokens of
// tiny_settings on top of a three-token prompt, and they are the count RefusesBadBatches uses to
// fill a state.
wt::TestModelSpec tiny_spec() {
    wt::TestModelSpec s;
    s.audio_ctx = 24;
    s.text_ctx = 40;
    return s;
}

// One window of 80 mel rows by 48 frames. The generator is seeded, so a seed gives the same window
// on each run, and different seeds stand for different audio.
std::vector<float> random_mel(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.5f);
    std::vector<float> m(80 * 48);
    for (auto& x : m) x = u(rng);
    return m;
}

// Compares n values of a, starting at a_offset, with the first n of b, and returns the largest
// gap. Nothing is bounds-checked, so assert both sizes before calling.
double max_diff(const std::vector<float>& a, std::size_t a_offset, const std::vector<float>& b, std::size_t n) {
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(double(a[a_offset + i]) - double(b[i])));
    return worst;
}

// The model files are built on the first call and shared by later ones, since they don't depend on
// the compute type. The loaded model is new for each call, so float32 and int8 start from
// identical weights.
std::shared_ptr<const LoadedModel> tiny_model(const std::string& compute_type) {
    static const auto files = wt::make_test_model(tiny_spec());
    ModelOptions o;
    o.compute_type = compute_type;
    o.cpu_threads = 3;
    return load_model(files, "tiny", o);
}

// Each row of a batch, and the step after it, as its state alone would give them.
TEST(FeedEach, RowsMatchFeedingEachStateAlone) {
    for (const char* compute : {"float32", "int8"}) {
        SCOPED_TRACE(compute);
        const auto model = tiny_model(compute);
        const WhisperNetwork& net = *model->network;
        const SpecialTokens& sp = model->special;
        const std::size_t V = std::size_t(net.vocab_size());
        const auto mel_a = random_mel(1), mel_b = random_mel(2);

        // States of different lengths and from two windows.
        auto a = net.begin_window(mel_a.data());
        // The states enter the batch with 3, 5, 1 and 3 tokens fed, so each row has its own
        // position and its own length of history to attend to.
        net.feed(*a, {sp.sot, sp.language("ja"), sp.transcribe});
        auto a_longer = net.clone(*a);
        net.feed(*a_longer, {1000, 2000});
        auto b = net.begin_window(mel_b.data());
        net.feed(*b, {sp.sot});
        std::vector<std::unique_ptr<WindowState>> batch, alone;
        // State a appears twice, but as separate clones: feed_each refuses the same pointer twice,
        // while equal contents are fine. The batch and alone sets never share a state, so feeding
        // one can't advance the other.
        for (const WindowState* s : {a.get(), a_longer.get(), b.get(), a.get()}) {
            batch.push_back(net.clone(*s));
            alone.push_back(net.clone(*s));
        }
        std::vector<WindowState*> states;
        for (auto& s : batch) states.push_back(s.get());

        // The second step is what proves the states were updated: the first compares only logits,
        // while the second depends on what feed_each stored in each state. It also mixes end and
        // timestamp ids with ordinary ones in one batch.
        const std::vector<std::vector<int>> steps = {{500, 600, 700, 800}, {sp.eot, 3, sp.timestamp_begin, 42}};
        for (std::size_t k = 0; k < steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            const std::vector<float> together = net.feed_each(states, steps[k]);
            ASSERT_EQ(together.size(), 4 * V);
            for (std::size_t i = 0; i < 4; ++i) {
                const std::vector<float> one = net.feed(*alone[i], {steps[k][i]});
                ASSERT_EQ(one.size(), V);
                // Row i occupies values i * V up to (i + 1) * V. The expected gap is exactly zero,
                // not a tolerance: a rounding difference could tip a sampled choice and make
                // batched decoding drift from the one-by-one result.
                EXPECT_EQ(max_diff(together, i * V, one, V), 0.0) << "row " << i;
            }
        }
    }
}

TEST(FeedEach, RefusesBadBatches) {
    const auto model = tiny_model("float32");
    const WhisperNetwork& net = *model->network;
    const SpecialTokens& sp = model->special;
    const auto mel = random_mel(3);
    auto a = net.begin_window(mel.data());
    auto b = net.clone(*a);
    EXPECT_THROW((net.feed_each({a.get(), a.get()}, {sp.sot, sp.sot})), std::invalid_argument);
    EXPECT_THROW((net.feed_each({a.get(), b.get()}, {sp.sot})), std::invalid_argument);
    // Valid ids run from 0 to vocab_size() - 1, so this is the smallest id that must be refused.
    EXPECT_THROW(net.feed_each({a.get()}, {net.vocab_size()}), std::out_of_range);
    // Fills b to exactly its 40 positions, which relies on the refused calls above having left it
    // with no tokens. In the next call a still has room, yet one full state is enough to refuse
    // the whole batch.
    net.feed(*b, std::vector<int>(std::size_t(tiny_spec().text_ctx), sp.sot));
    EXPECT_THROW((net.feed_each({a.get(), b.get()}, {sp.sot, sp.sot})), std::length_error);
    EXPECT_TRUE(net.feed_each({}, {}).empty());
}

// Suppressing EOT at the beginning forces each sample to choose at least one token. The seed
// serves decode_window; decode_samples and decode_pass get their random streams from the caller
// instead.
DecodeSettings tiny_settings(const LoadedModel& m) {
    DecodeSettings s;
    s.special = m.special;
    s.language_token = m.special.language("ja");
    s.task_token = m.special.transcribe;
    s.suppress_at_begin = {m.special.eot};
    s.max_new_tokens = 30;
    s.temperatures = {0.0, 0.6, 1.0};
    s.seed = 5;
    return s;
}

// The scores are compared for exact equality on purpose. Batching is meant to change only how the
// work is grouped, so both ways must choose the same tokens and add up the same log probabilities.
void expect_same(const DecodeResult& a, const DecodeResult& b) {
    EXPECT_EQ(a.tokens, b.tokens);
    EXPECT_EQ(a.sum_logprob, b.sum_logprob);
    EXPECT_EQ(a.avg_logprob, b.avg_logprob);
    EXPECT_EQ(a.compression_ratio, b.compression_ratio);
    EXPECT_EQ(a.no_speech_prob, b.no_speech_prob);
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.skip, b.skip);
}

TEST(DecodeSamples, TinyModelGivesTheSamplesOfOneByOneDecoding) {
    for (const char* compute : {"float32", "int8"}) {
        SCOPED_TRACE(compute);
        const auto model = tiny_model(compute);
        const WhisperNetwork& net = *model->network;
        const DecodeSettings s = tiny_settings(*model);
        const DecodeTextFn text = [&](const std::vector<int>& ids) { return model->tokenizer.decode(ids); };
        const auto mel = random_mel(4);

        auto prefix = net.begin_window(mel.data());
        // The task token is left out: each sample feeds it as its own first step, and the logits
        // of that step give its first choice. The prefix then serves the batch and all ten single
        // passes, so none of them may advance it.
        net.feed(*prefix, {s.special.sot, s.language_token});
        // More samples than one product takes at once, too.
        const std::vector<std::uint64_t> streams = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        const std::vector<DecodeResult> together = decode_samples(net, *prefix, s, text, 0.8, streams);
        ASSERT_EQ(together.size(), streams.size());
        for (std::size_t i = 0; i < streams.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            // decode_pass takes the stream by pointer, so it gets a copy and the list of starting
            // values stays as the batch received it.
            std::uint64_t st = streams[i];
            expect_same(together[i], decode_pass(net, *prefix, s, text, 0.8, &st));
        }
        EXPECT_NE(together[0].tokens, together[1].tokens);  // the streams differ

        // Whole windows, every temperature falling back.
        DecodeSettings window_settings = s;
        // Leaving out temperature 0 sends the window straight to sampling. An average log
        // probability doesn't rise above 0, so a threshold of 0.0 turns down the samples of both
        // temperatures.
        window_settings.temperatures = {0.6, 1.0};
        window_settings.log_prob_threshold = 0.0;
        DecodeSettings one_by_one = window_settings;
        one_by_one.batch_samples = false;
        // Each run needs a window state of its own, because decode_window feeds the state it is
        // given.
        auto w1 = net.begin_window(mel.data()), w2 = net.begin_window(mel.data());
        const DecodeResult batched = decode_window(net, *w1, window_settings, text, 0);
        const DecodeResult sequential = decode_window(net, *w2, one_by_one, text, 0);
        EXPECT_GT(batched.temperature, 0.0);
        expect_same(batched, sequential);
    }
}

// Letters and EOT about equally likely after the first timestamp: samples end
// at different steps (or run into the token limit).
testing::Script letters_or_end() {
    return [](const testing::ScriptedState& s) {
        const SpecialTokens sp = testing::small_special();
        const std::size_t k = testing::generated(s).size();
        // Until SOT, language and task have all been fed, the row is flat and chooses nothing.
        if (s.fed.size() < 3) return testing::logits_row({}, 0.f);
        // The first choice is the timestamp 0.0 in practice: its logit is 40 above the rest, which
        // no stream will overcome.
        if (k == 0) return testing::logits_row({{testing::ts(0.0), 10.f}}, -30.f);
        // At temperature 1 the weights are about 2.72, 2.72, 1.65 and 1.22, so EOT has a chance
        // near 1.22 / 8.31, or 15 %, at each step. That spreads the sample lengths without making
        // them all hit the limit.
        return testing::logits_row({{'a', 1.f}, {'b', 1.f}, {'c', 0.5f}, {sp.eot, 0.2f}}, -30.f);
    };
}

// Records the batch of every feed_each call.
class BatchRecordingBackend : public testing::ScriptedBackend {
public:
    using ScriptedBackend::ScriptedBackend;
    std::vector<float> feed_each(const std::vector<WindowState*>& states,
                                 const std::vector<int>& tokens) const override {
        // Only the sizes of these lists are read later. The pointers may outlive their states, so
        // don't dereference them after decoding.
        batches_.push_back(states);
        return ScriptedBackend::feed_each(states, tokens);
    }
    mutable std::vector<std::vector<WindowState*>> batches_;
};

DecodeSettings scripted_settings(std::vector<double> temperatures) {
    DecodeSettings s;
    s.special = testing::small_special();
    s.language_token = s.special.language("ja");
    s.task_token = s.special.transcribe;
    // The cap of 12 keeps runs short and is also the most steps one sample can take, which the
    // count in FinishedSamplesLeaveTheBatch depends on.
    s.max_new_tokens = 12;
    s.temperatures = std::move(temperatures);
    return s;
}

TEST(DecodeSamples, FinishedSamplesLeaveTheBatch) {
    BatchRecordingBackend backend(letters_or_end());
    const DecodeSettings s = scripted_settings({1.0});
    auto prefix = backend.begin_window(std::vector<float>(80 * 3000, 0.f).data());
    backend.feed(*prefix, {s.special.sot, s.language_token});
    // Taken after the prefix was fed, so that the difference later covers the samples' steps
    // alone.
    const int steps_before = backend.steps_;

    const std::vector<std::uint64_t> streams = {1, 2, 3, 4, 5, 6};
    const std::vector<DecodeResult> together = decode_samples(backend, *prefix, s, testing::small_decode, 1.0, streams);
    ASSERT_EQ(together.size(), streams.size());

    std::size_t shortest = 1000, longest = 0, fed = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        std::uint64_t st = streams[i];
        // The comparison runs on its own backend; using the recording one would add these steps to
        // the count being checked.
        testing::ScriptedBackend alone(letters_or_end());
        auto p = alone.begin_window(std::vector<float>(80 * 3000, 0.f).data());
        alone.feed(*p, {s.special.sot, s.language_token});
        expect_same(together[i], decode_pass(alone, *p, s, testing::small_decode, 1.0, &st));
        const std::size_t n = together[i].tokens.size();
        shortest = std::min(shortest, n);
        longest = std::max(longest, n);
        // A sample of 5 tokens takes 6 steps: the task token's step chooses the first, and the
        // fifth token's step chooses EOT. A sample cut off at 12 tokens takes 12, as its last
        // token is never fed.
        fed += std::min<std::size_t>(n + 1, std::size_t(s.max_new_tokens));  // EOT's step too, unless cut off
    }
    ASSERT_LT(shortest, longest);  // the script did make samples end apart
    // Only unfinished samples were fed, and the batch only shrank.
    EXPECT_EQ(std::size_t(backend.steps_ - steps_before), fed);
    ASSERT_FALSE(backend.batches_.empty());
    // All samples must start in one batch. Without this, feeding them singly from the start would
    // also satisfy the shrinking check below.
    EXPECT_EQ(backend.batches_.front().size(), streams.size());
    for (std::size_t k = 1; k < backend.batches_.size(); ++k)
        EXPECT_LE(backend.batches_[k].size(), backend.batches_[k - 1].size());
}

TEST(DecodeWindow, BatchedSamplesGiveTheSameWindowAsOneByOne) {
    // The thresholds steer the path: 0.0 rejects each temperature, so the result is picked from
    // rejected attempts, while -5.0 accepts the first, since even the least likely scripted choice
    // has a log probability near -1.9 at temperature 1. Best of one covers a batch with a single
    // row.
    const struct {
        const char* what;
        std::vector<double> temperatures;
        int best_of;
        double log_prob_threshold;
    } cases[] = {
        {"every temperature falls back", {0.4, 1.0}, 5, 0.0},
        {"the first sampled temperature is kept", {0.5, 1.0}, 5, -5.0},
        {"best of one", {0.7}, 1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeResult results[2];
        // Both runs use the same seed and a fresh backend, so batch_samples is the only
        // difference. The flag doubles as the index: false fills results[0] and true results[1].
        for (bool batch : {true, false}) {
            DecodeSettings s = scripted_settings(c.temperatures);
            s.best_of = c.best_of;
            s.log_prob_threshold = c.log_prob_threshold;
            s.seed = 9;
            s.batch_samples = batch;
            testing::ScriptedBackend backend(letters_or_end());
            auto w = backend.begin_window(std::vector<float>(80 * 3000, 0.f).data());
            results[batch] = decode_window(backend, *w, s, testing::small_decode, 1200);
        }
        expect_same(results[true], results[false]);
        EXPECT_GT(results[true].temperature, 0.0);
    }
}

}  // namespace
}  // namespace rozodid::whisper
