#include "speech/whisper/int8_panels.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "speech/whisper/int8_kernels.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/vector_math.h"

namespace rozodid::whisper {

namespace {

constexpr int MR = 12, NR = 32;  // the kernel's tile
constexpr int RB_MAX = 32 * MR, PPB_MAX = 8;  // rows and panels of one task at most

// Activations quantized per row (as int8_gemm does) into tiles of MR rows,
// [stride/4][MR][4] each; rows past m are zeros (128). Kept per calling
// thread: megabytes, fresh pages each call would cost page faults.
struct PackedRows {
    const std::uint8_t* tiles;
    const float* scale;  // per row
};

// norm: when given, each row is first layer-normalised with these weights.
PackedRows pack_rows(const float* x, int m, int k, int stride, const RowNorm* norm, ThreadPool& pool) {
    thread_local std::vector<std::uint8_t> a;
    thread_local std::vector<float> a_scale;
    const int tiles = (m + MR - 1) / MR;
    a.resize(std::size_t(tiles) * MR * std::size_t(stride));
    a_scale.resize(std::size_t(m));
    std::uint8_t* const ap = a.data();
    float* const as = a_scale.data();
    pool.parallel_for(std::size_t(tiles) * MR, [&](std::size_t b, std::size_t e) {
        thread_local std::vector<float> normed;
        if (norm) normed.resize(std::size_t(k));
        for (std::size_t i = b; i < e; ++i) {
            std::uint8_t* tile = ap + (i / MR) * MR * std::size_t(stride);
            const float* row = x + i * std::size_t(k);
            if (norm && i < std::size_t(m)) {
                layer_norm(row, k, norm->gamma, norm->beta, normed.data());
                row = normed.data();
            }
            if (i < std::size_t(m))
#if defined(__x86_64__) || defined(__i386__)
                as[i] = kernels::quantize_into_tile_vnni(row, k, stride, tile, int(i % MR));
#else
                (void)row;  // never packed here (has_panel_kernel)
#endif
            else
                for (int p = 0; p < stride; p += 4) std::memset(tile + std::size_t(p) * MR + (i % MR) * 4, 128, 4);
        }
    }, MR);
    return {ap, as};
}

// The product in tasks of (blocks of row tiles) x (blocks of panels). Each
// task's results go to place(r0, c0, ld) (rows from r0, columns from c0, row
// stride ld); done(r0, rows, c0, cols, results, ld) follows once they are there.
template <class Place, class Done>
void run(const float* x, int m, const RowNorm* norm, const QuantizedMatrix& w, const float* bias, bool accumulate,
         bool gelu_after, ThreadPool& pool, const Place& place, const Done& done) {
    if (w.panels.empty()) throw std::logic_error("panel_gemm on weights that are not packed");
    if (m <= 0 || w.rows == 0) return;
    const int k = w.cols, stride = w.stride, n = w.rows;
    const PackedRows a = pack_rows(x, m, k, stride, norm, pool);
    const int tiles = (m + MR - 1) / MR, panels = (n + NR - 1) / NR;
    // A block of activation rows stays in L2 while every panel of the block's columns passes over it.
    int tpb = std::clamp(256 * 1024 / (MR * stride), 1, RB_MAX / MR), ppb = PPB_MAX;
    const auto tasks = [&] { return ((tiles + tpb - 1) / tpb) * ((panels + ppb - 1) / ppb); };
    // Enough tasks that a thread slowed by other programs leaves little for the rest to wait on.
    const int want = 4 * pool.size();
    while (tasks() < want && ppb > 2) ppb /= 2;
    while (tasks() < want && tpb > 4) tpb /= 2;
    // Blocks of even sizes (1500 rows: 5 of 300, not 4 of 336 and one of 156).
    const int row_blocks = (tiles + tpb - 1) / tpb, col_blocks = (panels + ppb - 1) / ppb;
    tpb = (tiles + row_blocks - 1) / row_blocks;
    ppb = (panels + col_blocks - 1) / col_blocks;
    pool.parallel_for(std::size_t(row_blocks) * std::size_t(col_blocks), [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t) {
            const int tile0 = int(t % std::size_t(row_blocks)) * tpb, nt = std::min(tpb, tiles - tile0);
            const int panel0 = int(t / std::size_t(row_blocks)) * ppb, np = std::min(ppb, panels - panel0);
            const int r0 = tile0 * MR, rb = std::min(nt * MR, m - r0);
            const int c0 = panel0 * NR, cb = std::min(np * NR, n - c0);
            float inv[RB_MAX];
            for (int i = 0; i < rb; ++i) inv[i] = 1.0f / a.scale[r0 + i];
            int ld = 0;
            float* y = place(r0, c0, ld);
            for (int p = 0; p < np; ++p) {
                const std::int8_t* panel = w.panels.data() + std::size_t(panel0 + p) * NR * std::size_t(stride);
                const int j = p * NR, cols = std::min(NR, cb - j);
                for (int i = 0; i < nt; ++i) {
                    const kernels::TileOut out{y + std::size_t(i) * MR * std::size_t(ld) + std::size_t(j), ld,
                                               w.comp.data() + c0 + j, w.inv_scale.data() + c0 + j,
                                               bias ? bias + c0 + j : nullptr, inv + i * MR, accumulate,
                                               gelu_after};
#if defined(__x86_64__) || defined(__i386__)
                    kernels::tile_12x32_vnni(a.tiles + std::size_t(tile0 + i) * MR * std::size_t(stride), panel, stride,
                                             out, std::min(MR, rb - i * MR), cols);
#else
                    (void)out, (void)panel, (void)cols;  // never packed here (has_panel_kernel)
#endif
                }
            }
            done(r0, rb, c0, cb, y, ld);
        }
    });
}

}  // namespace

bool has_panel_kernel() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

QuantizedMatrix stack_panels(const std::vector<const QuantizedMatrix*>& parts) {
    if (!has_panel_kernel()) throw std::logic_error("stack_panels without the kernel");
    QuantizedMatrix m;
    for (const QuantizedMatrix* p : parts) {
        if (!p->panels.empty() || (m.rows && (p->cols != m.cols || p->stride != m.stride)))
            throw std::invalid_argument("stack_panels: packed or different widths");
        m.cols = p->cols, m.stride = p->stride, m.rows += p->rows;
        m.scale.insert(m.scale.end(), p->scale.begin(), p->scale.end());
        m.inv_scale.insert(m.inv_scale.end(), p->inv_scale.begin(), p->inv_scale.end());
        m.comp.insert(m.comp.end(), p->comp.begin(), p->comp.end());
    }
    const std::size_t stride = std::size_t(m.stride);
    m.panels.assign(std::size_t((m.rows + NR - 1) / NR) * NR * stride, 0);
    int j = 0;
    for (const QuantizedMatrix* p : parts)
        for (int r = 0; r < p->rows; ++r, ++j) {
            const std::int8_t* row = p->q.data() + std::size_t(r) * stride;
            std::int8_t* out = m.panels.data() + std::size_t(j / NR) * NR * stride + std::size_t(j % NR) * 4;
            for (std::size_t c = 0; c < stride; c += 4) std::memcpy(out + c * NR, row + c, 4);
        }
    return m;
}

void pack_panels(QuantizedMatrix& m) {
    if (!has_panel_kernel() || m.rows == 0 || !m.panels.empty()) return;
    QuantizedMatrix packed = stack_panels({&m});
    m = std::move(packed);
}

void panel_gemm(const float* x, int m, const QuantizedMatrix& w, const float* bias, float* y, int ldy,
                ThreadPool& pool, bool gelu_after, bool accumulate, const RowNorm* norm) {
    run(
        x, m, norm, w, bias, accumulate, gelu_after && !accumulate, pool,
        [&](int r0, int c0, int& ld) {
            ld = ldy;
            return y + std::size_t(r0) * std::size_t(ldy) + std::size_t(c0);
        },
        [](int, int, int, int, const float*, int) {});
}

void panel_gemm_rows(const float* x, int m, const QuantizedMatrix& w, const float* bias, ThreadPool& pool,
                     const RowSink& sink) {
    run(
        x, m, nullptr, w, bias, false, false, pool,
        [&](int, int, int& ld) {
            thread_local std::vector<float> part;
            part.resize(std::size_t(RB_MAX) * PPB_MAX * NR);
            ld = PPB_MAX * NR;
            return part.data();
        },
        [&](int r0, int rows, int c0, int cols, const float* part, int ld) {
            for (int i = 0; i < rows; ++i) sink(r0 + i, c0, part + std::size_t(i) * std::size_t(ld), cols);
        });
}

}  // namespace rozodid::whisper
