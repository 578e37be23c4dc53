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

// Activations quantized per row (as int8_gemm does) into tiles of MR rows,
// [stride/4][MR][4] each; rows past m are zeros (128). Kept per calling
// thread: megabytes, fresh pages each call would cost page faults.
struct PackedRows {
    const std::uint8_t* tiles;
    const float* scale;  // per row
};

PackedRows pack_rows(const float* x, int m, int k, int stride, ThreadPool& pool) {
    thread_local std::vector<std::uint8_t> a;
    thread_local std::vector<float> a_scale;
    const int tiles = (m + MR - 1) / MR;
    a.resize(std::size_t(tiles) * MR * std::size_t(stride));
    a_scale.resize(std::size_t(m));
    std::uint8_t* const ap = a.data();
    float* const as = a_scale.data();
    pool.parallel_for(std::size_t(tiles) * MR, [&](std::size_t b, std::size_t e) {
        thread_local std::vector<std::uint8_t> row;
        row.resize(std::size_t(stride));
        for (std::size_t i = b; i < e; ++i) {
            if (i < std::size_t(m)) {
                as[i] = quantize_uint8(x + i * std::size_t(k), k, row.data());
                std::memset(row.data() + k, 128, std::size_t(stride - k));
            } else {
                std::memset(row.data(), 128, std::size_t(stride));
            }
            std::uint8_t* tile = ap + (i / MR) * MR * std::size_t(stride) + (i % MR) * 4;
            for (int p = 0; p < stride; p += 4) std::memcpy(tile + std::size_t(p) * MR, row.data() + p, 4);
        }
    }, MR);
    return {ap, as};
}

// The product in tasks of (blocks of row tiles) x (blocks of panels); done(i, c0, cb, acc)
// turns row i's int32 sums of columns c0 .. c0 + cb into its results.
template <class Done>
void run(const float* x, int m, const QuantizedMatrix& w, ThreadPool& pool, const Done& done) {
    if (w.panels.empty()) throw std::logic_error("panel_gemm on weights that are not packed");
    if (m <= 0 || w.rows == 0) return;
    const int k = w.cols, stride = w.stride, n = w.rows;
    const PackedRows a = pack_rows(x, m, k, stride, pool);
    const int tiles = (m + MR - 1) / MR, panels = (n + NR - 1) / NR;
    // A block of activation rows stays in L2 while every panel of the block's columns passes over it.
    int tpb = std::clamp(256 * 1024 / (MR * stride), 1, 32), ppb = 8;
    const auto tasks = [&] { return ((tiles + tpb - 1) / tpb) * ((panels + ppb - 1) / ppb); };
    // Enough tasks that a thread slowed by other programs leaves little for the rest to wait on.
    const int want = 4 * pool.size();
    while (tasks() < want && ppb > 2) ppb /= 2;
    while (tasks() < want && tpb > 4) tpb /= 2;
    const int row_blocks = (tiles + tpb - 1) / tpb, col_blocks = (panels + ppb - 1) / ppb;
    const int RB = tpb * MR, CB = ppb * NR;
    pool.parallel_for(std::size_t(row_blocks) * std::size_t(col_blocks), [&](std::size_t t0, std::size_t t1) {
        thread_local std::vector<std::int32_t> acc;
        acc.resize(std::size_t(RB) * std::size_t(CB));
        for (std::size_t t = t0; t < t1; ++t) {
            const int tile0 = int(t % std::size_t(row_blocks)) * tpb, nt = std::min(tpb, tiles - tile0);
            const int panel0 = int(t / std::size_t(row_blocks)) * ppb, np = std::min(ppb, panels - panel0);
            const int r0 = tile0 * MR, rb = std::min(nt * MR, m - r0);
            const int c0 = panel0 * NR, cb = std::min(np * NR, n - c0);
            for (int p = 0; p < np; ++p) {
                const std::int8_t* panel = w.panels.data() + std::size_t(panel0 + p) * NR * std::size_t(stride);
                const int cols = std::min(NR, cb - p * NR);
                for (int i = 0; i < nt; ++i)
#if defined(__x86_64__) || defined(__i386__)
                    kernels::tile_12x32_vnni(a.tiles + std::size_t(tile0 + i) * MR * std::size_t(stride), panel, stride,
                                             acc.data() + std::size_t(i) * MR * CB + std::size_t(p) * NR, CB,
                                             std::min(MR, rb - i * MR), cols);
#else
                    (void)i, (void)panel, (void)cols;  // never packed here (has_panel_kernel)
#endif
            }
            for (int i = 0; i < rb; ++i) done(r0 + i, c0, cb, acc.data() + std::size_t(i) * CB, 1.0f / a.scale[r0 + i]);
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
                ThreadPool& pool, bool gelu_after, bool accumulate) {
    run(x, m, w, pool, [&](int i, int c0, int cb, const std::int32_t* c, float inv_a) {
        float* out = y + std::size_t(i) * std::size_t(ldy) + std::size_t(c0);
        const float* b = bias ? bias + c0 : nullptr;
        if (accumulate) {
            thread_local std::vector<float> part;
            part.resize(std::size_t(cb));
            dequantize_int32(c, w.comp.data() + c0, inv_a, w.inv_scale.data() + c0, b, part.data(), cb);
            for (int j = 0; j < cb; ++j) out[j] += part[std::size_t(j)];
        } else {
            dequantize_int32(c, w.comp.data() + c0, inv_a, w.inv_scale.data() + c0, b, out, cb);
            if (gelu_after) gelu(out, cb);
        }
    });
}

void panel_gemm_rows(const float* x, int m, const QuantizedMatrix& w, const float* bias, ThreadPool& pool,
                     const RowSink& sink) {
    run(x, m, w, pool, [&](int i, int c0, int cb, const std::int32_t* c, float inv_a) {
        thread_local std::vector<float> part;
        part.resize(std::size_t(cb));
        dequantize_int32(c, w.comp.data() + c0, inv_a, w.inv_scale.data() + c0, bias ? bias + c0 : nullptr,
                         part.data(), cb);
        sink(i, c0, part.data(), cb);
    });
}

}  // namespace rozodid::whisper
