// AVX2: bytes widened to 16 bits and multiplied pairwise into 32-bit sums
// (exact: 255 * 127 * 2 fits). No standard headers here (see the VNNI kernel).
#include <immintrin.h>

#include "speech/whisper/int8_kernels.h"

namespace rozodid::whisper::kernels {

namespace {

// Adds the eight lanes by halving: upper half onto lower, then 0x4E swaps the 64-bit halves and
// 0xB1 swaps neighbouring lanes.
inline std::int32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// Keeps MR x NR running sums. The largest shape used, 2 x 4, needs 8 sums, 4 weight vectors and 1
// activation vector, which fits the 16 registers of x86-64.
template <int MR, int NR>
inline void tile(const std::uint8_t* a, int lda, const std::int8_t* w, int ldw, int k, std::int32_t* c, int ldc) {
    __m256i acc[MR][NR];
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NR; ++j) acc[i][j] = _mm256_setzero_si256();
    // Reads 16 bytes at a time with no tail, so k must be a multiple of 16; int8_gemm passes the
    // padded stride.
    for (int p = 0; p < k; p += 16) {
        __m256i wv[NR];
        for (int j = 0; j < NR; ++j)
            wv[j] = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j * ldw + p)));
        for (int i = 0; i < MR; ++i) {
            // Activations are zero-extended and weights sign-extended: byte 200 must stay 200, not
            // turn into -56.
            const __m256i av =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * lda + p)));
            for (int j = 0; j < NR; ++j) acc[i][j] = _mm256_add_epi32(acc[i][j], _mm256_madd_epi16(av, wv[j]));
        }
    }
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NR; ++j) c[i * ldc + j] = hsum(acc[i][j]);
}

template <int MR>
inline void row_tiles(const std::uint8_t* a, int lda, const std::int8_t* w, int n, int ldw, int k, std::int32_t* c,
                      int ldc) {
    int j = 0;
    // Seven weight rows become one tile of four and three of one.
    for (; j + 4 <= n; j += 4) tile<MR, 4>(a, lda, w + j * ldw, ldw, k, c + j, ldc);
    for (; j < n; ++j) tile<MR, 1>(a, lda, w + j * ldw, ldw, k, c + j, ldc);
}

}  // namespace

void block_avx2(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                std::int32_t* c, int ldc) {
    int i = 0;
    // Rows go in pairs, so each loaded weight vector serves two; an odd last row runs alone.
    for (; i + 2 <= m; i += 2) row_tiles<2>(a + i * lda, lda, w, n, ldw, k, c + i * ldc, ldc);
    if (i < m) row_tiles<1>(a + i * lda, lda, w, n, ldw, k, c + i * ldc, ldc);
}

}  // namespace rozodid::whisper::kernels
