// Encoder self-attention on AVX-512: scores in float (softmax turns their
// absolute errors into relative errors of the weights, so they keep float
// precision), the weighted sum of values with bf16 dot products (AVX512-BF16:
// pairs of bf16 products into float sums, twice the multiply-adds of float per
// instruction; its rounding errors average out over the keys). Register tiles
// of 8 rows x 3 vectors (scores) and 6 rows x 4 vectors (values) keep 24 sums
// in flight.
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

// 2^t of 16 lanes for t <= 0 (very negative t gives 0): a relative error near
// 2e-7, far below the bf16 rounding the probabilities get next.
inline __m512 exp2_16(__m512 t) {
    const __m512 n = _mm512_roundscale_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 f = _mm512_sub_ps(t, n);  // [-0.5, 0.5]
    __m512 p = _mm512_set1_ps(1.535336188319500e-4f);
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.339887440266574e-3f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(9.618437357674640e-3f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(5.550332471162809e-2f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(2.402264791363012e-1f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(6.931472028550421e-1f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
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
// column, each query column broadcast. The sums start from init (0, or a huge
// negative number for the padding past the last key, which then never counts
// as a maximum and weighs 0); top[r] (16 lanes a row) keeps each row's maximum.
template <int MR, int NB>
inline void score_tile(const float* q, int ldq, int hd, const float* kp, float* s, int lds, const float* init,
                       float* top) {
    __m512 acc[MR][NB];
    for (int b = 0; b < NB; ++b) acc[0][b] = _mm512_loadu_ps(init + b * 16);
    for (int r = 1; r < MR; ++r)
        for (int b = 0; b < NB; ++b) acc[r][b] = acc[0][b];
    for (int c = 0; c < hd; ++c) {
        __m512 kv[NB];
        for (int b = 0; b < NB; ++b) kv[b] = _mm512_loadu_ps(kp + (b * hd + c) * 16);
        for (int r = 0; r < MR; ++r) {
            const __m512 qq = _mm512_set1_ps(q[r * ldq + c]);
            for (int b = 0; b < NB; ++b) acc[r][b] = _mm512_fmadd_ps(qq, kv[b], acc[r][b]);
        }
    }
    for (int r = 0; r < MR; ++r) {
        __m512 m = _mm512_loadu_ps(top + r * 16);
        for (int b = 0; b < NB; ++b) {
            _mm512_storeu_ps(s + r * lds + b * 16, acc[r][b]);
            m = _mm512_max_ps(m, acc[r][b]);
        }
        _mm512_storeu_ps(top + r * 16, m);
    }
}

// zeros: 64 zeros; tail: 64 floats, the last 16 those of the last block of keys.
// Groups of 3 blocks: 8 rows x 3 vectors of sums with 3 of keys and the
// broadcast spill less of the 32 registers than 6 x 4 did (some 3% faster).
template <int MR>
inline void score_rows(const float* q, int ldq, int hd, const float* kp, int blocks, float* s, int lds,
                       const float* zeros, const float* tail, float* top) {
    int b = 0;
    for (; b + 3 <= blocks; b += 3)
        score_tile<MR, 3>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds, b + 3 == blocks ? tail + 16 : zeros, top);
    switch (blocks - b) {
    case 2: score_tile<MR, 2>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds, tail + 32, top); break;
    case 1: score_tile<MR, 1>(q, ldq, hd, kp + b * hd * 16, s + b * 16, lds, tail + 48, top); break;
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
    float* top = inv + rows;           // [rows][16]
    constexpr float NONE = -1.0e30f;   // a padding key's score
    alignas(64) float zeros[64] = {}, tail[64] = {};
    for (int l = (n - 1) % 16 + 1; l < 16; ++l) tail[48 + l] = NONE;
    for (int i = 0; i < rows * 16; ++i) top[i] = NONE;
    int r = 0;
    for (; r + 8 <= rows; r += 8)
        score_rows<8>(q + long(r) * ldq, ldq, hd, kp, blocks, scores + r * lds, lds, zeros, tail, top + r * 16);
    const float* qr = q + long(r) * ldq;
    float* sr = scores + r * lds;
    float* tr = top + r * 16;
    switch (rows - r) {
    case 7: score_rows<7>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    case 6: score_rows<6>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    case 5: score_rows<5>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    case 4: score_rows<4>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    case 3: score_rows<3>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    case 2: score_rows<2>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    case 1: score_rows<1>(qr, ldq, hd, kp, blocks, sr, lds, zeros, tail, tr); break;
    default: break;
    }

    // Softmax without the division (the sums scale the outputs instead), in one
    // pass: exp(scale (s - max)) = 2^(s c - max c) with c = scale log2(e), then
    // straight to bf16. The padding weighs 0.
    const __m512 c = _mm512_set1_ps(scale * 1.44269504088896341f);
    for (int i = 0; i < rows; ++i) {
        const float* s = scores + i * lds;
        const __m512 mc = _mm512_set1_ps(max16(_mm512_loadu_ps(top + i * 16)) * scale * 1.44269504088896341f);
        __m512 sum = _mm512_setzero_ps();
        unsigned short* p = probs + i * ldp;
        int j = 0;
        for (; j + 32 <= ldp; j += 32) {
            const __m512 e0 = exp2_16(_mm512_fmsub_ps(_mm512_loadu_ps(s + j), c, mc));
            const __m512 e1 = exp2_16(_mm512_fmsub_ps(_mm512_loadu_ps(s + j + 16), c, mc));
            sum = _mm512_add_ps(sum, _mm512_add_ps(e0, e1));
            _mm512_storeu_si512(p + j, (__m512i)_mm512_cvtne2ps_pbh(e1, e0));
        }
        for (; j < lds; j += 16) {  // the last 16 or fewer (lds covers ldp)
            const __m512 e = exp2_16(_mm512_fmsub_ps(_mm512_loadu_ps(s + j), c, mc));
            sum = _mm512_add_ps(sum, e);
            const int left = ldp - j;
            if (left > 0)
                _mm256_mask_storeu_epi16(p + j, left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1u),
                                         (__m256i)_mm512_cvtneps_pbh(e));
        }
        inv[i] = 1.0f / sum16(sum);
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
