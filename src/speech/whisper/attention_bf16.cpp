// Encoder self-attention on AVX-512: scores in float (softmax turns their
// absolute errors into relative errors of the weights, so they keep float
// precision), the weighted sum of values with bf16 dot products (AVX512-BF16:
// pairs of bf16 products into float sums, twice the multiply-adds of float per
// instruction; its rounding errors average out over the keys). Register tiles
// of 6 rows x 4 vectors keep 24 sums in flight.
// No standard headers here (see the VNNI kernel).
// GCC 12 warns inside its own AVX-512 min/max intrinsics (an undefined
// pass-through operand they never read).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "speech/whisper/attention_kernels.h"

namespace rozodid::whisper::kernels {

namespace {

inline unsigned short to_bf16(float f) {
    const unsigned bits = __builtin_bit_cast(unsigned, f);
    return static_cast<unsigned short>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);  // to nearest even
}

// exp of 16 lanes, same polynomial as the scalar exp of vector_math.
inline __m512 exp16(__m512 x) {
    x = _mm512_max_ps(_mm512_min_ps(x, _mm512_set1_ps(88.0f)), _mm512_set1_ps(-87.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i e = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(p, _mm512_castsi512_ps(e));
}

inline __m512bh bcast_pair(const unsigned short* p) {
    int pair;
    __builtin_memcpy(&pair, p, sizeof pair);
    return (__m512bh)_mm512_set1_epi32(pair);
}

inline float max16(__m512 v) {
    alignas(64) float t[16];
    _mm512_store_ps(t, v);
    float m = t[0];
    for (int i = 1; i < 16; ++i) m = t[i] > m ? t[i] : m;
    return m;
}

inline float sum16(__m512 v) {
    alignas(64) float t[16];
    _mm512_store_ps(t, v);
    float s = 0;
    for (int i = 0; i < 16; ++i) s += t[i];
    return s;
}

// scores[r][j] for MR rows x NB*16 keys, in float: keys packed [16 keys] per
// column, each query column broadcast.
template <int MR, int NB>
inline void score_tile(const float* q, int ldq, int hd, const float* kp, float* s, int lds) {
    __m512 acc[MR][NB];
    for (int r = 0; r < MR; ++r)
        for (int b = 0; b < NB; ++b) acc[r][b] = _mm512_setzero_ps();
    for (int c = 0; c < hd; ++c) {
        __m512 kv[NB];
        for (int b = 0; b < NB; ++b) kv[b] = _mm512_loadu_ps(kp + (b * hd + c) * 16);
        for (int r = 0; r < MR; ++r) {
            const __m512 qq = _mm512_set1_ps(q[r * ldq + c]);
            for (int b = 0; b < NB; ++b) acc[r][b] = _mm512_fmadd_ps(qq, kv[b], acc[r][b]);
        }
    }
    for (int r = 0; r < MR; ++r)
        for (int b = 0; b < NB; ++b) _mm512_storeu_ps(s + r * lds + b * 16, acc[r][b]);
}

template <int MR>
inline void score_rows(const float* q, int ldq, int hd, const float* kp, int blocks, float* s, int lds) {
    int b = 0;
    for (; b + 4 <= blocks; b += 4) score_tile<MR, 4>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds);
    switch (blocks - b) {
    case 3: score_tile<MR, 3>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds); break;
    case 2: score_tile<MR, 2>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds); break;
    case 1: score_tile<MR, 1>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds); break;
    default: break;
    }
}

// out[r][c] = inv[r] * sum_j p[r][j] v[j][c] for MR rows x NC*16 columns; values packed [hd x 2] per pair of rows.
template <int MR, int NC>
inline void value_tile(const unsigned short* p, int ldp, int pairs, const unsigned short* vp, int hd,
                       const float* inv, float* out, int ldo) {
    __m512 acc[MR][NC];
    for (int r = 0; r < MR; ++r)
        for (int c = 0; c < NC; ++c) acc[r][c] = _mm512_setzero_ps();
    for (int j = 0; j < pairs; ++j) {
        __m512bh vv[NC];
        for (int c = 0; c < NC; ++c) vv[c] = (__m512bh)_mm512_loadu_si512(vp + (j * hd + c * 16) * 2);
        for (int r = 0; r < MR; ++r) {
            const __m512bh pp = bcast_pair(p + r * ldp + 2 * j);
            for (int c = 0; c < NC; ++c) acc[r][c] = _mm512_dpbf16_ps(acc[r][c], pp, vv[c]);
        }
    }
    for (int r = 0; r < MR; ++r)
        for (int c = 0; c < NC; ++c)
            _mm512_storeu_ps(out + r * ldo + c * 16, _mm512_mul_ps(acc[r][c], _mm512_set1_ps(inv[r])));
}

template <int NC>
inline void value_rows(const unsigned short* p, int ldp, int rows, int pairs, const unsigned short* vp, int hd,
                       const float* inv, float* out, int ldo) {
    int r = 0;
    for (; r + 6 <= rows; r += 6) value_tile<6, NC>(p + r * ldp, ldp, pairs, vp, hd, inv + r, out + r * ldo, ldo);
    switch (rows - r) {
    case 5: value_tile<5, NC>(p + r * ldp, ldp, pairs, vp, hd, inv + r, out + r * ldo, ldo); break;
    case 4: value_tile<4, NC>(p + r * ldp, ldp, pairs, vp, hd, inv + r, out + r * ldo, ldo); break;
    case 3: value_tile<3, NC>(p + r * ldp, ldp, pairs, vp, hd, inv + r, out + r * ldo, ldo); break;
    case 2: value_tile<2, NC>(p + r * ldp, ldp, pairs, vp, hd, inv + r, out + r * ldo, ldo); break;
    case 1: value_tile<1, NC>(p + r * ldp, ldp, pairs, vp, hd, inv + r, out + r * ldo, ldo); break;
    default: break;
    }
}

}  // namespace

void pack_kv_bf16(const float* k, const float* v, int ld, int n, int hd, float* kp, unsigned short* vp) {
    const int blocks = (n + 15) / 16, vpairs = (n + 1) / 2;
    for (int b = 0; b < blocks; ++b)
        for (int c = 0; c < hd; ++c)
            for (int l = 0; l < 16; ++l) {
                const int j = b * 16 + l;
                kp[(b * hd + c) * 16 + l] = j < n ? k[long(j) * ld + c] : 0.0f;
            }
    for (int jp = 0; jp < vpairs; ++jp)
        for (int c = 0; c < hd; ++c)
            for (int h = 0; h < 2; ++h) {
                const int j = 2 * jp + h;
                vp[(jp * hd + c) * 2 + h] = j < n ? to_bf16(v[long(j) * ld + c]) : 0;
            }
}

void attend_bf16(const float* q, int ldq, int rows, const float* kp, const unsigned short* vp, int n, int hd,
                 float scale, float* out, int ldo, float* scores, unsigned short* probs) {
    const int blocks = (n + 15) / 16, lds = blocks * 16, pairs = (n + 1) / 2, ldp = 2 * pairs;
    float* inv = scores + rows * lds;  // [rows]
    int r = 0;
    for (; r + 6 <= rows; r += 6) score_rows<6>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds);
    switch (rows - r) {
    case 5: score_rows<5>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds); break;
    case 4: score_rows<4>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds); break;
    case 3: score_rows<3>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds); break;
    case 2: score_rows<2>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds); break;
    case 1: score_rows<1>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds); break;
    default: break;
    }

    // Softmax without the division: the sums scale the outputs instead.
    const __mmask16 tail = static_cast<__mmask16>((1u << (n % 16)) - 1u);
    for (int i = 0; i < rows; ++i) {
        float* s = scores + i * lds;
        __m512 top = _mm512_set1_ps(-3.0e38f);
        int j = 0;
        for (; j + 16 <= n; j += 16) top = _mm512_max_ps(top, _mm512_loadu_ps(s + j));
        if (j < n) top = _mm512_max_ps(top, _mm512_mask_loadu_ps(_mm512_set1_ps(-3.0e38f), tail, s + j));
        const __m512 m = _mm512_set1_ps(max16(top)), sc = _mm512_set1_ps(scale);
        __m512 sum = _mm512_setzero_ps();
        for (j = 0; j + 16 <= n; j += 16) {
            const __m512 e = exp16(_mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(s + j), m), sc));
            sum = _mm512_add_ps(sum, e);
            _mm512_storeu_ps(s + j, e);
        }
        if (j < n) {
            const __m512 e = _mm512_maskz_mov_ps(tail, exp16(_mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(s + j), m), sc)));
            sum = _mm512_add_ps(sum, e);
            _mm512_storeu_ps(s + j, e);  // zeros past n: the padding of the pairs
        }
        inv[i] = 1.0f / sum16(sum);
        unsigned short* p = probs + i * ldp;
        j = 0;
        for (; j + 32 <= ldp; j += 32)
            _mm512_storeu_si512(p + j, (__m512i)_mm512_cvtne2ps_pbh(_mm512_loadu_ps(s + j + 16), _mm512_loadu_ps(s + j)));
        for (; j < ldp; ++j) p[j] = to_bf16(s[j]);
    }

    switch (hd / 16) {
    case 4: value_rows<4>(probs, ldp, rows, pairs, vp, hd, inv, out, ldo); break;
    case 3: value_rows<3>(probs, ldp, rows, pairs, vp, hd, inv, out, ldo); break;
    case 2: value_rows<2>(probs, ldp, rows, pairs, vp, hd, inv, out, ldo); break;
    case 1: value_rows<1>(probs, ldp, rows, pairs, vp, hd, inv, out, ldo); break;
    default: break;
    }
}

}  // namespace rozodid::whisper::kernels
