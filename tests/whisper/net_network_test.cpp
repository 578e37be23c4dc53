// The transformer against a plain reference written with naive loops in double
// precision over the same stored weights; int8 against float32.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "speech/whisper/attention.h"
#include "speech/whisper/cross_kv_int8.h"
#include "speech/whisper/int8_gemm.h"
#include "speech/whisper/int8_panels.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/network.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/vector_math.h"
#include "whisper/model_writer.h"

using namespace rozodid::whisper;
namespace wt = ::rozodid::whisper::testing;

namespace {

using Mat = std::vector<double>;  // row-major

// The reference: textbook Whisper, one loop per formula.
class Reference {
public:
    // Takes its dimensions from the shapes in the file and counts layers by probing names until
    // one is missing, so it does not depend on what the network under test worked out. The width
    // must be a multiple of the head count.
    explicit Reference(const ModelBin& m) : m_(m) {
        d = int(m.get("encoder/conv1/weight").shape[0]);
        mels = int(m.get("encoder/conv1/weight").shape[1]);
        H = int(m.scalar_int("encoder/num_heads", 0));
        hd = d / H;
        A = int(m.get("encoder/position_encodings/encodings").shape[0]);
        V = int(m.get("decoder/embeddings/weight").shape[0]);
        while (m.find("encoder/layer_" + std::to_string(enc_layers) + "/ffn/linear_0/weight")) ++enc_layers;
        while (m.find("decoder/layer_" + std::to_string(dec_layers) + "/ffn/linear_0/weight")) ++dec_layers;
    }

    // Returns a stored weight in double precision. Int8 rows are divided by their scales, so the
    // reference starts from the rounded weights and not from the values they were made from;
    // otherwise the rounding would show up as an error of the network.
    Mat w(const std::string& name) const {
        const Variable& v = m_.get(name);
        std::vector<float> f = to_float(v);
        if (v.dtype == DType::int8) {
            const auto s = to_float(m_.get(name + "_scale"));
            const std::size_t cols = f.size() / s.size();
            for (std::size_t i = 0; i < f.size(); ++i) f[i] /= s[i / cols];
        }
        return Mat(f.begin(), f.end());
    }

    // Computes y = x W^T + b with W stored as [out x in]. Both widths are derived from sizes: 3
    // rows of 64 columns and a weight of 64 * 192 elements give in = 64 and out = 192. x must
    // therefore hold exactly the given number of rows.
    Mat linear(const Mat& x, int rows, const std::string& p, bool bias = true) const {
        const Mat W = w(p + "/weight");
        const int in = int(x.size()) / rows, out = int(W.size()) / in;
        const Mat b = bias ? w(p + "/bias") : Mat(std::size_t(out), 0.0);
        Mat y(std::size_t(rows) * std::size_t(out));
        for (int r = 0; r < rows; ++r)
            for (int o = 0; o < out; ++o) {
                double s = b[std::size_t(o)];
                for (int i = 0; i < in; ++i) s += x[std::size_t(r * in + i)] * W[std::size_t(o * in + i)];
                y[std::size_t(r * out + o)] = s;
            }
        return y;
    }

    // Layer normalisation over each row of d values. The variance is divided by d, not d - 1, and
    // the 1e-5 sits inside the root; both have to agree with the network, or the error would grow
    // through the layers.
    Mat norm(const Mat& x, const std::string& p) const {
        const Mat g = w(p + "/gamma"), b = w(p + "/beta");
        Mat y(x.size());
        for (std::size_t r = 0; r < x.size() / std::size_t(d); ++r) {
            double mean = 0, var = 0;
            for (int i = 0; i < d; ++i) mean += x[r * std::size_t(d) + std::size_t(i)];
            mean /= d;
            for (int i = 0; i < d; ++i) var += std::pow(x[r * std::size_t(d) + std::size_t(i)] - mean, 2);
            var /= d;
            for (int i = 0; i < d; ++i)
                y[r * std::size_t(d) + std::size_t(i)] =
                    (x[r * std::size_t(d) + std::size_t(i)] - mean) / std::sqrt(var + 1e-5) * g[std::size_t(i)] + b[std::size_t(i)];
        }
        return y;
    }

    // The exact form with erf, not the tanh approximation, whose deviation would exceed the
    // tolerances used here.
    static double gelu(double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }

    // Multi-head attention; q rows attend to kv rows j <= causal_from + i (or all when causal_from < 0).
    // scores: when given, the scaled pre-softmax scores of every head, [H][nq x nk].
    Mat attend(const Mat& q, int nq, int ldq, const Mat& k, const Mat& v, int nk, int ldk, int causal_from,
               std::vector<Mat>* scores = nullptr) const {
        // ldq and ldk are row strides, which lets queries, keys and values be read out of one wide
        // matrix. Head h uses the hd columns from h * hd on, and its results go to the same
        // columns of the output.
        Mat out(std::size_t(nq) * std::size_t(d));
        if (scores) scores->assign(std::size_t(H), Mat(std::size_t(nq) * std::size_t(nk)));
        for (int h = 0; h < H; ++h)
            for (int i = 0; i < nq; ++i) {
                // With causal_from 0, row i sees rows 0 to i, so row 2 attends to 3 rows. A
                // negative value opens all nk rows. Score entries beyond the limit keep their
                // initial 0.
                const int upto = causal_from < 0 ? nk : causal_from + i + 1;
                std::vector<double> s(static_cast<std::size_t>(upto));
                double top = -1e300;
                for (int j = 0; j < upto; ++j) {
                    double dot = 0;
                    for (int c = 0; c < hd; ++c)
                        dot += q[std::size_t(i * ldq + h * hd + c)] * k[std::size_t(j * ldk + h * hd + c)];
                    s[std::size_t(j)] = dot / std::sqrt(double(hd));
                    if (scores) (*scores)[std::size_t(h)][std::size_t(i * nk + j)] = s[std::size_t(j)];
                    // The largest score is subtracted before exponentiating, so the exponentials
                    // are at most 1 and cannot overflow. The factor cancels out in the division by
                    // the sum.
                    top = std::max(top, s[std::size_t(j)]);
                }
                double sum = 0;
                // Replaces each score by its exponential while summing. The copies for the caller
                // were stored before this, so they remain pre-softmax.
                for (auto& x : s) sum += (x = std::exp(x - top));
                for (int c = 0; c < hd; ++c) {
                    double acc = 0;
                    for (int j = 0; j < upto; ++j) acc += s[std::size_t(j)] / sum * v[std::size_t(j * ldk + h * hd + c)];
                    out[std::size_t(i * d + h * hd + c)] = acc;
                }
            }
        return out;
    }

    // A convolution of width 3 with one frame of padding on each side, followed by GELU. It reads
    // [channels x time] and writes [time x channels], so a second convolution needs its input
    // transposed first.
    Mat conv(const Mat& x, int in_ch, int frames, int stride, const std::string& p, int& out_frames) const {
        const Mat W = w(p + "/weight"), b = w(p + "/bias");
        out_frames = frames / stride;
        Mat y(std::size_t(out_frames) * std::size_t(d));  // [time x channels]
        for (int t = 0; t < out_frames; ++t)
            for (int c = 0; c < d; ++c) {
                double s = b[std::size_t(c)];
                for (int i = 0; i < in_ch; ++i)
                    for (int k = 0; k < 3; ++k) {
                        // With stride 2 and t = 0 the sources are frames -1, 0 and 1. Frames
                        // outside the input count as zero and are skipped.
                        const int src = stride * t + k - 1;
                        if (src >= 0 && src < frames) s += W[std::size_t((c * in_ch + i) * 3 + k)] * x[std::size_t(i * frames + src)];
                    }
                y[std::size_t(t * d + c)] = gelu(s);
            }
        return y;
    }

    // Works on exactly 2 * A mel frames, since the second convolution has stride 2 and must leave
    // one row per position: 24 positions take 48 frames.
    Mat encode(const std::vector<float>& mel) const {
        const int T = 2 * A;
        int f1 = 0, f2 = 0;
        const Mat h1 = conv(Mat(mel.begin(), mel.end()), mels, T, 1, "encoder/conv1", f1);
        Mat h1t(std::size_t(d) * std::size_t(f1));  // back to [channels x time]
        for (int t = 0; t < f1; ++t)
            for (int c = 0; c < d; ++c) h1t[std::size_t(c * f1 + t)] = h1[std::size_t(t * d + c)];
        Mat x = conv(h1t, d, f1, 2, "encoder/conv2", f2);
        const Mat pos = w("encoder/position_encodings/encodings");
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += pos[i];
        for (int l = 0; l < enc_layers; ++l) {
            const std::string p = "encoder/layer_" + std::to_string(l);
            // One projection yields query, key and value side by side, 3 * d columns per row.
            // Starting d or 2 * d values into the matrix and keeping the stride 3 * d selects the
            // keys or the values.
            const Mat qkv = linear(norm(x, p + "/self_attention/layer_norm"), A, p + "/self_attention/linear_0");
            const Mat ctx = attend(qkv, A, 3 * d, Mat(qkv.begin() + d, qkv.end()), Mat(qkv.begin() + 2 * d, qkv.end()),
                                   A, 3 * d, -1);
            const Mat o = linear(ctx, A, p + "/self_attention/linear_1");
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += o[i];
            Mat f = linear(norm(x, p + "/ffn/layer_norm"), A, p + "/ffn/linear_0");
            for (auto& v : f) v = gelu(v);
            const Mat o2 = linear(f, A, p + "/ffn/linear_1");
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += o2[i];
        }
        return norm(x, "encoder/layer_norm");
    }

    // Full teacher-forced pass; scores[layer][head] = [n x A] pre-softmax cross scores.
    Mat decode(const Mat& enc, const std::vector<int>& tokens, std::vector<std::vector<Mat>>* scores = nullptr) const {
        // The whole sequence is computed at once with positions counted from 0 and no cache. It is
        // what incremental feeding has to reproduce row by row.
        const int n = int(tokens.size());
        const Mat emb = w("decoder/embeddings/weight"), pos = w("decoder/position_encodings/encodings");
        Mat x(std::size_t(n) * std::size_t(d));
        for (int t = 0; t < n; ++t)
            for (int i = 0; i < d; ++i)
                x[std::size_t(t * d + i)] = emb[std::size_t(tokens[std::size_t(t)] * d + i)] + pos[std::size_t(t * d + i)];
        if (scores) scores->resize(std::size_t(dec_layers));
        for (int l = 0; l < dec_layers; ++l) {
            const std::string p = "decoder/layer_" + std::to_string(l);
            const Mat qkv = linear(norm(x, p + "/self_attention/layer_norm"), n, p + "/self_attention/linear_0");
            const Mat ctx = attend(qkv, n, 3 * d, Mat(qkv.begin() + d, qkv.end()), Mat(qkv.begin() + 2 * d, qkv.end()),
                                   n, 3 * d, 0);
            const Mat o = linear(ctx, n, p + "/self_attention/linear_1");
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += o[i];
            const Mat q = linear(norm(x, p + "/attention/layer_norm"), n, p + "/attention/linear_0");
            // Cross-attention takes its keys and values from the encoder output, 2 * d columns per
            // row. They do not depend on the tokens, so only the query changes from step to step.
            const Mat kv = linear(enc, A, p + "/attention/linear_1");
            const Mat c2 = attend(q, n, d, kv, Mat(kv.begin() + d, kv.end()), A, 2 * d, -1,
                                  scores ? &(*scores)[std::size_t(l)] : nullptr);
            const Mat o2 = linear(c2, n, p + "/attention/linear_2");
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += o2[i];
            Mat f = linear(norm(x, p + "/ffn/layer_norm"), n, p + "/ffn/linear_0");
            for (auto& v : f) v = gelu(v);
            const Mat o3 = linear(f, n, p + "/ffn/linear_1");
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += o3[i];
        }
        // The projection has no bias, and its weight is looked up by its own name. The file
        // resolves that name to the embedding matrix, so the result has one column per token of
        // the vocabulary.
        return linear(norm(x, "decoder/layer_norm"), n, "decoder/projection", false);
    }

    // Set once in the constructor. A is the number of encoder positions, V the number of embedding
    // rows, and hd the columns per head. The two layer counts start at 0 because the probing loops
    // count up from there.
    int d = 0, mels = 0, H = 0, hd = 0, A = 0, V = 0, enc_layers = 0, dec_layers = 0;

private:
    // A reference, not a copy: the parsed model has to outlive this object.
    const ModelBin& m_;
};

// The window of these models is 48 mel frames, twice audio_ctx, and a sequence ends at 12 tokens;
// the tests below rely on both. The alignment heads are out of order on purpose, so that results
// sorted by layer or head would be noticed.
wt::TestModelSpec tiny_model(wt::Storage storage) {
    wt::TestModelSpec s;
    s.d_model = 64;
    s.n_heads = 2;
    s.encoder_layers = 2;
    s.decoder_layers = 2;
    s.audio_ctx = 24;
    s.text_ctx = 12;
    s.storage = storage;
    s.alignment_heads = {{1, 1}, {0, 0}, {1, 0}};
    return s;
}

// A fixed seed gives the same input in every run, which the comparisons between separately
// computed results need.
std::vector<float> random_mel(int mels, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.5f);
    std::vector<float> m(std::size_t(mels) * std::size_t(frames));
    for (auto& x : m) x = u(rng);
    return m;
}

// Largest absolute difference between the first n values of a and the values of b from offset_b
// on. Zero for n means all of a. The offset lets the few rows of one feed be held against their
// place in the logits of a full pass.
template <class A, class B>
double max_diff(const A& a, const B& b, std::size_t offset_b = 0, std::size_t n = 0) {
    if (n == 0) n = a.size();
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(double(a[i]) - double(b[offset_b + i])));
    return worst;
}

// Serves as the measure for relative tolerances, and as proof that an output is not close to zero
// throughout, where a small difference would mean little.
double max_abs(const std::vector<float>& v) {
    double m = 0;
    for (float x : v) m = std::max(m, double(std::fabs(x)));
    return m;
}

}  // namespace

// Computes in float32 for each storage type, so stored int8 is widened first. Thread counts vary
// along with it, since the way work is split must not affect the result beyond the tolerance.
TEST(WhisperNetwork, MatchesTheReference) {
    const struct {
        const char* name;
        wt::Storage storage;
        int threads;
    } cases[] = {
        {"float32 storage, 1 thread", wt::Storage::float32, 1},
        {"float16 storage, 3 threads", wt::Storage::float16, 3},
        {"int8 storage computed in float32", wt::Storage::int8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = wt::make_test_model(tiny_model(c.storage));
        ModelOptions o;
        o.compute_type = "float32";
        o.cpu_threads = c.threads;
        const auto model = load_model(files, "t", o);
        const WhisperNetwork& net = *model->network;
        // The files are parsed a second time for the reference, which keeps it independent of the
        // loaded network. mf has to stay alive as long as ref, which refers to it.
        const auto mf = ModelFiles::from_map(files, "t");
        const Reference ref(mf.model);
        const auto mel = random_mel(80, 48, 11);

        auto state = net.begin_window(mel.data());
        const Mat enc = ref.encode(mel);
        const auto& got_enc = WhisperNetwork::encoder_output(*state);
        ASSERT_EQ(got_enc.size(), enc.size());
        EXPECT_LE(max_diff(enc, got_enc), 1e-4) << "encoder";
        EXPECT_GT(max_abs(got_enc), 0.5);

        const SpecialTokens& sp = model->special;
        // Seven tokens fit into the text context of 12. They mix special tokens, a timestamp and
        // ordinary ids from distant parts of the embedding table.
        const std::vector<int> all = {sp.sot, sp.language("ja"), sp.transcribe, sp.timestamp_begin, 300, 4000, 17};
        std::vector<std::vector<Mat>> scores;
        const Mat logits = ref.decode(enc, all, &scores);
        const std::size_t V = std::size_t(net.vocab_size());

        // The prompt in one call, then one token, then two: each row as in the full pass.
        const auto l0 = net.feed(*state, {all[0], all[1], all[2]});
        // Feeding three tokens returns three rows of V logits, which are rows 0 to 2 of the full
        // pass.
        EXPECT_LE(max_diff(l0, logits, 0, 3 * V), 1e-4) << "prompt";
        // Taken after the prompt and before the next steps. Both states then write their own token
        // at position 3, so a cache shared between them would mix up the two continuations.
        auto fork = net.clone(*state);
        const auto l1 = net.feed(*state, {all[3]});
        EXPECT_LE(max_diff(l1, logits, 3 * V, V), 1e-4) << "step";
        const auto l2 = net.feed(*state, {all[4], all[5]});
        // Four tokens came before, so these two rows start at 4 * V. This also checks that several
        // tokens fed on top of a filled cache see each other in causal order.
        EXPECT_LE(max_diff(l2, logits, 4 * V, 2 * V), 1e-4) << "two steps";
        EXPECT_GT(max_abs(l2), 1.0);

        // The fork continues from the prompt, unaffected by the steps above.
        std::vector<int> other = {all[0], all[1], all[2], 999};
        const Mat other_logits = ref.decode(enc, other);
        const auto lf = net.feed(*fork, {999});
        EXPECT_LE(max_diff(lf, other_logits, 3 * V, V), 1e-4) << "fork";

        // Alignment: all logits and the scaled pre-softmax scores of the chosen heads.
        const auto al = net.align(*state, all);
        // align receives the full sequence although the state has already consumed six tokens, and
        // must compute it from the start. There is one score row per token with 24 entries, one
        // per encoder position.
        EXPECT_EQ(al.frames, 24);
        EXPECT_LE(max_diff(al.logits, logits), 1e-4) << "align logits";
        ASSERT_EQ(al.head_scores.size(), 3u);
        // The same order as in tiny_model: scores[k] belongs to the k-th configured head, with the
        // layer first and the head second.
        const std::pair<int, int> heads[] = {{1, 1}, {0, 0}, {1, 0}};
        for (std::size_t k = 0; k < 3; ++k) {
            const Mat& want = scores[std::size_t(heads[k].first)][std::size_t(heads[k].second)];
            ASSERT_EQ(al.head_scores[k].size(), want.size());
            EXPECT_LE(max_diff(want, al.head_scores[k]), 1e-4) << "head " << k;
        }
    }
}

TEST(WhisperNetwork, Int8IsCloseToFloat32) {
    // Stated tolerance: int8 weights and activations per row keep the encoder
    // output within 5% of its largest value, the logits within 5% of theirs,
    // and the best token of every step the same. Heads of 64 columns (every
    // published model's) keep the cross-attention keys and values as int8 rows
    // where the processor has AVX-512, narrower ones as halves.
    for (int heads : {2, 1}) {
        SCOPED_TRACE(std::to_string(64 / heads) + " columns per head");
        wt::TestModelSpec shape = tiny_model(wt::Storage::float16);
        // With 64 columns in total, two heads have 32 each and one head has 64, so both ways of
        // keeping the cross-attention keys and values are reached where the processor offers them.
        shape.n_heads = heads;
        // Replaces the heads of tiny_model, because {1, 1} does not exist when there is just one
        // head per layer.
        shape.alignment_heads = {{1, 0}};
        const auto files = wt::make_test_model(shape);
        ModelOptions f, q;
        f.compute_type = "float32";
        q.compute_type = "int8";
        f.cpu_threads = q.cpu_threads = 2;
        const auto mf = load_model(files, "t", f), mq = load_model(files, "t", q);
        EXPECT_EQ(mq->network->compute_type(), "int8");
        const auto mel = random_mel(80, 48, 5);
        auto sf = mf->network->begin_window(mel.data());
        auto sq = mq->network->begin_window(mel.data());
        const auto& ef = WhisperNetwork::encoder_output(*sf);
        const auto& eq = WhisperNetwork::encoder_output(*sq);
        EXPECT_LE(max_diff(ef, eq), 0.05 * max_abs(ef));
        const SpecialTokens& sp = mf->special;
        const std::size_t V = std::size_t(mf->network->vocab_size());
        // A prompt (many rows at once), then single steps (the loops of a decoding step).
        const std::vector<std::vector<int>> feeds = {{sp.sot, sp.language("ja"), sp.transcribe, 500, 600, 700}, {800}, {900}};
        // Both states are fed in step, 6 + 1 + 1 = 8 tokens, so differences in the caches carry
        // over into later steps and are measured there as well.
        for (const auto& tokens : feeds) {
            SCOPED_TRACE("feeding " + std::to_string(tokens.size()) + " tokens");
            const auto lf = mf->network->feed(*sf, tokens);
            const auto lq = mq->network->feed(*sq, tokens);
            EXPECT_LE(max_diff(lf, lq), 0.05 * max_abs(lf));
            for (std::size_t r = 0; r < tokens.size(); ++r) {
                // Gives the position within the whole vector, row offset included. That is enough
                // here, because both sides look at the same row r.
                auto best = [&](const std::vector<float>& l) {
                    return std::max_element(l.begin() + long(r * V), l.begin() + long((r + 1) * V)) - l.begin();
                };
                EXPECT_EQ(best(lf), best(lq)) << "row " << r;
            }
        }
    }
}

TEST(WhisperNetwork, Int8ProductIsExactOnQuantizedValues) {
    // The two bits of pick run through the four combinations of kernel switches: 0 is neither, 1
    // own kernels, 2 the few-rows kernel, 3 both.
    for (int pick = 0; pick < 4; ++pick) {
        const bool own = pick & 1, few = pick & 2;
        use_own_int8_kernels(own);
        use_few_rows_int8_kernel(few);
        SCOPED_TRACE(std::string(int8_kernel_name()) + (few ? ", few-rows kernel" : ""));
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        ThreadPool pool(3);
        const struct {
            // m input rows, n weight rows and a depth of k. Multiples of 16 and 64 stand next to
            // odd sizes and ones, so both full vectors and remainders occur, and few rows as well
            // as many.
            int m, n, k;
        } shapes[] = {{1, 1, 1},    {1, 70, 64},   {3, 5, 130},   {5, 33, 384}, {2, 300, 768},
                      {7, 47, 1000}, {16, 35, 64},  {6, 20, 640}, {17, 40, 70}, {64, 96, 200}, {300, 20, 64}};
        for (const auto& s : shapes) {
            SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n) + "x" + std::to_string(s.k));
            std::vector<float> x(std::size_t(s.m * s.k)), w(std::size_t(s.n * s.k)), b(std::size_t(s.n));
            for (auto* v : {&x, &w, &b})
                for (auto& e : *v) e = u(rng);
            // The weights are quantized once per matrix with one scale per row. The inputs stay in
            // float and are quantized inside int8_gemm, so the reference below has to repeat both
            // steps.
            const QuantizedMatrix qw = quantize_rows(w.data(), s.n, s.k);
            std::vector<float> y(std::size_t(s.m * s.n));
            int8_gemm(x.data(), s.m, qw, b.data(), y.data(), s.n, pool);
            // Accumulating onto a residual gives the residual plus the same product.
            std::vector<float> residual(y.size()), sum(y.size());
            for (auto& e : residual) e = u(rng);
            sum = residual;
            // The last two flags are GELU off and accumulation on. The bias is part of the
            // product, so it must be added once and not again for the residual.
            int8_gemm(x.data(), s.m, qw, b.data(), sum.data(), s.n, pool, false, true);
            for (std::size_t i = 0; i < y.size(); ++i)
                ASSERT_NEAR(sum[i], residual[i] + y[i], 1e-5 * (std::fabs(y[i]) + 1)) << "accumulated " << i;
            double worst = 0;
            for (int i = 0; i < s.m; ++i) {
                float amax = 0;
                for (int p = 0; p < s.k; ++p) amax = std::max(amax, std::fabs(x[std::size_t(i * s.k + p)]));
                // Each input row is scaled so that its largest magnitude becomes 127. With a
                // largest value of 2 the factor is 63.5, and 0.5 becomes 31.75, rounded to 32.
                const double sa = 127.0 / amax;
                for (int j = 0; j < s.n; ++j) {
                    float wmax = 0;
                    for (int p = 0; p < s.k; ++p) wmax = std::max(wmax, std::fabs(w[std::size_t(j * s.k + p)]));
                    const double sw = 127.0 / wmax;
                    // The sum of integer products has no rounding error: a term is at most 127 *
                    // 127 = 16129, and even 1000 of them stay near 16 million. Only the scaling
                    // afterwards can differ from the kernel, which is why the bound can be as
                    // tight as 1e-5.
                    long long acc = 0;
                    for (int p = 0; p < s.k; ++p)
                        acc += std::lround(x[std::size_t(i * s.k + p)] * float(sa)) * std::lround(w[std::size_t(j * s.k + p)] * float(sw));
                    const double want = double(acc) / (sa * sw) + b[std::size_t(j)];
                    // The error is relative for large results and absolute near zero, where a
                    // purely relative measure would blow up.
                    worst = std::max(worst, std::fabs(want - y[std::size_t(i * s.n + j)]) / (std::fabs(want) + 1));
                }
            }
            EXPECT_LE(worst, 1e-5);
        }
    }
    // The switches are global to the process, so the settings that other tests run with are put
    // back.
    use_own_int8_kernels(false);
    use_few_rows_int8_kernel(true);
}

TEST(WhisperNetwork, PackedWeightsGiveTheSameProducts) {
    if (!has_panel_kernel()) GTEST_SKIP() << "no AVX-512 VNNI here";
    // The sums are exact in every kernel, so packing changes no bit: plain,
    // accumulated, stacked with another matrix, and handed out in runs. GELU,
    // taken in the kernel, stays within the accuracy of vector_math's gelu
    // (2e-7, so 4e-7 between the two).
    // Shapes cut tiles (12 rows) and panels (32 columns) short, and some give
    // several blocks of each.
    use_own_int8_kernels(true);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    ThreadPool pool(3);
    const struct {
        int m, n, k;
    } shapes[] = {{1, 1, 1}, {5, 33, 130}, {12, 32, 64}, {13, 70, 200}, {100, 300, 64}, {250, 97, 768}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n) + "x" + std::to_string(s.k));
        // The bias vector has n + 7 entries: the first n belong to the first matrix and the other
        // 7 to the second, in the order in which the two are stacked later.
        std::vector<float> x(std::size_t(s.m * s.k)), w(std::size_t(s.n * s.k)), w2(std::size_t(7 * s.k)),
            b(std::size_t(s.n + 7)), residual(std::size_t(s.m * s.n));
        for (auto* v : {&x, &w, &w2, &b, &residual})
            for (auto& e : *v) e = u(rng);
        const QuantizedMatrix plain = quantize_rows(w.data(), s.n, s.k), other = quantize_rows(w2.data(), 7, s.k);
        QuantizedMatrix packed = plain;
        // Packing moves the weights into panels and empties the plain rows, so the product below
        // cannot fall back to the unpacked form.
        pack_panels(packed);
        ASSERT_TRUE(packed.q.empty());
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(mode == 0 ? "plain" : mode == 1 ? "gelu" : "accumulated");
            // Both outputs start from the residual. Accumulation needs it, and the other two modes
            // have to overwrite it completely; since the kernels run on equal starting contents,
            // the residual itself can cause no difference.
            std::vector<float> want = residual, got = residual;
            int8_gemm(x.data(), s.m, plain, b.data(), want.data(), s.n, pool, mode == 1, mode == 2);
            int8_gemm(x.data(), s.m, packed, b.data(), got.data(), s.n, pool, mode == 1, mode == 2);
            if (mode != 1) {
                ASSERT_EQ(got, want);
            }
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 4e-7 * std::max(1.0f, std::fabs(want[i]))) << i;
        }
        // Stacked with a second matrix of 7 rows: both products side by side, every value delivered once.
        std::vector<float> want(std::size_t(s.m * s.n)), want2(std::size_t(s.m * 7));
        int8_gemm(x.data(), s.m, plain, b.data(), want.data(), s.n, pool);
        // The second matrix takes its bias from behind the first one's, as it does in the stacked
        // product.
        int8_gemm(x.data(), s.m, other, b.data() + s.n, want2.data(), 7, pool);
        const QuantizedMatrix stacked = stack_panels({&plain, &other});
        ASSERT_EQ(stacked.rows, s.n + 7);
        const int N = s.n + 7;
        std::vector<int> seen(std::size_t(s.m * N), 0);
        // NaN equals nothing, not even itself, so an element that is never delivered cannot pass
        // the comparison below.
        std::vector<float> got(std::size_t(s.m * N), std::nanf(""));
        // The callback receives runs of finished values, with the row, the first column, and a
        // pointer to count values. Runs start at multiples of 32, the panel width, so the seam
        // between the two matrices may fall inside a run.
        panel_gemm_rows(x.data(), s.m, stacked, b.data(), pool, [&](int row, int col, const float* v, int count) {
            ASSERT_EQ(col % 32, 0);
            for (int j = 0; j < count; ++j) {
                ++seen[std::size_t(row * N + col + j)];
                got[std::size_t(row * N + col + j)] = v[j];
            }
        });
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < N; ++j) {
                ASSERT_EQ(seen[std::size_t(i * N + j)], 1) << i << ", " << j;
                // Columns below n come from the first matrix and the rest from the second: with n
                // = 33, column 35 is column 2 of want2.
                const float e = j < s.n ? want[std::size_t(i * s.n + j)] : want2[std::size_t(i * 7 + j - s.n)];
                ASSERT_EQ(got[std::size_t(i * N + j)], e) << i << ", " << j;
            }
    }
    use_own_int8_kernels(false);
}

TEST(WhisperNetwork, RefusesInputOutsideTheModel) {
    const auto files = wt::make_test_model(tiny_model(wt::Storage::float16));
    ModelOptions o;
    o.compute_type = "float32";
    o.cpu_threads = 1;
    const auto model = load_model(files, "t", o);
    const auto mel = random_mel(80, 48, 1);
    auto state = model->network->begin_window(mel.data());
    EXPECT_THROW(model->network->feed(*state, std::vector<int>(13, 5)), std::length_error);
    // The vocabulary holds 51865 tokens, so this is the first id past its end. The line before
    // asks for 13 tokens, one more than the text context.
    EXPECT_THROW(model->network->feed(*state, {51865}), std::out_of_range);
    EXPECT_THROW(model->network->feed(*state, {-1}), std::out_of_range);
    // A refused call leaves the state usable.
    EXPECT_EQ(model->network->feed(*state, std::vector<int>(12, 5)).size(), 12u * 51865);
    // The accepted call before this one used all 12 positions. That was possible only because the
    // three refused calls had taken none, and now not even one more token fits.
    EXPECT_THROW(model->network->feed(*state, {5}), std::length_error);
}

TEST(WhisperNetwork, FastSoftmaxAndGeluStayAccurate) {
    std::vector<float> x;
    // Covers the curved part of GELU in steps of 0.01. The two values added afterwards lie far
    // out, where the result is practically 0 or x itself.
    for (float v = -12.0f; v <= 12.0f; v += 0.01f) x.push_back(v);
    x.push_back(-200.0f);
    x.push_back(40.0f);
    std::vector<float> g = x;
    gelu(g.data(), int(g.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double want = 0.5 * double(x[i]) * (1 + std::erf(double(x[i]) / std::sqrt(2.0)));
        // The bound is absolute up to |x| = 1 and grows with |x| beyond that: 2e-7 near zero, 8e-6
        // at 40.
        ASSERT_NEAR(g[i], want, 2e-7 * std::max(1.0, std::fabs(double(x[i])))) << x[i];
    }
    // Lengths on both sides of 8 meet the remainder of a vector loop, and 1500 is the number of
    // encoder positions in a full window.
    for (int n : {1, 7, 8, 9, 1500}) {
        std::vector<float> s(x.begin(), x.begin() + n);
        // For n = 1 this value is itself the maximum, so the result must be exactly the one
        // probability there is, 1.
        s[0] = -80.0f;  // far below the maximum: must come out as a tiny positive number, not garbage
        std::vector<float> v = s;
        softmax(v.data(), n);
        double top = -1e300, sum = 0;
        for (float e : s) top = std::max(top, double(e));
        for (float e : s) sum += std::exp(double(e) - top);
        for (int i = 0; i < n; ++i) {
            const double want = std::exp(double(s[std::size_t(i)]) - top) / sum;
            // The bound is mostly relative, so small probabilities have to be accurate too and
            // cannot hide behind the large ones.
            ASSERT_NEAR(v[std::size_t(i)], want, 1e-6 * want + 1e-30) << n << " " << i;
        }
    }
}

TEST(WhisperNetwork, TwoCallersShareOneNetwork) {
    // A retiring worker and its successor may run windows on one model at once.
    const auto files = wt::make_test_model(tiny_model(wt::Storage::float16));
    for (const char* compute : {"float32", "int8"}) {
        SCOPED_TRACE(compute);
        ModelOptions o;
        o.compute_type = compute;
        o.cpu_threads = 3;
        const auto model = load_model(files, "t", o);
        const WhisperNetwork& net = *model->network;
        const SpecialTokens& sp = model->special;
        // One caller's complete use of the model: a window, a prompt, four steps and an alignment.
        // What changes is kept in the caller's own state, while the network is used through a
        // const reference. The outputs are joined so that a single comparison covers them.
        auto run = [&](unsigned seed) {
            const auto mel = random_mel(80, 48, seed);
            auto st = net.begin_window(mel.data());
            std::vector<float> out = net.feed(*st, {sp.sot, sp.language("ja"), sp.transcribe});
            for (int t : {400, 401, 402, 403}) {
                const auto l = net.feed(*st, {t});
                out.insert(out.end(), l.begin(), l.end());
            }
            const auto al = net.align(*st, {sp.sot, 7, 8});
            out.insert(out.end(), al.head_scores[0].begin(), al.head_scores[0].end());
            return out;
        };
        // The results of undisturbed runs come first and serve as the expected values for the
        // concurrent rounds.
        const auto alone_a = run(1), alone_b = run(2);
        for (int round = 0; round < 3; ++round) {
            std::vector<float> a, b;
            std::thread ta([&] { a = run(1); }), tb([&] { b = run(2); });
            ta.join();
            tb.join();
            // Compared bit for bit, without a tolerance. The outcome must depend neither on the
            // other caller nor on how the pool hands out the work.
            EXPECT_EQ(a, alone_a);
            EXPECT_EQ(b, alone_b);
        }
    }
}

TEST(WhisperNetwork, Bf16AttentionMatchesDoublePrecision) {
    if (!has_bf16_attention()) GTEST_SKIP() << "no AVX512-BF16 here";
    // Stated tolerance: scores in float, probabilities and values rounded to
    // bf16 (8 significant bits), sums in float. With sharp rows (top score
    // above 2.5) each output stays within 1% of the values' range.
    const struct {
        // A full window of 1500 rows, two small cases, and a single row. The heads have 64, 32, 48
        // and 16 columns, in that order.
        int n, d, heads;
    } shapes[] = {{1500, 128, 2}, {24, 64, 2}, {37, 48, 1}, {1, 16, 1}};
    ThreadPool pool(3);
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s.n) + " rows, " + std::to_string(s.heads) + " heads of " +
                     std::to_string(s.d / s.heads));
        std::mt19937 rng(std::uint32_t(s.n));
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> qkv(std::size_t(s.n) * 3 * std::size_t(s.d));
        // The first d columns of each row of 3 * d are the queries. Making them four times larger
        // than keys and values spreads the scores, so the softmax favours few rows and errors do
        // not average out.
        for (std::size_t i = 0; i < qkv.size(); ++i) qkv[i] = u(rng) * (i % std::size_t(3 * s.d) < std::size_t(s.d) ? 4.0f : 1.0f);
        const int hd = s.d / s.heads;
        const float scale = 1.0f / std::sqrt(float(hd));
        // The filler lies far outside the value range of -1 to 1, so a cell left unwritten would
        // break the 1% bound at once.
        std::vector<float> got(std::size_t(s.n) * std::size_t(s.d), -99.0f);
        self_attention_bf16(qkv.data(), s.n, s.d, s.heads, scale, got.data(), pool);
        double worst = 0, spread = 0;
        for (int h = 0; h < s.heads; ++h)
            for (int i = 0; i < s.n; ++i) {
                std::vector<double> p(std::size_t(s.n));
                double top = -1e300, sum = 0;
                for (int j = 0; j < s.n; ++j) {
                    double dot = 0;
                    for (int c = 0; c < hd; ++c)
                        dot += double(qkv[std::size_t(i * 3 * s.d + h * hd + c)]) *
                               double(qkv[std::size_t(j * 3 * s.d + s.d + h * hd + c)]);
                    p[std::size_t(j)] = dot * scale;
                    top = std::max(top, p[std::size_t(j)]);
                }
                spread = std::max(spread, top);
                // Exponentiates in place relative to the top score and sums in the same pass; the
                // division by the sum follows where the values are weighted.
                for (auto& e : p) sum += (e = std::exp(e - top));
                for (int c = 0; c < hd; ++c) {
                    double want = 0;
                    // The values start at column 2 * d of each row, behind queries and keys.
                    for (int j = 0; j < s.n; ++j)
                        want += p[std::size_t(j)] / sum * double(qkv[std::size_t(j * 3 * s.d + 2 * s.d + h * hd + c)]);
                    worst = std::max(worst, std::fabs(want - double(got[std::size_t(i * s.d + h * hd + c)])));
                }
            }
        EXPECT_LE(worst, 0.01);
        // A single row always gets the weight 1, whatever its score, so its sharpness says
        // nothing.
        if (s.n > 1) {
            EXPECT_GT(spread, 2.5);  // the rows are sharp, not flat averages
        }
    }
}

TEST(WhisperNetwork, HalvesRoundToNearestEven) {
    // Every finite half, in order, as the reference.
    std::vector<std::pair<float, unsigned short>> all;
    for (unsigned b = 0; b < 65536; ++b) {
        const unsigned short h = static_cast<unsigned short>(b);
        float f;
        half_to_float(&h, &f, 1);
        // Infinities and NaNs are left out, and so is negative zero: it compares equal to positive
        // zero and would give one value two patterns.
        if (std::isfinite(f) && !(f == 0 && (b & 0x8000u))) all.emplace_back(f, h);
    }
    // Sorting by value is needed for the binary search, because the patterns of negative halves
    // run in the opposite direction.
    std::sort(all.begin(), all.end());
    const auto nearest = [&](float x) {
        // Finds the first half that is not below x; the pattern 0 in the search key makes an exact
        // match count as found. The nearest half is then this one or its predecessor.
        auto hi = std::lower_bound(all.begin(), all.end(), std::make_pair(x, (unsigned short)0));
        if (hi == all.end()) return all.back().second;
        if (hi == all.begin()) return hi->second;
        const auto lo = hi - 1;
        // Both distances are taken in double, where they are exact for the values used here, so a
        // tie is recognised as a tie.
        const double dl = double(x) - double(lo->first), dh = double(hi->first) - double(x);
        if (dl < dh) return lo->second;
        if (dh < dl) return hi->second;
        // On a tie the pattern with lowest bit 0 wins. 1.00048828125 lies midway between 0x3C00
        // (1) and 0x3C01 (1.0009765625) and must give 0x3C00.
        return (lo->second & 1u) ? hi->second : lo->second;
    };
    std::vector<float> x;
    std::mt19937 rng(9);
    // Exponents are drawn evenly rather than values, so small magnitudes are as frequent as large
    // ones. Below 2^-14 the halves are subnormal, and below 2^-25 they round to zero; 2^15.9 stays
    // under the largest half.
    std::uniform_real_distribution<float> expo(-26.0f, 15.9f);
    for (int i = 0; i < 20000; ++i) x.push_back((i % 2 ? -1.0f : 1.0f) * std::exp2(expo(rng)));
    for (std::size_t i = 0; i + 1 < all.size(); i += 97)  // exact midpoints: ties
        x.push_back(float((double(all[i].first) + double(all[i + 1].first)) / 2));
    // Cut to a multiple of eight so that the five values added next form the tail.
    x.resize(x.size() / 8 * 8);
    // A tail past the last group of eight: a normal tie, a subnormal tie, the
    // largest half, a subnormal and something that rounds to zero.
    for (float v : {1.00048828125f, 2.5f * std::exp2(-24.0f), 65504.0f, 3e-6f, 1e-9f})
        x.push_back(v);
    std::vector<unsigned short> got(x.size());
    float_to_half(x.data(), got.data(), long(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Rounding is symmetric around zero, so the magnitude is looked up and the sign bit set
        // afterwards.
        const unsigned short want = x[i] < 0 ? static_cast<unsigned short>(nearest(-x[i]) | 0x8000u) : nearest(x[i]);
        if (x[i] < 0 && (want & 0x7FFFu) == 0) continue;  // -0 or +0 both fine
        ASSERT_EQ(got[i], want) << "x = " << x[i] << " at " << i;
    }
}

TEST(WhisperNetwork, AttentionRowsOverInt8MatchFloats) {
    // The cross-attention loops over int8 rows, and their widening to floats,
    // against plain loops over the same values.
    __builtin_cpu_init();
    // The kernels are called directly below, without a choice by processor, so each instruction
    // set has to be checked first; otherwise the test would die on an illegal instruction.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        GTEST_SKIP() << "no AVX-512 here";
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {1, 15, 16, 33, 1500}) {
        SCOPED_TRACE(std::to_string(n) + " rows");
        std::vector<float> rows(static_cast<std::size_t>(n) * 64), q(64), p(static_cast<std::size_t>(n)), inv(static_cast<std::size_t>(n));
        for (auto* v : {&rows, &q, &p})
            for (auto& e : *v) e = u(rng);
        std::vector<signed char> k(rows.size());
        for (int j = 0; j < n; ++j) {
            for (int c = 0; c < 64; ++c) rows[std::size_t(j * 64 + c)] *= float(j % 7 + 1);  // rows of different ranges
            // quantize_int8 returns the factor that was applied to the row, and its reciprocal
            // turns the integers back into floats. Because the ranges of the rows differ by up to
            // seven times, using another row's factor would show.
            inv[std::size_t(j)] = 1.0f / quantize_int8(rows.data() + j * 64, 64, k.data() + j * 64);
        }
        // One element more than needed, filled with a marker, reveals a write past the end.
        std::vector<float> got(static_cast<std::size_t>(n) + 1, -9.0f), out(65, -9.0f);
        kernels::dot_rows_int8(q.data(), k.data(), inv.data(), n, 0.5f, got.data());
        kernels::weighted_rows_int8(p.data(), k.data(), inv.data(), n, out.data());
        for (int j = 0; j < n; ++j) {
            double want = 0;
            for (int c = 0; c < 64; ++c) want += double(q[std::size_t(c)]) * k[std::size_t(j * 64 + c)] * inv[std::size_t(j)];
            // The reference uses the quantized integers too, so quantization error plays no part
            // and the bound covers float rounding alone. It grows with the range of the row and
            // its 64 terms.
            ASSERT_NEAR(got[std::size_t(j)], 0.5 * want, 1e-5 * (j % 7 + 1) * 64) << "dot " << j;
        }
        EXPECT_EQ(got[std::size_t(n)], -9.0f) << "wrote past the rows";
        for (int c = 0; c < 64; ++c) {
            double want = 0;
            for (int j = 0; j < n; ++j) want += double(p[std::size_t(j)]) * k[std::size_t(j * 64 + c)] * inv[std::size_t(j)];
            // Here the sum runs over the rows, so the bound grows with n, with 7 as the largest
            // range factor.
            ASSERT_NEAR(out[std::size_t(c)], want, 1e-6 * 7 * n + 1e-5) << "weighted " << c;
        }
        EXPECT_EQ(out[64], -9.0f) << "wrote past the row";
        std::vector<float> wide(rows.size() + 1, -9.0f);
        kernels::widen_rows_int8(k.data(), inv.data(), n, wide.data());
        // Each widened value is a single multiplication, so it must match exactly.
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(wide[i], float(k[i]) * inv[i / 64]) << "widened " << i;
        EXPECT_EQ(wide[rows.size()], -9.0f) << "widened past the rows";
    }
}

TEST(WhisperNetwork, AttentionRowsOverHalvesMatchFloats) {
    // The cross-attention loops over halves against the float loops over the same values widened.
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Lengths that are multiples of 16, that leave 4 or 8 columns over, and one shorter than 8.
    for (int len : {64, 32, 20, 72, 7}) {
        SCOPED_TRACE("row length " + std::to_string(len));
        // Rows lie ld apart, three columns more than are used, so a loop that took len for the
        // stride would read the wrong rows from the second one on.
        const int n = 37, ld = len + 3;
        std::vector<float> rows(static_cast<std::size_t>(n * ld)), q(static_cast<std::size_t>(len)),
            p(static_cast<std::size_t>(n));
        for (auto* v : {&rows, &q, &p})
            for (auto& e : *v) e = u(rng);
        std::vector<unsigned short> halves(rows.size());
        // Rounds the rows to halves and widens them back over the originals. Both sides then work
        // on identical values, and what remains is the rounding of sums done in a different order.
        float_to_half(rows.data(), halves.data(), long(rows.size()));
        half_to_float(halves.data(), rows.data(), long(rows.size()));
        std::vector<float> want(static_cast<std::size_t>(n)), got(static_cast<std::size_t>(n)),
            wout(static_cast<std::size_t>(len)), gout(static_cast<std::size_t>(len), -9.0f);
        dot_rows(q.data(), rows.data(), ld, n, len, 0.5f, want.data());
        dot_rows_half(q.data(), halves.data(), ld, n, len, 0.5f, got.data());
        for (int j = 0; j < n; ++j) ASSERT_NEAR(got[std::size_t(j)], want[std::size_t(j)], 1e-5) << "dot " << j;
        weighted_rows(p.data(), rows.data(), ld, n, len, wout.data());
        // The output starts at -9 and has to be overwritten; adding onto it would leave every
        // column off by 9.
        weighted_rows_half(p.data(), halves.data(), ld, n, len, gout.data());
        for (int c = 0; c < len; ++c) ASSERT_NEAR(gout[std::size_t(c)], wout[std::size_t(c)], 1e-5) << "weighted " << c;
    }
}
