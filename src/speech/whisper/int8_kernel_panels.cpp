// AVX-512 VNNI on operands packed for it (see int8_panels.h): 12 rows x 32
// columns per tile, 24 sums in registers, each group of 4 activation bytes
// broadcast into the dot products; the sums are turned into floats right out
// of the registers. No standard headers here (see the VNNI kernel).
// GCC 12 warns inside its own AVX-512 intrinsics (an undefined pass-through
// operand they never read).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "speech/whisper/int8_kernels.h"

namespace rozodid::whisper::kernels {

namespace {

// GELU of 16 lanes by the formula of vector_math's gelu (Abramowitz-Stegun
// 7.1.26 for erf, the same exp), within an ulp or two of it.
inline __m512 gelu16(__m512 v) {
    const __m512 z = _mm512_mul_ps(v, _mm512_set1_ps(0.70710678118654752f));
    const __m512 a = _mm512_abs_ps(z);
    const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(_mm512_set1_ps(0.3275911f), a, _mm512_set1_ps(1.0f)));
    __m512 poly = _mm512_fmadd_ps(_mm512_set1_ps(1.061405429f), t, _mm512_set1_ps(-1.453152027f));
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(1.421413741f));
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-0.284496736f));
    poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(0.254829592f));
    poly = _mm512_mul_ps(poly, t);
    // exp(-a^2), clamped below as exp_approx is
    const __m512 x = _mm512_max_ps(_mm512_mul_ps(_mm512_sub_ps(_mm512_setzero_ps(), a), a), _mm512_set1_ps(-87.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), _mm512_set1_ps(0.5f)),
                                          _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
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
    const __m512 ex = _mm512_mul_ps(p, _mm512_castsi512_ps(e));
    const __m512 erf_abs = _mm512_fnmadd_ps(poly, ex, _mm512_set1_ps(1.0f));
    const __mmask16 neg = _mm512_cmp_ps_mask(z, _mm512_setzero_ps(), _CMP_LT_OQ);
    const __m512 erf = _mm512_mask_sub_ps(erf_abs, neg, _mm512_setzero_ps(), erf_abs);
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), v), _mm512_add_ps(_mm512_set1_ps(1.0f), erf));
}

// Sixteen columns of one row: the rounding of dequantize_int32 (one fused
// multiply-add with the bias), then stored or added to what is there.
inline void finish(__m512i sum, const TileOut& o, int i, int j, __mmask16 mask) {
    const __m512i comp = _mm512_maskz_loadu_epi32(mask, o.comp + j);
    const __m512 scale = _mm512_mul_ps(_mm512_set1_ps(o.row_scale[i]), _mm512_maskz_loadu_ps(mask, o.col_scale + j));
    const __m512 v = _mm512_cvtepi32_ps(_mm512_add_epi32(sum, comp));
    __m512 r = o.bias ? _mm512_fmadd_ps(v, scale, _mm512_maskz_loadu_ps(mask, o.bias + j)) : _mm512_mul_ps(v, scale);
    float* y = o.y + long(i) * o.ldy + j;
    if (o.accumulate) r = _mm512_add_ps(_mm512_maskz_loadu_ps(mask, y), r);
    else if (o.gelu) r = gelu16(r);
    _mm512_mask_storeu_ps(y, mask, r);
}

}  // namespace

void tile_12x32_vnni(const std::uint8_t* a, const std::int8_t* b, int k, const TileOut& out, int rows, int cols) {
    __m512i lo[12], hi[12];
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) lo[i] = hi[i] = _mm512_setzero_si512();
    for (int p = 0; p < k; p += 4, a += 48, b += 128) {
        const __m512i b0 = _mm512_loadu_si512(b), b1 = _mm512_loadu_si512(b + 64);
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) {
            int v;
            __builtin_memcpy(&v, a + 4 * i, 4);
            const __m512i av = _mm512_set1_epi32(v);
            lo[i] = _mm512_dpbusd_epi32(lo[i], av, b0);
            hi[i] = _mm512_dpbusd_epi32(hi[i], av, b1);
        }
    }
    const __mmask16 m0 = cols >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << cols) - 1u);
    const __mmask16 m1 = cols >= 32 ? __mmask16(0xFFFF) : cols > 16 ? __mmask16((1u << (cols - 16)) - 1u) : __mmask16(0);
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i)
        if (i < rows) {
            finish(lo[i], out, i, 0, m0);
            if (m1) finish(hi[i], out, i, 16, m1);
        }
}

float quantize_into_tile_vnni(const float* x, int k, int stride, std::uint8_t* tile, int r) {
    __m512 top = _mm512_setzero_ps();
    int p = 0;
    for (; p + 16 <= k; p += 16) top = _mm512_max_ps(top, _mm512_abs_ps(_mm512_loadu_ps(x + p)));
    if (p < k)
        top = _mm512_max_ps(top, _mm512_abs_ps(_mm512_maskz_loadu_ps(__mmask16((1u << (k - p)) - 1u), x + p)));
    const float amax = _mm512_reduce_max_ps(top);
    const float s = amax > 0 ? 127.0f / amax : 1.0f;
    // As quantize_uint8 is built: (x * s + 1.5 * 2^23) in one fused step, less 1.5 * 2^23, truncated, + 128.
    const __m512 vs = _mm512_set1_ps(s), magic = _mm512_set1_ps(12582912.0f);
    std::uint8_t* out = tile + r * 4;
    for (p = 0; p < stride; p += 16) {
        const int left = k - p;
        const __mmask16 mask = left >= 16 ? __mmask16(0xFFFF) : left > 0 ? __mmask16((1u << left) - 1u) : __mmask16(0);
        const __m512 v = _mm512_maskz_loadu_ps(mask, x + p);
        const __m512i q = _mm512_add_epi32(
            _mm512_cvttps_epi32(_mm512_sub_ps(_mm512_fmadd_ps(v, vs, magic), magic)), _mm512_set1_epi32(128));
        // Past k: 128, the zero of the shifted values.
        const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_mask_blend_epi32(mask, _mm512_set1_epi32(128), q));
        std::uint8_t* at = out + (p / 4) * 48;
        _mm_storeu_si32(at, bytes);
        _mm_storeu_si32(at + 48, _mm_bsrli_si128(bytes, 4));
        _mm_storeu_si32(at + 96, _mm_bsrli_si128(bytes, 8));
        _mm_storeu_si32(at + 144, _mm_bsrli_si128(bytes, 12));
    }
    return s;
}

}  // namespace rozodid::whisper::kernels
