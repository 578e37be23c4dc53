// Softmax and GELU over float arrays: the hot element-wise loops of the
// network, written so that the compiler vectorises them (an AVX2/FMA build is
// picked at run time where the processor has it). exp has a relative error
// below 3e-7; erf (Abramowitz-Stegun 7.1.26) an absolute error below 2e-7.
#pragma once

namespace rozodid::whisper {

void softmax(float* x, int n);       // in place
void gelu(float* x, int n);          // in place, 0.5 x (1 + erf(x / sqrt 2))

// Load-time conversions: IEEE half to float, and one weight row to int8 with
// its scale 127 / max|row| (1 for a zero row), rounded half to even.
void half_to_float(const unsigned short* in, float* out, long n);
float quantize_int8(const float* row, int n, signed char* q);
// Activations for the int8 product: as quantize_int8, stored shifted to unsigned (q + 128).
float quantize_uint8(const float* row, int n, unsigned char* q);
// out[j] = (acc[j] + comp[j]) * scale * col_scale[j] + bias[j] (bias may be null).
void dequantize_int32(const int* acc, const int* comp, float scale, const float* col_scale, const float* bias,
                      float* out, int n);

// Attention of one query over n rows of keys / values (row stride ld):
// out[j] = scale * dot(q, k_j) for j < n, and out[c] = sum_j p[j] * v_j[c] for c < len.
void dot_rows(const float* q, const float* k, int ld, int n, int len, float scale, float* out);
void weighted_rows(const float* p, const float* v, int ld, int n, int len, float* out);
// The same over rows stored as IEEE halves.
void dot_rows_half(const float* q, const unsigned short* k, int ld, int n, int len, float scale, float* out);
void weighted_rows_half(const float* p, const unsigned short* v, int ld, int n, int len, float* out);
// y = (x - mean) / sqrt(variance + 1e-5) * gamma + beta over one row of d (y may be x).
void layer_norm(const float* x, int d, const float* gamma, const float* beta, float* y);
// Floats to IEEE halves, rounded to nearest even.
void float_to_half(const float* in, unsigned short* out, long n);

}  // namespace rozodid::whisper
