/*
 * Picks one of two builds of the same float kernels at run time. The generic build is compiled
 * here from the shared .inc, while on x86 the avx2 build is only declared here and linked in from
 * its own source file. Each public function asks has_avx2() once per call and forwards its
 * arguments unchanged, so callers see one interface whatever the processor.
 */
#include "speech/whisper/vector_math.h"

// VM_NS names the namespace the shared implementation lands in, which lets two builds of it
// coexist in one program.
#define VM_NS generic
#include "speech/whisper/vector_math_impl.inc"
#undef VM_NS

namespace rozodid::whisper {

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
// These declarations must follow the signatures in the shared implementation; a parameter list
// changed in one place alone ends in a link error.
void softmax(float* x, int n);
void gelu(float* x, int n);
void dot_rows(const float* q, const float* k, int ld, int n, int len, float scale, float* out);
void weighted_rows(const float* p, const float* v, int ld, int n, int len, float* out);
void dot_rows_half(const float* q, const unsigned short* k, int ld, int n, int len, float scale, float* out);
void weighted_rows_half(const float* p, const unsigned short* v, int ld, int n, int len, float* out);
void float_to_half(const float* in, unsigned short* out, long n);
void layer_norm(const float* x, int d, const float* gamma, const float* beta, float* y);
void half_to_float(const unsigned short* in, float* out, long n);
float quantize_int8(const float* row, int n, signed char* q);
float quantize_uint8(const float* row, int n, unsigned char* q);
void dequantize_int32(const int* acc, const int* comp, float scale, const float* col_scale, const float* bias,
                      float* out, int n);
}  // namespace avx2

namespace {
// All three features are required together, so a processor lacking one of them takes the generic
// path. The static runs the probe once, and its initialisation is thread-safe.
bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    }();
    return yes;
}
}  // namespace
#else
namespace avx2 = generic;  // no x86 build: one implementation
namespace {
// With the alias above, the avx2:: calls below still compile on other platforms, and the constant
// false sends them to the generic branch.
constexpr bool has_avx2() { return false; }
}  // namespace
#endif

void softmax(float* x, int n) {
    if (has_avx2()) avx2::softmax(x, n);
    else generic::softmax(x, n);
}

void gelu(float* x, int n) {
    if (has_avx2()) avx2::gelu(x, n);
    else generic::gelu(x, n);
}

// Consecutive rows start ld floats apart and len of them are used. With q = {1, 2}, a row {3, 4}
// and scale 0.5 the output is 11 * 0.5 = 5.5.
void dot_rows(const float* q, const float* k, int ld, int n, int len, float scale, float* out) {
    if (has_avx2()) avx2::dot_rows(q, k, ld, n, len, scale, out);
    else generic::dot_rows(q, k, ld, n, len, scale, out);
}

// With p = {0.25, 0.75} and rows {4} and {8} the output is 1 + 6 = 7.
void weighted_rows(const float* p, const float* v, int ld, int n, int len, float* out) {
    if (has_avx2()) avx2::weighted_rows(p, v, ld, n, len, out);
    else generic::weighted_rows(p, v, ld, n, len, out);
}

void dot_rows_half(const float* q, const unsigned short* k, int ld, int n, int len, float scale, float* out) {
    if (has_avx2()) avx2::dot_rows_half(q, k, ld, n, len, scale, out);
    else generic::dot_rows_half(q, k, ld, n, len, scale, out);
}

void weighted_rows_half(const float* p, const unsigned short* v, int ld, int n, int len, float* out) {
    if (has_avx2()) avx2::weighted_rows_half(p, v, ld, n, len, out);
    else generic::weighted_rows_half(p, v, ld, n, len, out);
}

void layer_norm(const float* x, int d, const float* gamma, const float* beta, float* y) {
    if (has_avx2()) avx2::layer_norm(x, d, gamma, beta, y);
    else generic::layer_norm(x, d, gamma, beta, y);
}

void float_to_half(const float* in, unsigned short* out, long n) {
    if (has_avx2()) avx2::float_to_half(in, out, n);
    else generic::float_to_half(in, out, n);
}

void half_to_float(const unsigned short* in, float* out, long n) {
    if (has_avx2()) avx2::half_to_float(in, out, n);
    else generic::half_to_float(in, out, n);
}

// The returned scale multiplies floats into integers, so going back means dividing by it: a row
// whose largest magnitude is 2.54 has scale 50, and 1.0 is stored as 50.
float quantize_int8(const float* row, int n, signed char* q) {
    return has_avx2() ? avx2::quantize_int8(row, n, q) : generic::quantize_int8(row, n, q);
}

// For that same row, 1.0 is stored as 50 + 128 = 178.
float quantize_uint8(const float* row, int n, unsigned char* q) {
    return has_avx2() ? avx2::quantize_uint8(row, n, q) : generic::quantize_uint8(row, n, q);
}

// The integer correction is added before any scaling: acc 300, comp -100, scale 0.01, col_scale
// 0.5 and bias 1 give 200 * 0.005 + 1 = 2.
void dequantize_int32(const int* acc, const int* comp, float scale, const float* col_scale, const float* bias,
                      float* out, int n) {
    if (has_avx2()) avx2::dequantize_int32(acc, comp, scale, col_scale, bias, out, n);
    else generic::dequantize_int32(acc, comp, scale, col_scale, bias, out, n);
}

}  // namespace rozodid::whisper
