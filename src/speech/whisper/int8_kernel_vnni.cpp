// AVX-512 VNNI: 64 byte products per instruction. No standard headers here,
// so nothing built with these flags can leak into code run on other processors.
#include <immintrin.h>

#include "speech/whisper/int8_kernels.h"

namespace rozodid::whisper::kernels {

namespace {

inline std::int32_t hsum(__m512i v) {
    // _mm512_store_si512 requires a 64-byte aligned address and faults on any other, hence the
    // alignas.
    alignas(64) std::int32_t lanes[16];
    _mm512_store_si512(lanes, v);
    std::int32_t s = 0;
    for (int i = 0; i < 16; ++i) s += lanes[i];
    return s;
}

// Sums MR x NR products side by side, so each loaded activation vector serves NR weight rows. The
// 4 x 4 tile keeps 16 sums, 4 weight vectors and 1 activation vector live, 21 of the 32 zmm
// registers. Whole 64-byte vectors are read, so k must be a multiple of 64.
template <int MR, int NR>
inline void tile(const std::uint8_t* a, int lda, const std::int8_t* w, int ldw, int k, std::int32_t* c, int ldc) {
    __m512i acc[MR][NR];
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NR; ++j) acc[i][j] = _mm512_setzero_si512();
    for (int p = 0; p < k; p += 64) {
        __m512i wv[NR];
        for (int j = 0; j < NR; ++j) wv[j] = _mm512_loadu_si512(w + j * ldw + p);
        for (int i = 0; i < MR; ++i) {
            const __m512i av = _mm512_loadu_si512(a + i * lda + p);
            // The argument order matters: the second operand is taken as unsigned bytes, the third
            // as signed. Four neighbouring products are added to each int32 lane.
            for (int j = 0; j < NR; ++j) acc[i][j] = _mm512_dpbusd_epi32(acc[i][j], av, wv[j]);
        }
    }
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NR; ++j) c[i * ldc + j] = hsum(acc[i][j]);
}

// Weight rows go in fours, the last 1 to 3 in one narrower tile: n = 7 gives a tile of 4 and one
// of 3.
template <int MR>
inline void row_tiles(const std::uint8_t* a, int lda, const std::int8_t* w, int n, int ldw, int k, std::int32_t* c,
                      int ldc) {
    int j = 0;
    for (; j + 4 <= n; j += 4) tile<MR, 4>(a, lda, w + j * ldw, ldw, k, c + j, ldc);
    switch (n - j) {
    case 3: tile<MR, 3>(a, lda, w + j * ldw, ldw, k, c + j, ldc); break;
    case 2: tile<MR, 2>(a, lda, w + j * ldw, ldw, k, c + j, ldc); break;
    case 1: tile<MR, 1>(a, lda, w + j * ldw, ldw, k, c + j, ldc); break;
    default: break;
    }
}

}  // namespace

// Splits the activation rows as row_tiles splits the weight rows: m = 6 is a pass of 4 rows, then
// one of 2.
void block_vnni512(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                   std::int32_t* c, int ldc) {
    int i = 0;
    for (; i + 4 <= m; i += 4) row_tiles<4>(a + i * lda, lda, w, n, ldw, k, c + i * ldc, ldc);
    switch (m - i) {
    case 3: row_tiles<3>(a + i * lda, lda, w, n, ldw, k, c + i * ldc, ldc); break;
    case 2: row_tiles<2>(a + i * lda, lda, w, n, ldw, k, c + i * ldc, ldc); break;
    case 1: row_tiles<1>(a + i * lda, lda, w, n, ldw, k, c + i * ldc, ldc); break;
    default: break;
    }
}

}  // namespace rozodid::whisper::kernels
