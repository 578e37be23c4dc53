// Int8 matrix products for the "int8" compute type.
//
// Weights are quantized per output row at load (scale = 127 / max|row|, values
// rounded to nearest). Activations are quantized per row at each call the same
// way and shifted to unsigned (q + 128); a per-row compensation of the weights
// removes the shift again. Kernels: AVX-512 VNNI, AVX2, or plain C++, chosen
// once by what the processor offers.
#pragma once

#include <cstdint>
#include <vector>

namespace rozodid::whisper {

class ThreadPool;

struct QuantizedMatrix {
    int rows = 0, cols = 0;
    int stride = 0;                 // cols rounded up to 64; the padding holds zeros
    std::vector<std::int8_t> q;     // [rows x stride]
    std::vector<float> scale;       // per row: q = round(w * scale)
    std::vector<float> inv_scale;   // per row: 1 / scale
    std::vector<std::int32_t> comp; // per row: -128 * sum(q)
    // The weights packed for products of many rows (int8_panels.h); q is then empty.
    std::vector<std::int8_t> panels;

    bool empty() const { return rows == 0; }
};

QuantizedMatrix quantize_rows(const float* w, int rows, int cols);
// Row by row, for weights widened one row at a time.
QuantizedMatrix make_quantized(int rows, int cols);
void quantize_row(QuantizedMatrix& m, int r, const float* row);
// Already quantized storage (an int8 model file): q [rows x cols] and its scales.
QuantizedMatrix from_quantized(const std::int8_t* q, const float* scale, int rows, int cols);
// Row r back to floats (q / scale).
void dequantize_row(const QuantizedMatrix& m, int r, float* out);

// y[i, j] = sum_k x[i, k] * W[j, k] (+ bias[j]) for i < m, j < W.rows.
// ldy: row stride of y. Work is split over the pool by output columns.
// accumulate: y += the product instead (a residual connection; no GELU then).
void int8_gemm(const float* x, int m, const QuantizedMatrix& w, const float* bias, float* y, int ldy,
               ThreadPool& pool, bool gelu = false, bool accumulate = false);

// The rows of x quantized as int8_gemm quantizes them, for several partial
// products of one input (a decoding step computes each head's columns in the
// task that then uses them: one parallel call instead of two).
struct QuantizedRows {
    int m = 0, stride = 0;
    std::vector<std::uint8_t> a;  // [m x stride], shifted to unsigned
    std::vector<float> scale;     // per row
};
void quantize_activations(const float* x, int m, int k, QuantizedRows& out);
// Columns [j0, j1) of int8_gemm's y, on the calling thread alone; the same
// values int8_gemm gives them.
void int8_gemm_columns(const QuantizedRows& x, const QuantizedMatrix& w, int j0, int j1, const float* bias, float* y,
                       int ldy);

// Which kernel int8_gemm uses here ("onednn", "avx512-vnni", "avx2", "generic").
// oneDNN is used only on processors with VNNI: elsewhere its product may
// saturate 16-bit intermediate sums, ours never does.
const char* int8_kernel_name();
// Forces our own kernels even where oneDNN would be used (comparisons, tests).
void use_own_int8_kernels(bool own);
// Products of at most FEW_ROWS rows (decoding steps) take a kernel of their own
// where the processor has AVX-512 VNNI; false gives them the kernel above.
// (Measured: at 105 rows, an alignment pass, oneDNN's is faster per thread.)
inline constexpr int FEW_ROWS = 16;
void use_few_rows_int8_kernel(bool use);

}  // namespace rozodid::whisper
