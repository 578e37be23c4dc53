// The decoder's cross-attention over keys and values kept as int8, one scale
// per row of one head (the 64 values of one encoder frame), for the int8
// compute type: every decoding step reads all of them, so a quarter of the
// float bytes is most of a quarter of the time. Queries, sums and
// probabilities stay float. Internal to the engine.
#pragma once

namespace rozodid::whisper {

// Built for x86-64 only, and called only where the processor has AVX-512
// (F, BW, DQ, VL); rows of 64 values.
namespace kernels {
// Rows of 64 int8 values with their factors back to float (value = q * inv[j]).
// out[j] = scale * dot(q, k_j) for j < n.
void dot_rows_int8(const float* q, const signed char* k, const float* inv, int n, float scale, float* out);
// out[c] = sum_j p[j] * v_j[c] for c < 64.
void weighted_rows_int8(const float* p, const signed char* v, const float* inv, int n, float* out);
// out[j * 64 + c] = v_j[c] for j < n: rows back to float (many queries at once take a matrix product).
void widen_rows_int8(const signed char* v, const float* inv, int n, float* out);
}  // namespace kernels

}  // namespace rozodid::whisper
