// Block kernels behind int8_gemm, one translation unit per instruction set
// (built with that set's compiler flags, and called only when the processor
// has it). c[i, j] = sum_p a[i, p] * w[j, p] over k bytes, k a multiple of 64;
// a unsigned, w signed.
#pragma once

#include <cstdint>

namespace rozodid::whisper::kernels {

void block_vnni512(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                   std::int32_t* c, int ldc);
// Built only with oneDNN (ROZODID_WITH_DNNL).
void block_dnnl(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                std::int32_t* c, int ldc);
void block_avx2(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                std::int32_t* c, int ldc);

}  // namespace rozodid::whisper::kernels

namespace rozodid::whisper::kernels {

// 12 rows x 32 columns over operands packed as int8_panels.h describes: a
// [k/4][12][4] unsigned, b [k/4][32][4] signed, k a multiple of 4. Stores the
// first `rows` rows and `cols` columns of c.
void tile_12x32_vnni(const std::uint8_t* a, const std::int8_t* b, int k, std::int32_t* c, int ldc, int rows,
                     int cols);

}  // namespace rozodid::whisper::kernels
