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

namespace rozodid::whisper::kernels {

// Where a tile's results go, all pointers at its first row and column:
// y[i, j] (+)= float(sum + comp[j]) * (row_scale[i] * col_scale[j]) + bias[j]
// (bias may be null), rounded as dequantize_int32 rounds it; gelu: GELU of
// that (not with accumulate), as vector_math's gelu computes it within an ulp or two.
struct TileOut {
    float* y;
    int ldy;
    const std::int32_t* comp;
    const float* col_scale;
    const float* bias;
    const float* row_scale;
    bool accumulate;
    bool gelu;
};
// 12 rows x 32 columns over operands packed as int8_panels.h describes: a
// [k/4][12][4] unsigned, b [k/4][32][4] signed, k a multiple of 4. Writes the
// first `rows` rows and `cols` columns.
void tile_12x32_vnni(const std::uint8_t* a, const std::int8_t* b, int k, const TileOut& out, int rows, int cols);
// One row of activations quantized as quantize_uint8 does it, into row r of a
// tile [stride/4][12][4] (padding past k: 128). Returns the row's scale.
float quantize_into_tile_vnni(const float* x, int k, int stride, std::uint8_t* tile, int r);

}  // namespace rozodid::whisper::kernels
