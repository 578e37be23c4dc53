// AVX-512 VNNI for products of few rows (a decoding step): there every weight
// byte is used by one to a few activation rows, so the product is a stream of
// the weights and its speed is the memory's. Weight rows are taken 16 at a
// time (one contiguous run of memory), each one read once for all the rows of
// activations, and the 16 x 16 lane sums are folded into one vector of 16
// results at the end instead of 16 horizontal sums.
#include <immintrin.h>

#include "speech/whisper/int8_kernels.h"

namespace rozodid::whisper::kernels {

namespace {

// Lane sums of 16 vectors: out lane j = sum of the lanes of v[j].
inline __m512i fold16(const __m512i* v) {
    __m512i a[8], b[4], c[2];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm512_add_epi32(_mm512_unpacklo_epi32(v[2 * i], v[2 * i + 1]),
                                _mm512_unpackhi_epi32(v[2 * i], v[2 * i + 1]));
    // a[i], per 128-bit lane: partial sums of v[2i], v[2i+1], v[2i], v[2i+1].
    for (int i = 0; i < 4; ++i)
        b[i] = _mm512_add_epi32(_mm512_unpacklo_epi64(a[2 * i], a[2 * i + 1]),
                                _mm512_unpackhi_epi64(a[2 * i], a[2 * i + 1]));
    // b[i], per 128-bit lane: the lane's sums of v[4i .. 4i+3].
    for (int i = 0; i < 2; ++i)
        c[i] = _mm512_add_epi32(_mm512_shuffle_i32x4(b[2 * i], b[2 * i + 1], 0x88),
                                _mm512_shuffle_i32x4(b[2 * i], b[2 * i + 1], 0xDD));
    // c[i]: 128-bit lanes hold v[8i .. 8i+3] over lanes 0+1, 2+3, then v[8i+4 ..] likewise.
    return _mm512_add_epi32(_mm512_shuffle_i32x4(c[0], c[1], 0x88), _mm512_shuffle_i32x4(c[0], c[1], 0xDD));
}

// MR activation rows times NR weight rows over k bytes; lane vectors into part[i * 16 + j].
template <int MR, int NR>
inline void tile(const std::uint8_t* a, int lda, const std::int8_t* w, int ldw, int k, __m512i* part,
                 const char* ahead, int ahead_step) {
    __m512i acc[MR][NR];
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NR; ++j) acc[i][j] = _mm512_setzero_si512();
    for (int p = 0; p < k; p += 64) {
        if (ahead)
            for (int j = 0; j < NR; ++j) _mm_prefetch(ahead + (p / 64) * ahead_step + j * 64, _MM_HINT_T0);
        __m512i wv[NR];
        for (int j = 0; j < NR; ++j) wv[j] = _mm512_loadu_si512(w + j * ldw + p);
        for (int i = 0; i < MR; ++i) {
            const __m512i av = _mm512_loadu_si512(a + i * lda + p);
            for (int j = 0; j < NR; ++j) acc[i][j] = _mm512_dpbusd_epi32(acc[i][j], av, wv[j]);
        }
    }
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NR; ++j) part[i * 16 + j] = acc[i][j];
}

// Up to 4 activation rows against one panel of `n` <= 16 weight rows.
template <int MR>
inline void panel(const std::uint8_t* a, int lda, const std::int8_t* w, int n, int ldw, int k, std::int32_t* c,
                  int ldc, const char* ahead) {
    constexpr int NR = MR == 1 ? 16 : MR == 2 ? 8 : 4;
    __m512i part[MR * 16];
    int j = 0;
    // Prefetch: the panel's bytes, spread evenly over its k steps (16 * 64 bytes each step).
    for (; j + NR <= n; j += NR)
        tile<MR, NR>(a, lda, w + j * ldw, ldw, k, part + j, ahead ? ahead + j * 64 : nullptr, 16 * 64);
    for (; j < n; ++j) tile<MR, 1>(a, lda, w + j * ldw, ldw, k, part + j, nullptr, 0);
    for (int i = 0; i < MR; ++i)
        for (int r = n; r < 16; ++r) part[i * 16 + r] = _mm512_setzero_si512();
    const __mmask16 keep = __mmask16((1u << n) - 1);
    for (int i = 0; i < MR; ++i) _mm512_mask_storeu_epi32(c + i * ldc, keep, fold16(part + i * 16));
}

}  // namespace

void rows_vnni512(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                  std::int32_t* c, int ldc) {
    // The hardware's prefetch alone leaves a core at a fraction of the memory's
    // speed here: the first panels (some 32 KB) are asked for at once, then
    // each panel that far ahead while one is summed. Only this call's rows:
    // a decoding step's calls are short, and the rows after them are another
    // thread's.
    const int dist = 32768 / (16 * ldw) > 1 ? 32768 / (16 * ldw) : 1;
    {
        const int first = n < 16 * dist ? n : 16 * dist;
        const char* b = reinterpret_cast<const char*>(w);
        for (long off = 0; off < long(first) * ldw; off += 64) _mm_prefetch(b + off, _MM_HINT_T0);
    }
    for (int j = 0; j < n; j += 16) {
        const int nb = n - j < 16 ? n - j : 16;
        const std::int8_t* wj = w + long(j) * ldw;
        const char* ahead = j + 16 * dist + 16 <= n ? reinterpret_cast<const char*>(wj + long(16 * dist) * ldw) : nullptr;
        // The first rows read the panel from memory; the others find it in the cache.
        int i = 0;
        for (; i + 4 <= m; i += 4) panel<4>(a + i * lda, lda, wj, nb, ldw, k, c + i * ldc + j, ldc, i == 0 ? ahead : nullptr);
        switch (m - i) {
        case 3: panel<3>(a + i * lda, lda, wj, nb, ldw, k, c + i * ldc + j, ldc, i == 0 ? ahead : nullptr); break;
        case 2: panel<2>(a + i * lda, lda, wj, nb, ldw, k, c + i * ldc + j, ldc, i == 0 ? ahead : nullptr); break;
        case 1: panel<1>(a + i * lda, lda, wj, nb, ldw, k, c + i * ldc + j, ldc, i == 0 ? ahead : nullptr); break;
        default: break;
        }
    }
}

}  // namespace rozodid::whisper::kernels
