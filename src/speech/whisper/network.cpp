// The encoder and decoder passes.
#include "speech/whisper/network.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "speech/whisper/attention.h"
#include "speech/whisper/cross_kv_int8.h"
#include "speech/whisper/int8_panels.h"
#include "speech/whisper/layers.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/uninitialized.h"

namespace rozodid::whisper {

namespace {

// One decoder layer's cross-attention keys [H x A x hd], then values [H x A x hd]:
// in float, or as IEEE halves for the int8 compute type (the precision the
// published weights have; every step reads them all, so half the bytes is
// close to half the time of the cross-attention).
// Where the processor has AVX-512 and heads have 64 columns, int8 instead of
// halves: a row of one head (one frame) per scale, in q [2 x H x A x hd] and
// inv [2 x H x A] (value = q * inv).
struct CrossKV {
    // Plain float storage, filled for the float32 compute type. Once a window is ready, its layers
    // hold either f, or h, or the pair q and inv. The readers pick the format by testing which
    // vector has elements, so a format that is no longer wanted must be emptied and not just
    // ignored.
    std::vector<float> f;
    UninitVector<unsigned short> h;  // every element written when made
    UninitVector<signed char> q;
    UninitVector<float> inv;
    bool half() const { return !h.empty(); }
    bool int8() const { return !q.empty(); }
    // Head `head` of part 0 (keys) or 1 (values) in float: the stored rows, or
    // widened into `tmp`.
    const float* widened(int part, int head, int H, std::size_t n, std::vector<float>& tmp) const {
        // n is the size of one head's block, A x hd, and the blocks run through all key heads
        // before the first value head. With H = 20, A = 1500 and hd = 64, n is 96000, and the
        // values of head 2 start at (20 + 2) * 96000 = 2112000.
        const std::size_t at = (std::size_t(part) * std::size_t(H) + std::size_t(head)) * n;
        // Float rows are returned in place and leave tmp untouched. In the other formats the
        // result points into tmp, so it holds only until tmp is filled again.
        if (!half() && !int8()) return f.data() + at;
        tmp.resize(n);
        if (half()) {
            half_to_float(h.data() + at, tmp.data(), long(n));
        } else {
            // There is one scale per row of 64 columns, so dividing the element offset by 64 gives
            // the scale's index: 2112000 / 64 = 33000, which is row 0 of block 22 when A is 1500.
            // This division is why int8 is only chosen for heads of 64 columns.
            kernels::widen_rows_int8(q.data() + at, inv.data() + at / 64, int(n / 64), tmp.data());
        }
        return tmp.data();
    }
};

// All four AVX-512 subsets must be present and the head must have 64 columns. In other cases, and
// on other architectures, the int8 compute type keeps its cross-attention rows as halves.
bool int8_cross_kv_here(int head_dim) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return head_dim == 64 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    (void)head_dim;
    return false;
#endif
}

// Copying a State shares the encoder output and the cross-attention rows, which are const behind
// shared pointers, but duplicates the self-attention caches. Copies can therefore go on with
// different tokens without touching each other.
struct State : WindowState {
    std::shared_ptr<const std::vector<float>> encoder;                  // [A x d]
    std::shared_ptr<const std::vector<CrossKV>> cross_kv;               // per layer
    // The vectors grow on demand in run_decoder, and the row at position p starts at p * d. The
    // heads lie side by side within a row, unlike CrossKV, where each head's rows are together.
    std::vector<std::vector<float>> keys, values;                       // per layer [length x d]
    // The number of positions already decoded, and so the position the next token takes. It moves
    // forward only after a pass has gone through all layers.
    int length = 0;
};

// The cast goes through a pointer so that a foreign state gives null and a clear message instead
// of std::bad_cast.
const State& as_state(const WindowState& s) {
    const auto* st = dynamic_cast<const State*>(&s);
    if (!st) throw std::invalid_argument("window state of another backend");
    return *st;
}

void add_into(float* x, const float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

}  // namespace

WhisperNetwork::WhisperNetwork(const ModelBin& model, const std::vector<std::pair<int, int>>& alignment_heads,
                               const std::string& compute_type, int threads)
    : compute_type_(compute_type) {
    // The dimensions come first because loading the weights and checking the alignment heads both
    // depend on them. The compute type is checked before the weights are loaded, so a wrong name
    // fails early.
    dims_ = read_dims(model);
    if (compute_type != "int8" && compute_type != "float32")
        throw std::invalid_argument("compute type " + compute_type + " (int8 or float32)");
    w_ = std::make_unique<NetworkWeights>(load_weights(model, dims_, compute_type == "int8"));
    // run_decoder compares these pairs with its loop indices, so a pair outside the model would
    // simply never match and its score matrix would stay empty. Rejecting it here turns that into
    // an error at load time.
    for (auto [layer, head] : alignment_heads)
        if (layer < 0 || layer >= dims_.decoder_layers || head < 0 || head >= dims_.n_heads)
            throw ModelError("config.json: alignment head [" + std::to_string(layer) + ", " + std::to_string(head) +
                             "] is outside the model (" + std::to_string(dims_.decoder_layers) + " layers of " +
                             std::to_string(dims_.n_heads) + " heads)");
    alignment_heads_ = alignment_heads;
    // With 32 decoder layers of 20 heads this gives layers 16 to 31, 320 pairs in all. An odd
    // count rounds down, so 3 layers give layers 1 and 2.
    if (alignment_heads_.empty())  // no list: every head of the upper half of the layers
        for (int l = dims_.decoder_layers / 2; l < dims_.decoder_layers; ++l)
            for (int h = 0; h < dims_.n_heads; ++h) alignment_heads_.emplace_back(l, h);
    pool_ = std::make_unique<ThreadPool>(threads);
    // int8 weights already round far more than bf16 does: its attention products
    // cost the output nothing measurable. float32 keeps float attention.
    const int hd = dims_.head_dim();
    bf16_attention_ = compute_type == "int8" && hd % 16 == 0 && hd <= 64 && has_bf16_attention();
    half_cross_kv_ = compute_type == "int8";
    // half_cross_kv_ stays true alongside this flag. begin_window tests for int8 first, and its
    // joined product still makes halves as a step on the way to int8.
    int8_cross_kv_ = half_cross_kv_ && int8_cross_kv_here(hd);
}

// Defined here, where NetworkWeights and ThreadPool are complete types, as destroying the
// unique_ptr members requires.
WhisperNetwork::~WhisperNetwork() = default;

int WhisperNetwork::threads() const { return pool_->size(); }

namespace {

// Adds the time since the last mark to one stage of a profile (when there is one).
class StageClock {
public:
    explicit StageClock(EncoderProfile* p) : p_(p), t_(std::chrono::steady_clock::now()) {}
    // The stage is a pointer to a member, so one function serves all the fields. Each mark also
    // starts the next interval, which means work without a mark of its own is counted in the stage
    // marked after it.
    void mark(double EncoderProfile::*stage) {
        if (!p_) return;
        const auto now = std::chrono::steady_clock::now();
        p_->*stage += std::chrono::duration<double>(now - t_).count();
        t_ = now;
    }

private:
    EncoderProfile* p_;
    std::chrono::steady_clock::time_point t_;
};
}  // namespace

namespace {

// A convolution as its float product y = GELU(cols W^T + b), cut into tiles of
// rows x columns: split by columns alone, every piece's sgemm packed all of
// cols (14 MB for the second convolution) again.
void conv_product(const Linear& conv, const float* cols, int rows, float* y, ThreadPool& pool) {
    constexpr int RB = 256, CB = 192;
    const int n = conv.out, k = conv.in;
    // Both counts round up. For 1500 rows and 1280 columns there are 6 x 7 = 42 tiles; the last
    // row block has 220 rows and the last column block 128 columns.
    const int row_blocks = (rows + RB - 1) / RB, col_blocks = (n + CB - 1) / CB;
    pool.parallel_for(std::size_t(row_blocks) * std::size_t(col_blocks), [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t) {
            // Tiles are numbered along the columns first. With 7 column blocks, tile 9 is row
            // block 1 and column block 2, so it starts at row 256, column 384. Tiles never overlap
            // in y, so the tasks need no locking.
            const int r0 = int(t / std::size_t(col_blocks)) * RB, rb = std::min(RB, rows - r0);
            const int c0 = int(t % std::size_t(col_blocks)) * CB, cb = std::min(CB, n - c0);
            float* out = y + std::size_t(r0) * std::size_t(n) + std::size_t(c0);
            // conv.w holds one row of k weights per output column, so a column block of the result
            // is a run of rows of W. A beta of zero means y is never read, which lets the caller
            // pass uninitialized memory.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rb, cb, k, 1.0f, cols + std::size_t(r0) * std::size_t(k),
                        k, conv.w.data() + std::size_t(c0) * std::size_t(k), k, 0.0f, out, n);
            // Bias and GELU run on the tile just computed. A tile holds complete sums over k, so
            // nothing is added to it later and the nonlinearity can be applied at once.
            for (int r = 0; r < rb; ++r) {
                float* row = out + std::size_t(r) * std::size_t(n);
                if (!conv.b.empty())
                    for (int c = 0; c < cb; ++c) row[c] += conv.b[std::size_t(c0 + c)];
                gelu(row, cb);
            }
        }
    });
}

}  // namespace

std::vector<float> WhisperNetwork::encode(const float* mel, EncoderProfile* profile) const {
    // The input has T = 2 * A frames, which the stride of the second convolution halves to A. mel
    // is stored by channel: the value of channel i at frame t is mel[i * T + t].
    const int M = dims_.n_mels, d = dims_.d_model, A = dims_.audio_ctx, T = 2 * A;
    const int H = dims_.n_heads, hd = dims_.head_dim();
    ThreadPool& pool = *pool_;
    StageClock clock(profile);
    using P = EncoderProfile;

    // conv1 (kernel 3, padding 1) as a product over rows [mel(t-1), mel(t), mel(t+1)] per channel.
    UninitVector<float> cols(std::size_t(T) * std::size_t(M) * 3);
    pool.parallel_for(std::size_t(T), [&](std::size_t b, std::size_t e) {
        for (std::size_t t = b; t < e; ++t)
            for (int i = 0; i < M; ++i)
                for (int k = 0; k < 3; ++k) {
                    // The index is signed because frame 0 has its left neighbour at -1. Frames
                    // outside 0..T-1 count as zeros, which is the padding of one on each side.
                    const long long src = (long long)t + k - 1;
                    cols[(t * std::size_t(M) + std::size_t(i)) * 3 + std::size_t(k)] =
                        src >= 0 && src < T ? mel[std::size_t(i) * std::size_t(T) + std::size_t(src)] : 0.0f;
                }
    });
    UninitVector<float> h1(std::size_t(T) * std::size_t(d));
    conv_product(w_->conv1, cols.data(), T, h1.data(), pool);
    // conv2: stride 2.
    cols = UninitVector<float>(std::size_t(A) * std::size_t(d) * 3);
    pool.parallel_for(std::size_t(A), [&](std::size_t b, std::size_t e) {
        for (std::size_t t = b; t < e; ++t)
            for (int k = 0; k < 3; ++k) {
                // Output frame t is centred on input frame 2t. Frame 0 reads -1, 0 and 1, so its
                // first tap is padding; the last frame, A - 1, reads T - 3 to T - 1 and stays
                // inside the input.
                const long long src = 2 * (long long)t + k - 1;
                if (src < 0 || src >= T) {
                    for (int i = 0; i < d; ++i) cols[(t * std::size_t(d) + std::size_t(i)) * 3 + std::size_t(k)] = 0.0f;
                    continue;
                }
                const float* row = h1.data() + std::size_t(src) * std::size_t(d);
                for (int i = 0; i < d; ++i) cols[(t * std::size_t(d) + std::size_t(i)) * 3 + std::size_t(k)] = row[i];
            }
    });
    // Swapping with an empty vector gives the memory back now, whereas clear() would keep it
    // allocated for the rest of the pass.
    UninitVector<float>().swap(h1);
    std::vector<float> x(std::size_t(A) * std::size_t(d));
    conv_product(w_->conv2, cols.data(), A, x.data(), pool);
    UninitVector<float>().swap(cols);
    clock.mark(&P::convolutions);
    // The range counts single floats, not frames. The addition is elementwise, so it may be split
    // at any index.
    pool.parallel_for(x.size(), [&](std::size_t b, std::size_t e) { add_into(x.data() + b, w_->enc_pos.data() + b, e - b); },
                      std::size_t(d));
    clock.mark(&P::residual);

    // Scratch memory shared by all layers and left uninitialized, as each product writes its whole
    // output before anything reads it. A row of qkv is the query, key and value of one frame one
    // after another, 3 * d floats.
    UninitVector<float> h(x.size()), qkv(std::size_t(A) * 3 * std::size_t(d)), ctx(x.size()),
        ffn(std::size_t(A) * 4 * std::size_t(d));
    const float scale = 1.0f / std::sqrt(float(hd));
    constexpr int ROWS = 128;  // query rows per attention task
    // Rounded up: 1500 frames make 12 blocks, the last with 1500 - 1408 = 92 query rows.
    const int blocks = (A + ROWS - 1) / ROWS;
    // Packed int8 weights take the layer norms with their input's quantization.
    const auto normed_product = [&](const Norm& norm, const Linear& lin, float* out, bool gelu_after) {
        // On this path the norm is computed inside the product and h is not used. There is no
        // separate norms mark either, so that time is counted in the qkv or fc1 stage.
        if (lin.quantized() && !lin.q.panels.empty()) {
            const RowNorm rn{norm.gamma.data(), norm.beta.data()};
            panel_gemm(x.data(), A, lin.q, lin.b.empty() ? nullptr : lin.b.data(), out, lin.out, pool, gelu_after,
                       false, &rn);
            return;
        }
        pool.parallel_for(std::size_t(A), [&](std::size_t b, std::size_t e) {
            norm.apply(x.data() + b * std::size_t(d), int(e - b), d, h.data() + b * std::size_t(d));
        });
        clock.mark(&P::norms);
        lin.apply(h.data(), A, out, pool, gelu_after);
    };
    // x carries the residual stream. Each half of a layer reads a normalized copy of it and adds
    // its result back, so x must not change between the norm and the matching add_to.
    for (const EncoderLayer& L : w_->encoder) {
        normed_product(L.attn_norm, L.qkv, qkv.data(), false);
        clock.mark(&P::qkv);
        if (bf16_attention_) {
            self_attention_bf16(qkv.data(), A, d, H, scale, ctx.data(), pool);
        } else pool.parallel_for(std::size_t(H) * std::size_t(blocks), [&](std::size_t b, std::size_t e) {
            thread_local std::vector<float> s;
            // The buffer stays with the thread and is reused over tasks and layers. It is sized
            // for a full block, and a shorter last block uses just its first nr rows.
            s.resize(std::size_t(ROWS) * std::size_t(A));
            for (std::size_t task = b; task < e; ++task) {
                // A task is one head and one block of query rows. With 12 blocks, task 29 is head
                // 2 and rows 640 to 767. It writes only that head's columns of those rows in ctx,
                // so tasks do not collide.
                const int head = int(task) / blocks, r0 = (int(task) % blocks) * ROWS, nr = std::min(ROWS, A - r0);
                const float* q = qkv.data() + std::size_t(r0) * 3 * std::size_t(d) + std::size_t(head * hd);
                // Keys and values start at frame 0 for every block of queries, since each frame
                // attends to the whole window without a causal mask. The row stride of 3 * d in
                // the products steps over the other parts and heads.
                const float* k = qkv.data() + std::size_t(d) + std::size_t(head * hd);
                const float* v = qkv.data() + 2 * std::size_t(d) + std::size_t(head * hd);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, nr, A, hd, scale, q, 3 * d, k, 3 * d, 0.0f,
                            s.data(), A);
                for (int r = 0; r < nr; ++r) softmax(s.data() + std::size_t(r) * std::size_t(A), A);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, nr, hd, A, 1.0f, s.data(), A, v, 3 * d, 0.0f,
                            ctx.data() + std::size_t(r0) * std::size_t(d) + std::size_t(head * hd), d);
            }
        });
        clock.mark(&P::attention);
        L.attn_out.add_to(ctx.data(), A, x.data(), pool);  // the residual added in the product's last pass
        clock.mark(&P::attn_out);
        normed_product(L.ffn_norm, L.fc1, ffn.data(), true);
        clock.mark(&P::fc1);
        L.fc2.add_to(ffn.data(), A, x.data(), pool);
        clock.mark(&P::fc2);
    }
    // The final norm runs in place: input and output are the same rows of x.
    pool.parallel_for(std::size_t(A), [&](std::size_t b, std::size_t e) {
        w_->enc_norm.apply(x.data() + b * std::size_t(d), int(e - b), d, x.data() + b * std::size_t(d));
    });
    clock.mark(&P::norms);
    return x;
}

std::unique_ptr<WindowState> WhisperNetwork::begin_window(const float* mel) const {
    auto s = std::make_unique<State>();
    auto enc = std::make_shared<std::vector<float>>(encode(mel));
    const int A = dims_.audio_ctx, d = dims_.d_model;
    auto kv = std::make_shared<std::vector<CrossKV>>();
    const int H = dims_.n_heads, hd = dims_.head_dim();
    if (!w_->cross_kv_all.empty()) {
        // Every layer's keys and values in one product, each run of results
        // stored straight into its head's rows as halves.
        kv->resize(w_->decoder.size());
        // 2 * d columns per frame are the same count as 2 x H x hd, so the buffer can be laid out
        // as CrossKV expects. It has to be full size before the product starts, because the
        // callback writes through pointers into it.
        for (CrossKV& layer : *kv) layer.h.resize(std::size_t(A) * 2 * std::size_t(d));
        const int per_layer = 2 * d;
        panel_gemm_rows(enc->data(), A, w_->cross_kv_all, w_->cross_kv_bias.data(), *pool_,
                        [&](int row, int col, const float* v, int count) {
                            while (count > 0) {
                                // The joined product has 2 * d columns per layer. With d = 1280
                                // and heads of 64 columns, column 3904 is in layer 1 at 1344
                                // within it, which is part 1 (values), head 1, column 0.
                                const int l = col / per_layer, within = col % per_layer;
                                const int part = within / d, head = (within % d) / hd, c = within % hd;
                                // A run may cross from one head into the next, whose row lies A
                                // rows further on in the buffer. It is therefore cut at the head's
                                // border, and the loop goes on with the remainder.
                                const int len = std::min(count, hd - c);
                                unsigned short* out = (*kv)[std::size_t(l)].h.data() +
                                                      ((std::size_t(part) * std::size_t(H) + std::size_t(head)) *
                                                           std::size_t(A) + std::size_t(row)) * std::size_t(hd) +
                                                      std::size_t(c);
                                float_to_half(v, out, len);
                                v += len, col += len, count -= len;
                            }
                        });
        if (int8_cross_kv_) {
            // A head's row (one frame) is quantized whole, and the product hands
            // it out in runs of 32 columns: from the halves, once they are all made.
            const std::size_t n = std::size_t(A) * std::size_t(hd), rows = 2 * std::size_t(H) * std::size_t(A);
            for (CrossKV& layer : *kv) {
                layer.q.resize(2 * std::size_t(H) * n);
                layer.inv.resize(rows);
            }
            const std::size_t layers = kv->size();
            // One task per layer, part and head. With H = 20, task 45 is layer 1 and block 5, the
            // keys of head 5. Each task writes its own rows of q and inv.
            pool_->parallel_for(layers * 2 * std::size_t(H), [&](std::size_t b, std::size_t e) {
                std::vector<float> row(static_cast<std::size_t>(hd));
                for (std::size_t t = b; t < e; ++t) {
                    CrossKV& layer = (*kv)[t / (2 * std::size_t(H))];
                    const std::size_t ph = t % (2 * std::size_t(H));
                    for (std::size_t j = 0; j < std::size_t(A); ++j) {
                        const std::size_t at = ph * n + j * std::size_t(hd);
                        half_to_float(layer.h.data() + at, row.data(), long(hd));
                        // quantize_int8 returns the factor that was applied to the row. Its
                        // reciprocal is stored, so that readers multiply to get the value back.
                        layer.inv[ph * std::size_t(A) + j] = 1.0f / quantize_int8(row.data(), hd, layer.q.data() + at);
                    }
                }
            });
            // Besides giving back the memory, this makes half() false. widened() asks for halves
            // before int8, so int8 is what it reads only once h is empty.
            for (CrossKV& layer : *kv) UninitVector<unsigned short>().swap(layer.h);
        }
        s->encoder = std::move(enc);
        s->cross_kv = std::move(kv);
        s->keys.resize(w_->decoder.size());
        s->values.resize(w_->decoder.size());
        return s;
    }
    // One frame's keys followed by its values, 2 * d floats per row. The buffer is reused for each
    // layer, so a layer's rows must be copied out before the next product overwrites them.
    std::vector<float> m(std::size_t(A) * 2 * std::size_t(d));
    for (const DecoderLayer& L : w_->decoder) {
        L.cross_kv.apply(enc->data(), A, m.data(), *pool_);
        if (int8_cross_kv_) {
            // Each head's rows together, as for halves below, quantized row by row.
            CrossKV layer;
            const std::size_t n = std::size_t(A) * std::size_t(hd);
            layer.q.resize(2 * std::size_t(H) * n);
            layer.inv.resize(2 * std::size_t(H) * std::size_t(A));
            pool_->parallel_for(2 * std::size_t(H), [&](std::size_t b, std::size_t e) {
                for (std::size_t ph = b; ph < e; ++ph) {
                    const std::size_t part = ph / std::size_t(H), h = ph % std::size_t(H);
                    for (std::size_t j = 0; j < std::size_t(A); ++j) {
                        // The product puts the heads of one frame side by side, so this steps 2 *
                        // d floats per frame, then to the part, then to the head. The destination
                        // keeps all frames of one head together.
                        const float* row = m.data() + j * 2 * std::size_t(d) + part * std::size_t(d) + h * std::size_t(hd);
                        const float sc = quantize_int8(row, hd, layer.q.data() + ph * n + j * std::size_t(hd));
                        layer.inv[ph * std::size_t(A) + j] = 1.0f / sc;
                    }
                }
            });
            kv->push_back(std::move(layer));
            continue;
        }
        // Each step reads every head's keys and values whole: keep each head's rows together.
        std::vector<float> heads(m.size());
        // Regroups the product from frame order to head order: the source moves 2 * d floats
        // between frames of a head, the destination only hd. The 4 in the copied size is the bytes
        // of a float.
        for (int part = 0; part < 2; ++part)
            for (int h = 0; h < H; ++h)
                for (int j = 0; j < A; ++j)
                    std::memcpy(heads.data() + ((std::size_t(part) * H + std::size_t(h)) * A + std::size_t(j)) * std::size_t(hd),
                                m.data() + std::size_t(j) * 2 * std::size_t(d) + std::size_t(part) * std::size_t(d) + std::size_t(h) * std::size_t(hd),
                                std::size_t(hd) * 4);
        CrossKV layer;
        if (half_cross_kv_) {
            layer.h.resize(heads.size());
            float_to_half(heads.data(), layer.h.data(), long(heads.size()));
        } else {
            layer.f = std::move(heads);
        }
        kv->push_back(std::move(layer));
    }
    // From here on the encoder output and cross-attention rows are only read. The caches get one
    // empty vector per layer and length stays 0, so the first token fed takes position 0.
    s->encoder = std::move(enc);
    s->cross_kv = std::move(kv);
    s->keys.resize(w_->decoder.size());
    s->values.resize(w_->decoder.size());
    return s;
}

// The reference points into the vector the state shares, so it is valid while that state or a
// clone of it is alive.
const std::vector<float>& WhisperNetwork::encoder_output(const WindowState& state) { return *as_state(state).encoder; }

std::unique_ptr<WindowState> WhisperNetwork::clone(const WindowState& state) const {
    return std::make_unique<State>(as_state(state));
}

namespace {

// One input row of a decoder pass: the state it extends and its position there.
struct Row {
    // Not owned; the state must outlive the pass. For an alignment pass it is a local of the
    // caller.
    State* state;
    int position;
};

// The decoder over one token per row; fills each row's cache. Rows of one state
// are consecutive positions (a prompt, an alignment pass); rows of distinct
// states are the samples of one step. record: when given (one state only), one
// [T x A] matrix per alignment head.
std::vector<float> run_decoder(const NetworkWeights& w, const NetworkDims& dims, ThreadPool& pool,
                               const std::vector<Row>& rows, const std::vector<int>& tokens, bool one_state,
                               const std::vector<std::pair<int, int>>* heads = nullptr,
                               std::vector<std::vector<float>>* record = nullptr) {
    const int T = int(tokens.size()), d = dims.d_model, A = dims.audio_ctx, H = dims.n_heads, hd = dims.head_dim();
    // With no tokens the caches and the length stay as they are, and any recorded matrices stay
    // empty.
    if (T == 0) return {};
    // Lengths and token ids are both checked before a cache is touched, so a rejected call leaves
    // its states unchanged. If text_ctx is 448, position 447 is the last one allowed and position
    // 448 throws.
    for (const Row& r : rows)
        if (r.position + 1 > dims.text_ctx)
            throw std::length_error("decoder input of " + std::to_string(r.position + 1) + " tokens exceeds " +
                                    std::to_string(dims.text_ctx));
    for (int t : tokens)
        if (t < 0 || t >= dims.vocab) throw std::out_of_range("token id " + std::to_string(t) + " outside the vocabulary");
    const std::size_t n = std::size_t(T) * std::size_t(d);
    std::vector<float> x(n), h(n), ctx(n), qkv(3 * n), q(n), ffn(4 * n);
    QuantizedRows act;
    for (int t = 0; t < T; ++t) {
        float* row = x.data() + std::size_t(t) * std::size_t(d);
        w.embed_row(tokens[std::size_t(t)], row);
        // The position is the row's absolute one in its state, not its index in this call, so a
        // step continues where the cached tokens ended.
        add_into(row, w.dec_pos.data() + std::size_t(rows[std::size_t(t)].position) * std::size_t(d), std::size_t(d));
    }
    const float scale = 1.0f / std::sqrt(float(hd));
    for (std::size_t l = 0; l < w.decoder.size(); ++l) {
        const DecoderLayer& L = w.decoder[l];
        // A step feeds one token per state: plain loops spare sgemm its packing of K and V,
        // and give each row the same sums whatever else is in the batch.
        const bool few = !one_state || T <= 4;
        // There, with int8 weights, each head's task also computes the head's
        // columns of the product before it (the same values): one parallel call
        // instead of two, twice per layer.
        const bool fuse = few && L.qkv.quantized() && L.cross_q.quantized();

        // Causal self-attention over each row's cache and the new tokens.
        L.self_norm.apply(x.data(), T, d, h.data());
        // All caches are grown here, before the parallel part, because resizing inside it could
        // move memory other tasks are using. Growing keeps the earlier rows. Position 3 with d =
        // 1280 needs 4 * 1280 = 5120 floats.
        for (int t = 0; t < T; ++t) {
            const Row& r = rows[std::size_t(t)];
            const std::size_t need = std::size_t(r.position + 1) * std::size_t(d);
            if (r.state->keys[l].size() < need) r.state->keys[l].resize(need), r.state->values[l].resize(need);
        }
        // Must run for a head before self_head does, since each token also attends to itself and,
        // in a prompt, to the new tokens before it.
        const auto cache_head = [&](std::size_t head) {  // the new rows' keys and values of one head
            for (int t = 0; t < T; ++t) {
                const Row& r = rows[std::size_t(t)];
                const std::size_t at = std::size_t(r.position) * std::size_t(d) + head * std::size_t(hd);
                const float* src = qkv.data() + std::size_t(t) * 3 * std::size_t(d) + head * std::size_t(hd);
                std::memcpy(r.state->keys[l].data() + at, src + d, std::size_t(hd) * 4);
                std::memcpy(r.state->values[l].data() + at, src + 2 * d, std::size_t(hd) * 4);
            }
        };
        const auto self_head = [&](std::size_t head, std::vector<float>& p) {
            for (int t = 0; t < T; ++t) {
                const Row& r = rows[std::size_t(t)];
                const float* qt = qkv.data() + std::size_t(t) * 3 * std::size_t(d) + head * std::size_t(hd);
                // This bound is the causal mask. The keys of later prompt tokens may already be in
                // the cache, but the token at position p reads only rows 0 to p.
                const int upto = r.position + 1;
                p.resize(std::size_t(upto));
                dot_rows(qt, r.state->keys[l].data() + head * std::size_t(hd), d, upto, hd, scale, p.data());
                softmax(p.data(), upto);
                weighted_rows(p.data(), r.state->values[l].data() + head * std::size_t(hd), d, upto, hd,
                              ctx.data() + std::size_t(t) * std::size_t(d) + head * std::size_t(hd));
            }
        };
        if (fuse) {
            quantize_activations(h.data(), T, d, act);
            const float* bias = L.qkv.b.empty() ? nullptr : L.qkv.b.data();
            pool.parallel_for(std::size_t(H), [&](std::size_t hb, std::size_t he) {
                std::vector<float> p;
                for (std::size_t head = hb; head < he; ++head) {
                    for (int part = 0; part < 3; ++part) {
                        // The head's columns in the query, key and value part in turn. For head 2
                        // of 64 columns with d = 1280 these are 128, 1408 and 2688 onwards.
                        // Caching and attention read nothing but these columns, so a task need not
                        // wait for other heads.
                        const int c0 = part * d + int(head) * hd;
                        int8_gemm_columns(act, L.qkv.q, c0, c0 + hd, bias, qkv.data(), 3 * d);
                    }
                    cache_head(head);
                    self_head(head, p);
                }
            });
        } else {
            L.qkv.apply(h.data(), T, qkv.data(), pool);
            for (int head = 0; head < H; ++head) cache_head(std::size_t(head));
            pool.parallel_for(std::size_t(H), [&](std::size_t hb, std::size_t he) {
                std::vector<float> p;
                for (std::size_t head = hb; head < he; ++head) self_head(head, p);
            });
        }
        L.self_out.add_to(ctx.data(), T, x.data(), pool);

        // Cross-attention over each row's encoder output.
        L.cross_norm.apply(x.data(), T, d, h.data());
        // act is overwritten with the input of the cross-attention query. The quantized
        // self-attention input is no longer needed, as that parallel call has finished.
        if (fuse) quantize_activations(h.data(), T, d, act);
        else L.cross_q.apply(h.data(), T, q.data(), pool);
        const std::size_t head_size = std::size_t(A) * std::size_t(hd);
        pool.parallel_for(std::size_t(H), [&](std::size_t hb, std::size_t he) {
            // wide holds one widened head at a time. The keys are used up by the score product
            // before the values replace them in the same buffer.
            thread_local std::vector<float> sc, wide;
            sc.resize(std::size_t(T) * std::size_t(A));
            for (std::size_t head = hb; head < he; ++head) {
                if (fuse)
                    int8_gemm_columns(act, L.cross_q.q, int(head) * hd, int(head + 1) * hd,
                                      L.cross_q.b.empty() ? nullptr : L.cross_q.b.data(), q.data(), d);
                if (few)
                    for (int t = 0; t < T; ++t) {
                        // Looked up per row, because the states of one step may belong to
                        // different windows. The sgemm branches can take the rows of rows[0] for
                        // all tokens, since few is false only when there is one state.
                        const CrossKV& kv = (*rows[std::size_t(t)].state->cross_kv)[l];
                        const float* qt = q.data() + std::size_t(t) * std::size_t(d) + head * std::size_t(hd);
                        float* st = sc.data() + std::size_t(t) * std::size_t(A);
                        if (kv.int8())
                            kernels::dot_rows_int8(qt, kv.q.data() + head * head_size, kv.inv.data() + head * std::size_t(A),
                                                   A, scale, st);
                        else if (kv.half()) dot_rows_half(qt, kv.h.data() + head * head_size, hd, A, hd, scale, st);
                        else dot_rows(qt, kv.f.data() + head * head_size, hd, A, hd, scale, st);
                    }
                else
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, A, hd, scale,
                                q.data() + head * std::size_t(hd), d,
                                (*rows[0].state->cross_kv)[l].widened(0, int(head), H, head_size, wide), hd,
                                0.0f, sc.data(), A);
                // Taken before the softmax, so the record holds the scaled scores and not
                // probabilities. Entry k is written by the task of its own head in its own layer,
                // so no two tasks write the same matrix.
                if (heads)
                    for (std::size_t k = 0; k < heads->size(); ++k)
                        if ((*heads)[k].first == int(l) && (*heads)[k].second == int(head))
                            (*record)[k].assign(sc.begin(), sc.end());
                for (int t = 0; t < T; ++t) softmax(sc.data() + std::size_t(t) * std::size_t(A), A);
                if (few)
                    for (int t = 0; t < T; ++t) {
                        const CrossKV& kv = (*rows[std::size_t(t)].state->cross_kv)[l];
                        const float* pt = sc.data() + std::size_t(t) * std::size_t(A);
                        float* out = ctx.data() + std::size_t(t) * std::size_t(d) + head * std::size_t(hd);
                        // The values follow the H blocks of keys, so head 2 of 20 is block 22. The
                        // row scales need the same step, counted in rows: 22 * A.
                        const std::size_t at = (std::size_t(H) + head) * head_size;
                        if (kv.int8())
                            kernels::weighted_rows_int8(pt, kv.q.data() + at, kv.inv.data() + (std::size_t(H) + head) * std::size_t(A),
                                                        A, out);
                        else if (kv.half()) weighted_rows_half(pt, kv.h.data() + at, hd, A, hd, out);
                        else weighted_rows(pt, kv.f.data() + at, hd, A, hd, out);
                    }
                else
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, T, hd, A, 1.0f, sc.data(), A,
                                (*rows[0].state->cross_kv)[l].widened(1, int(head), H, head_size, wide), hd, 0.0f,
                                ctx.data() + head * std::size_t(hd), d);
            }
        });
        L.cross_out.add_to(ctx.data(), T, x.data(), pool);

        L.ffn_norm.apply(x.data(), T, d, h.data());
        L.fc1.apply(h.data(), T, ffn.data(), pool, true);
        L.fc2.add_to(ffn.data(), T, x.data(), pool);
    }
    // Done after the last layer, so that the length counts only positions whose keys and values
    // exist in all layers. The rows of a prompt each raise it by one, up to the last position plus
    // one.
    for (const Row& r : rows) r.state->length = std::max(r.state->length, r.position + 1);
    w.dec_norm.apply(x.data(), T, d, h.data());
    std::vector<float> logits(std::size_t(T) * std::size_t(dims.vocab));
    // The token embedding also serves as the output layer, giving one score per vocabulary entry
    // for each input row: [T x vocab].
    w.embed.apply(h.data(), T, logits.data(), pool);
    return logits;
}

// Consecutive positions of one state after its cache.
std::vector<Row> rows_of(State& s, std::size_t count) {
    std::vector<Row> rows;
    // A state of length 3 that is given two tokens gets positions 3 and 4. length itself does not
    // move here; run_decoder advances it.
    for (std::size_t t = 0; t < count; ++t) rows.push_back({&s, s.length + int(t)});
    return rows;
}

}  // namespace

std::vector<float> WhisperNetwork::feed(WindowState& state, const std::vector<int>& tokens) const {
    auto* s = dynamic_cast<State*>(&state);
    if (!s) throw std::invalid_argument("window state of another backend");
    return run_decoder(*w_, dims_, *pool_, rows_of(*s, tokens.size()), tokens, true);
}

std::vector<float> WhisperNetwork::feed_each(const std::vector<WindowState*>& states,
                                             const std::vector<int>& tokens) const {
    if (states.size() != tokens.size()) throw std::invalid_argument("one token per state");
    std::vector<Row> rows;
    for (WindowState* ws : states) {
        // A null pointer is rejected here too, as dynamic_cast turns it into null.
        auto* s = dynamic_cast<State*>(ws);
        if (!s) throw std::invalid_argument("window state of another backend");
        // Two rows of one state would take the same position and write the same cache row from one
        // pass, so duplicates are refused before anything runs.
        for (const Row& r : rows)
            if (r.state == s) throw std::invalid_argument("a state fed twice in one step");
        rows.push_back({s, s->length});
    }
    // A single row counts as one state and still takes the plain loops, because one token is
    // within the limit for them.
    if (rows.size() <= std::size_t(ROW_EXACT_ROWS)) return run_decoder(*w_, dims_, *pool_, rows, tokens, rows.size() <= 1);
    // Larger batches in groups, so that every row still gets its sums of a lone step.
    std::vector<float> out;
    for (std::size_t b = 0; b < rows.size(); b += std::size_t(ROW_EXACT_ROWS)) {
        const std::size_t e = std::min(rows.size(), b + std::size_t(ROW_EXACT_ROWS));
        // one_state is false for each group, even a last group of one row, which keeps all groups
        // on the plain loops. The parts are appended in the order of the states, so the logits of
        // state i start at i * vocab.
        const std::vector<float> part =
            run_decoder(*w_, dims_, *pool_, std::vector<Row>(rows.begin() + long(b), rows.begin() + long(e)),
                        std::vector<int>(tokens.begin() + long(b), tokens.begin() + long(e)), false);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

DecoderBackend::Alignment WhisperNetwork::align(const WindowState& state, const std::vector<int>& tokens) const {
    const State& base = as_state(state);
    // The pass runs on a temporary state that shares the window's encoder output and
    // cross-attention rows but starts with empty caches. tokens must therefore be the whole
    // sequence from position 0, and the caller's own state is not advanced.
    State fresh;
    fresh.encoder = base.encoder;
    fresh.cross_kv = base.cross_kv;
    fresh.keys.resize(w_->decoder.size());
    fresh.values.resize(w_->decoder.size());
    Alignment out;
    out.frames = dims_.audio_ctx;
    // run_decoder indexes this by alignment head, so it needs one entry per head beforehand. Entry
    // k becomes a [tokens x frames] matrix for alignment_heads_[k].
    out.head_scores.resize(alignment_heads_.size());
    out.logits = run_decoder(*w_, dims_, *pool_, rows_of(fresh, tokens.size()), tokens, true, &alignment_heads_,
                             &out.head_scores);
    return out;
}

}  // namespace rozodid::whisper
