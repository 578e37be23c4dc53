/*
 * Multiplies float activations by int8 weights and returns floats. Weights are quantized ahead of
 * time with a scale and a compensation per row; activations are quantized at the call, a kernel
 * forms 32-bit sums, and dequantize_int32 applies compensation, scales and bias. int8_gemm spreads
 * tiles over the pool, while quantize_activations followed by int8_gemm_columns does the same work
 * in pieces on the caller's thread. The kernel is picked from processor features and two
 * process-wide switches.
 */
#include "speech/whisper/int8_gemm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "speech/whisper/int8_kernels.h"
#include "speech/whisper/int8_panels.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/vector_math.h"

namespace rozodid::whisper {

namespace {

// 64 stays 64 and 65 becomes 128. Kernels can then step through a row in whole vectors without a
// tail case.
int padded(int cols) { return (cols + 63) / 64 * 64; }

void block_generic(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                   std::int32_t* c, int ldc) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            // One product is at most 255 * 128 = 32640 in magnitude, so 32 bits hold the sum of
            // about 65,000 columns.
            std::int32_t s = 0;
            for (int p = 0; p < k; ++p) s += std::int32_t(a[i * lda + p]) * std::int32_t(w[j * ldw + p]);
            c[i * ldc + j] = s;
        }
}

using BlockFn = void (*)(const std::uint8_t*, int, int, const std::int8_t*, int, int, int, std::int32_t*, int);

// A block kernel writes sums of m activation rows by n weight rows into c, with row stride ldc.
// Callers must cut the weight rows into runs of at most `block`.
struct Kernel {
    BlockFn fn;
    const char* name;
    int block;  // at most this many weight rows per call
};

#if defined(__x86_64__) || defined(__i386__)
#define ROZODID_X86 1
#define cpu_has(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature))
#endif

const Kernel& own_kernel() {
    static const Kernel k = [] {
#ifdef ROZODID_X86
        if (cpu_has("avx512f") && cpu_has("avx512bw") && cpu_has("avx512vnni"))
            return Kernel{kernels::block_vnni512, "avx512-vnni", 32};
        if (cpu_has("avx2")) return Kernel{kernels::block_avx2, "avx2", 32};
#endif
        return Kernel{block_generic, "generic", 32};
    }();
    return k;
}

// Both switches are read at each product, so a change applies to later calls and not to a kernel
// already picked.
std::atomic<bool> force_own{false};
std::atomic<bool> few_rows_kernel{true};

// Products of few rows stream their weights; this kernel reads each weight row once.
BlockFn few_rows() {
#ifdef ROZODID_X86
    static const bool vnni = cpu_has("avx512f") && cpu_has("avx512bw") && cpu_has("avx512vnni");
    if (vnni && few_rows_kernel.load(std::memory_order_relaxed)) return kernels::rows_vnni512;
#endif
    // Null tells the caller to use the block kernel from kernel() instead.
    return nullptr;
}

const Kernel& kernel() {
#if defined(ROZODID_WITH_DNNL) && defined(ROZODID_X86)
    // Measured faster than ours by 2-4x on this network's shapes (whisper_bench --gemm).
    static const Kernel dnnl{kernels::block_dnnl, "onednn", 256};
    // The processor test is done once, but force_own is looked at on each call, so it can be
    // toggled at run time.
    static const bool vnni = cpu_has("avx512vnni") || cpu_has("avxvnni");
    if (vnni && !force_own.load(std::memory_order_relaxed)) return dnnl;
#endif
    return own_kernel();
}

}  // namespace

void use_own_int8_kernels(bool own) { force_own.store(own); }
void use_few_rows_int8_kernel(bool use) { few_rows_kernel.store(use); }

namespace {


// Shifting activations by 128 adds 128 * sum(q) to each sum; this is the term that cancels it.
// With activation 3 and weight 2 the kernel sees 131 * 2 = 262, and 262 - 256 = 6 = 3 * 2.
std::int32_t row_comp(const std::int8_t* q, int n) {
    std::int32_t s = 0;
    for (int i = 0; i < n; ++i) s += q[i];
    return -128 * s;
}

}  // namespace

const char* int8_kernel_name() { return kernel().name; }

// The scales and compensations are zero until quantize_row has filled a row, so each row must be
// filled before the matrix is used. The zeroed q also supplies the padding.
QuantizedMatrix make_quantized(int rows, int cols) {
    QuantizedMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.stride = padded(cols);
    m.q.assign(std::size_t(rows) * std::size_t(m.stride), 0);
    m.scale.resize(std::size_t(rows));
    m.inv_scale.resize(std::size_t(rows));
    m.comp.resize(std::size_t(rows));
    return m;
}

// Touches only the entries of row r, and leaves its padding at zero.
void quantize_row(QuantizedMatrix& m, int r, const float* row) {
    std::int8_t* q = m.q.data() + std::size_t(r) * std::size_t(m.stride);
    m.scale[std::size_t(r)] = quantize_int8(row, m.cols, reinterpret_cast<signed char*>(q));
    m.inv_scale[std::size_t(r)] = 1.0f / m.scale[std::size_t(r)];
    m.comp[std::size_t(r)] = row_comp(q, m.cols);
}

QuantizedMatrix quantize_rows(const float* w, int rows, int cols) {
    QuantizedMatrix m = make_quantized(rows, cols);
    for (int r = 0; r < rows; ++r) quantize_row(m, r, w + std::size_t(r) * std::size_t(cols));
    return m;
}

QuantizedMatrix from_quantized(const std::int8_t* q, const float* scale, int rows, int cols) {
    QuantizedMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.stride = padded(cols);
    m.q.assign(std::size_t(rows) * std::size_t(m.stride), 0);
    m.scale.assign(scale, scale + rows);
    m.inv_scale.resize(std::size_t(rows));
    for (int r = 0; r < rows; ++r) m.inv_scale[std::size_t(r)] = 1.0f / m.scale[std::size_t(r)];
    m.comp.resize(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        // The source rows are packed without padding, so they are copied one at a time to their
        // padded places.
        std::memcpy(m.q.data() + std::size_t(r) * std::size_t(m.stride), q + std::size_t(r) * std::size_t(cols),
                    std::size_t(cols));
        m.comp[std::size_t(r)] = row_comp(q + std::size_t(r) * std::size_t(cols), cols);
    }
    return m;
}

// Reads q, so it cannot serve a matrix whose weights were moved into panels.
void dequantize_row(const QuantizedMatrix& m, int r, float* out) {
    const std::int8_t* q = m.q.data() + std::size_t(r) * std::size_t(m.stride);
    const float inv = 1.0f / m.scale[std::size_t(r)];
    for (int c = 0; c < m.cols; ++c) out[c] = float(q[c]) * inv;
}

void int8_gemm(const float* x, int m, const QuantizedMatrix& w, const float* bias, float* y, int ldy,
               ThreadPool& pool, bool gelu, bool accumulate) {
    // A packed matrix has an empty q, so it must leave here before the code below reads it.
    if (!w.panels.empty()) return panel_gemm(x, m, w, bias, y, ldy, pool, gelu, accumulate);
    const int k = w.cols, stride = w.stride, n = w.rows;
    // Activations: per-row scale, then shifted to unsigned. Padding is 128 (zero),
    // and meets zero weights anyway. Kept per calling thread: an encoder product's
    // activations are megabytes, fresh pages each call would cost page faults.
    thread_local std::vector<std::uint8_t> a;
    thread_local std::vector<float> a_scale;
    a.resize(std::size_t(m) * std::size_t(stride));
    a_scale.resize(std::size_t(m));
    // The tasks below use these pointers because a thread_local named inside them would mean the
    // worker's own vector, not the caller's. The caller's buffers stay in place until parallel_for
    // is done.
    std::uint8_t* const ap = a.data();
    float* const as = a_scale.data();
    const auto quantize = [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            std::uint8_t* row = ap + i * std::size_t(stride);
            as[i] = quantize_uint8(x + i * std::size_t(k), k, row);
            std::memset(row + k, 128, std::size_t(stride - k));
        }
    };
    if (m < 16) quantize(0, std::size_t(m));  // a decoding step: not worth a parallel call
    else pool.parallel_for(std::size_t(m), quantize);
    const float* inv_w = w.inv_scale.data();
    const Kernel& kern = kernel();
    const BlockFn rows = m <= FEW_ROWS ? few_rows() : nullptr;
    const BlockFn block = kern.fn;
    // Tiles of rows x weight rows; a thread takes a run of tiles that share weight rows.
    // A decoding step (few rows) cuts the weight rows into about as many tiles as the pool has pieces.
    constexpr int RB = 256;
    const int steps = pool.size() * int(ThreadPool::PIECES_PER_THREAD);
    // Tile widths are multiples of 64. For m = 1, n = 1280 and steps = 8, the even share of 160
    // rounds up to 192, which makes 7 tiles.
    const int CB = m <= 16 ? std::max(64, (n + steps - 1) / steps + 63) / 64 * 64 : 256;
    const int row_blocks = (m + RB - 1) / RB, col_blocks = (n + CB - 1) / CB;
    pool.parallel_for(std::size_t(row_blocks) * std::size_t(col_blocks), [&](std::size_t t0, std::size_t t1) {
        // These are per worker, so tasks share no scratch space; they only grow to the largest
        // tile seen.
        thread_local std::vector<std::int32_t> acc;
        thread_local std::vector<float> part;
        acc.resize(std::size_t(std::min(m, RB)) * std::size_t(CB));
        if (accumulate) part.resize(std::size_t(CB));
        for (std::size_t t = t0; t < t1; ++t) {
            // Row blocks vary fastest. With m = 600 there are 3, so tiles 0 to 2 cover rows 0-255,
            // 256-511 and 512-599 against the same weights. Tiles write separate parts of y and
            // need no lock.
            const int r0 = int(t % std::size_t(row_blocks)) * RB, rb = std::min(RB, m - r0);
            const int c0 = int(t / std::size_t(row_blocks)) * CB, cb = std::min(CB, n - c0);
            const std::uint8_t* at = ap + std::size_t(r0) * std::size_t(stride);
            // The few-rows kernel takes the whole tile width; the others get it in runs of at most
            // kern.block.
            if (rows) rows(at, rb, stride, w.q.data() + std::size_t(c0) * std::size_t(stride), cb, stride, stride,
                           acc.data(), CB);
            else for (int j0 = 0; j0 < cb; j0 += kern.block) {
                const int nb = std::min(kern.block, cb - j0);
                block(at, rb, stride, w.q.data() + std::size_t(c0 + j0) * std::size_t(stride), nb, stride, stride,
                      acc.data() + j0, CB);
            }
            for (int i = 0; i < rb; ++i) {
                float* out = y + std::size_t(r0 + i) * std::size_t(ldy) + std::size_t(c0);
                const std::int32_t* c = acc.data() + std::size_t(i) * CB;
                const float* b = bias ? bias + c0 : nullptr;
                // dequantize_int32 overwrites its output, so the product goes to scratch first and
                // is then added. The gelu flag has no effect on this path.
                if (accumulate) {
                    dequantize_int32(c, w.comp.data() + c0, 1.0f / as[r0 + i], inv_w + c0, b, part.data(), cb);
                    for (int j = 0; j < cb; ++j) out[j] += part[std::size_t(j)];
                } else {
                    dequantize_int32(c, w.comp.data() + c0, 1.0f / as[r0 + i], inv_w + c0, b, out, cb);
                    // The qualified name is needed because the bool parameter gelu hides the
                    // function.
                    if (gelu) rozodid::whisper::gelu(out, cb);
                }
            }
        }
    });
}

// Runs on the calling thread. Resizing lets the buffers of `out` be reused from one step to the
// next.
void quantize_activations(const float* x, int m, int k, QuantizedRows& out) {
    const int stride = padded(k);
    out.m = m;
    out.stride = stride;
    out.a.resize(std::size_t(m) * std::size_t(stride));
    out.scale.resize(std::size_t(m));
    for (int i = 0; i < m; ++i) {
        std::uint8_t* row = out.a.data() + std::size_t(i) * std::size_t(stride);
        out.scale[std::size_t(i)] = quantize_uint8(x + std::size_t(i) * std::size_t(k), k, row);
        std::memset(row + k, 128, std::size_t(stride - k));
    }
}

// x must have been quantized with k = w.cols, because w.stride is used to walk both operands. The
// weights are read from w.q, so w must not be packed into panels.
void int8_gemm_columns(const QuantizedRows& x, const QuantizedMatrix& w, int j0, int j1, const float* bias, float* y,
                       int ldy) {
    const int m = x.m, stride = w.stride, cb = j1 - j0;
    if (m == 0 || cb <= 0) return;
    thread_local std::vector<std::int32_t> acc;
    acc.resize(std::size_t(m) * std::size_t(cb));
    const std::int8_t* wq = w.q.data() + std::size_t(j0) * std::size_t(stride);
    const Kernel& kern = kernel();
    if (const BlockFn rows = m <= FEW_ROWS ? few_rows() : nullptr)
        rows(x.a.data(), m, stride, wq, cb, stride, stride, acc.data(), cb);
    else
        for (int j = 0; j < cb; j += kern.block)
            kern.fn(x.a.data(), m, stride, wq + std::size_t(j) * std::size_t(stride), std::min(kern.block, cb - j), stride,
                    stride, acc.data() + j, cb);
    // Results land at column j0 of each y row, so tasks given disjoint column ranges can share one
    // y.
    for (int i = 0; i < m; ++i)
        dequantize_int32(acc.data() + std::size_t(i) * std::size_t(cb), w.comp.data() + j0, 1.0f / x.scale[std::size_t(i)],
                         w.inv_scale.data() + j0, bias ? bias + j0 : nullptr, y + std::size_t(i) * std::size_t(ldy) + j0, cb);
}

}  // namespace rozodid::whisper
