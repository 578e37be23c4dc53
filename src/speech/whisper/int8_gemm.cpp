#include "speech/whisper/int8_gemm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "speech/whisper/int8_kernels.h"
#include "speech/whisper/thread_pool.h"
#include "speech/whisper/vector_math.h"

namespace rozodid::whisper {

namespace {

int padded(int cols) { return (cols + 63) / 64 * 64; }

void block_generic(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                   std::int32_t* c, int ldc) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            std::int32_t s = 0;
            for (int p = 0; p < k; ++p) s += std::int32_t(a[i * lda + p]) * std::int32_t(w[j * ldw + p]);
            c[i * ldc + j] = s;
        }
}

using BlockFn = void (*)(const std::uint8_t*, int, int, const std::int8_t*, int, int, int, std::int32_t*, int);

struct Kernel {
    BlockFn fn;
    const char* name;
    int block;  // weight rows per call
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

std::atomic<bool> force_own{false};

const Kernel& kernel() {
#if defined(ROZODID_WITH_DNNL) && defined(ROZODID_X86)
    // Measured faster than ours by 2-4x on this network's shapes (whisper_bench --gemm).
    static const Kernel dnnl{kernels::block_dnnl, "onednn", 1024};
    static const bool vnni = cpu_has("avx512vnni") || cpu_has("avxvnni");
    if (vnni && !force_own.load(std::memory_order_relaxed)) return dnnl;
#endif
    return own_kernel();
}

}  // namespace

void use_own_int8_kernels(bool own) { force_own.store(own); }

namespace {

// Round half to even, as nearbyint does by default, in plain arithmetic that vectorises.
inline float round_even(float x) {
    constexpr float magic = 12582912.0f;  // 1.5 * 2^23; |x| <= 127 here
    return (x + magic) - magic;
}

std::int32_t row_comp(const std::int8_t* q, int n) {
    std::int32_t s = 0;
    for (int i = 0; i < n; ++i) s += q[i];
    return -128 * s;
}

}  // namespace

const char* int8_kernel_name() { return kernel().name; }

QuantizedMatrix make_quantized(int rows, int cols) {
    QuantizedMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.stride = padded(cols);
    m.q.assign(std::size_t(rows) * std::size_t(m.stride), 0);
    m.scale.resize(std::size_t(rows));
    m.comp.resize(std::size_t(rows));
    return m;
}

void quantize_row(QuantizedMatrix& m, int r, const float* row) {
    std::int8_t* q = m.q.data() + std::size_t(r) * std::size_t(m.stride);
    m.scale[std::size_t(r)] = quantize_int8(row, m.cols, reinterpret_cast<signed char*>(q));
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
    m.comp.resize(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        std::memcpy(m.q.data() + std::size_t(r) * std::size_t(m.stride), q + std::size_t(r) * std::size_t(cols),
                    std::size_t(cols));
        m.comp[std::size_t(r)] = row_comp(q + std::size_t(r) * std::size_t(cols), cols);
    }
    return m;
}

void dequantize_row(const QuantizedMatrix& m, int r, float* out) {
    const std::int8_t* q = m.q.data() + std::size_t(r) * std::size_t(m.stride);
    const float inv = 1.0f / m.scale[std::size_t(r)];
    for (int c = 0; c < m.cols; ++c) out[c] = float(q[c]) * inv;
}

void int8_gemm(const float* x, int m, const QuantizedMatrix& w, const float* bias, float* y, int ldy,
               ThreadPool& pool, bool gelu) {
    const int k = w.cols, stride = w.stride, n = w.rows;
    // Activations: per-row scale, then shifted to unsigned. Padding is 128 (zero),
    // and meets zero weights anyway.
    std::vector<std::uint8_t> a(std::size_t(m) * std::size_t(stride), 128);
    std::vector<float> a_scale(static_cast<std::size_t>(m));
    const auto quantize = [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const float* row = x + i * std::size_t(k);
            float amax = 0;
            for (int c = 0; c < k; ++c) amax = std::max(amax, std::fabs(row[c]));
            const float s = amax > 0 ? 127.0f / amax : 1.0f;
            std::uint8_t* q = a.data() + i * std::size_t(stride);
            for (int c = 0; c < k; ++c) q[c] = std::uint8_t(int(round_even(row[c] * s)) + 128);
            a_scale[i] = s;
        }
    };
    if (m < 16) quantize(0, std::size_t(m));  // a decoding step: not worth a parallel call
    else pool.parallel_for(std::size_t(m), quantize);
    std::vector<float> inv_w(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) inv_w[std::size_t(j)] = 1.0f / w.scale[std::size_t(j)];
    const Kernel& kern = kernel();
    const BlockFn block = kern.fn;
    const int NB = kern.block;  // ours: 32 weight rows stay in L1/L2 while all activation rows pass
    pool.parallel_for(std::size_t(n), [&](std::size_t b, std::size_t e) {
        const std::size_t cols = std::min<std::size_t>(std::size_t(NB), e - b);
        std::vector<std::int32_t> acc(std::size_t(m) * cols);
        for (std::size_t j0 = b; j0 < e; j0 += NB) {
            const int nb = int(std::min<std::size_t>(NB, e - j0));
            block(a.data(), m, stride, w.q.data() + j0 * std::size_t(stride), nb, stride, stride, acc.data(), int(cols));
            for (int i = 0; i < m; ++i) {
                float* out = y + std::size_t(i) * std::size_t(ldy) + j0;
                const std::int32_t* c = acc.data() + std::size_t(i) * cols;
                const float ia = 1.0f / a_scale[std::size_t(i)];
                for (int j = 0; j < nb; ++j) {
                    const std::size_t col = j0 + std::size_t(j);
                    out[j] = float(c[j] + w.comp[col]) * (ia * inv_w[col]) + (bias ? bias[col] : 0.0f);
                }
                if (gelu) rozodid::whisper::gelu(out, nb);
            }
        }
    }, 16);
}

}  // namespace rozodid::whisper
