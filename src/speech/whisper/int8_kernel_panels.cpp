// AVX-512 VNNI on operands packed for it (see int8_panels.h): 12 rows x 32
// columns per tile, 24 sums in registers, each group of 4 activation bytes
// broadcast straight from memory into the dot products. No standard headers
// here (see the VNNI kernel).
#include <immintrin.h>

#include "speech/whisper/int8_kernels.h"

namespace rozodid::whisper::kernels {

void tile_12x32_vnni(const std::uint8_t* a, const std::int8_t* b, int k, std::int32_t* c, int ldc, int rows,
                     int cols) {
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
    if (cols >= 32) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            if (i < rows) {
                _mm512_storeu_si512(c + i * ldc, lo[i]);
                _mm512_storeu_si512(c + i * ldc + 16, hi[i]);
            }
        return;
    }
    const __mmask16 m0 = cols >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << cols) - 1u);
    const __mmask16 m1 = cols > 16 ? __mmask16((1u << (cols - 16)) - 1u) : __mmask16(0);
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i)
        if (i < rows) {
            _mm512_mask_storeu_epi32(c + i * ldc, m0, lo[i]);
            _mm512_mask_storeu_epi32(c + i * ldc + 16, m1, hi[i]);
        }
}

}  // namespace rozodid::whisper::kernels
