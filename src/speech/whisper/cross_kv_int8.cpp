// AVX-512 kernels of the cross-attention over int8 rows (see cross_kv_int8.h).
// No standard headers here: nothing built with these flags may run elsewhere.
#include <immintrin.h>

#include "speech/whisper/cross_kv_int8.h"

namespace rozodid::whisper::kernels {

namespace {

// 16 int8 values to floats.
inline __m512 widen16(const signed char* p) {
    return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Lane sums of 16 vectors: out lane j = sum of the lanes of v[j].
inline __m512 fold16(const __m512* v) {
    __m512 a[8], b[4], c[2];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm512_add_ps(_mm512_unpacklo_ps(v[2 * i], v[2 * i + 1]), _mm512_unpackhi_ps(v[2 * i], v[2 * i + 1]));
    for (int i = 0; i < 4; ++i)
        b[i] = _mm512_add_ps(
            _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a[2 * i]), _mm512_castps_pd(a[2 * i + 1]))),
            _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a[2 * i]), _mm512_castps_pd(a[2 * i + 1]))));
    for (int i = 0; i < 2; ++i)
        c[i] = _mm512_add_ps(_mm512_shuffle_f32x4(b[2 * i], b[2 * i + 1], 0x88),
                             _mm512_shuffle_f32x4(b[2 * i], b[2 * i + 1], 0xDD));
    return _mm512_add_ps(_mm512_shuffle_f32x4(c[0], c[1], 0x88), _mm512_shuffle_f32x4(c[0], c[1], 0xDD));
}

constexpr int AHEAD = 64 * 64;  // bytes of rows requested before they are read

// The first rows, before the loop's own requests reach that far ahead.
inline void prefetch_start(const signed char* rows, int n) {
    const long bytes = long(n < 64 ? n : 64) * 64;
    for (long off = 0; off < bytes; off += 64) _mm_prefetch(reinterpret_cast<const char*>(rows) + off, _MM_HINT_T0);
}

}  // namespace

void dot_rows_int8(const float* q, const signed char* k, const float* inv, int n, float scale, float* out) {
    const __m512 q0 = _mm512_loadu_ps(q), q1 = _mm512_loadu_ps(q + 16), q2 = _mm512_loadu_ps(q + 32),
                 q3 = _mm512_loadu_ps(q + 48);
    const __m512 s = _mm512_set1_ps(scale);
    prefetch_start(k, n);
    for (int j = 0; j < n; j += 16) {
        const int nb = n - j < 16 ? n - j : 16;
        __m512 acc[16];
        for (int r = 0; r < 16; ++r) {
            if (r >= nb) {
                acc[r] = _mm512_setzero_ps();
                continue;
            }
            const signed char* row = k + long(j + r) * 64;
            _mm_prefetch(reinterpret_cast<const char*>(row) + AHEAD, _MM_HINT_T0);
            const __m512 a = _mm512_mul_ps(q0, widen16(row));
            const __m512 b = _mm512_mul_ps(q1, widen16(row + 16));
            acc[r] = _mm512_add_ps(_mm512_fmadd_ps(q2, widen16(row + 32), a), _mm512_fmadd_ps(q3, widen16(row + 48), b));
        }
        const __mmask16 keep = __mmask16((1u << nb) - 1);
        const __m512 f = _mm512_mul_ps(s, _mm512_maskz_loadu_ps(keep, inv + j));
        _mm512_mask_storeu_ps(out + j, keep, _mm512_mul_ps(fold16(acc), f));
    }
}

void weighted_rows_int8(const float* p, const signed char* v, const float* inv, int n, float* out) {
    // Two sets of sums (even and odd rows) so that each add waits on half as many.
    __m512 acc[2][4];
    for (auto& set : acc)
        for (auto& a : set) a = _mm512_setzero_ps();
    prefetch_start(v, n);
    int j = 0;
    for (; j + 2 <= n; j += 2)
        for (int e = 0; e < 2; ++e) {
            const signed char* row = v + long(j + e) * 64;
            _mm_prefetch(reinterpret_cast<const char*>(row) + AHEAD, _MM_HINT_T0);
            const __m512 pj = _mm512_set1_ps(p[j + e] * inv[j + e]);
            for (int c = 0; c < 4; ++c) acc[e][c] = _mm512_fmadd_ps(pj, widen16(row + 16 * c), acc[e][c]);
        }
    if (j < n) {
        const signed char* row = v + long(j) * 64;
        const __m512 pj = _mm512_set1_ps(p[j] * inv[j]);
        for (int c = 0; c < 4; ++c) acc[0][c] = _mm512_fmadd_ps(pj, widen16(row + 16 * c), acc[0][c]);
    }
    for (int c = 0; c < 4; ++c) _mm512_storeu_ps(out + 16 * c, _mm512_add_ps(acc[0][c], acc[1][c]));
}

void widen_rows_int8(const signed char* v, const float* inv, int n, float* out) {
    for (long j = 0; j < n; ++j) {
        const __m512 f = _mm512_set1_ps(inv[j]);
        for (int c = 0; c < 4; ++c) _mm512_storeu_ps(out + j * 64 + 16 * c, _mm512_mul_ps(f, widen16(v + j * 64 + 16 * c)));
    }
}

}  // namespace rozodid::whisper::kernels
