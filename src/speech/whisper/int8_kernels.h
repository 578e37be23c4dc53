// Block kernels behind int8_gemm, one translation unit per instruction set
// (built with that set's compiler flags, and called only when the processor
// has it). c[i, j] = sum_p a[i, p] * w[j, p] over k bytes, k a multiple of 64;
// a unsigned, w signed.
#pragma once

#include <cstdint>

namespace rozodid::whisper::kernels {

void block_vnni512(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                   std::int32_t* c, int ldc);
// For few rows of a (a decoding step): each weight row read once, any n.
void rows_vnni512(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                  std::int32_t* c, int ldc);
// Built only with oneDNN (ROZODID_WITH_DNNL).
void block_dnnl(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                std::int32_t* c, int ldc);
void block_avx2(const std::uint8_t* a, int m, int lda, const std::int8_t* w, int n, int ldw, int k,
                std::int32_t* c, int ldc);

}  // namespace rozodid::whisper::kernels
