// Attention kernels built for one instruction set each (see int8_kernels.h).
// Layouts: keys of one head in float as [ceil(n/16)][hd][16 keys], values in
// bf16 as [ceil(n/2)][hd][2 rows], both zero padded; hd a multiple of 16, at most 64.
#pragma once

namespace rozodid::whisper::kernels {

// Sizes in elements of the packed keys and values of one head.
inline long packed_keys_bf16(int n, int hd) { return long((n + 15) / 16) * 16 * hd; }
inline long packed_values_bf16(int n, int hd) { return long((n + 1) / 2) * 2 * hd; }
// Scratch of attend_bf16 for `rows` queries: floats and shorts.
inline long attend_scores_bf16(int rows, int n) { return long(rows) * ((n + 15) / 16 * 16 + 1 + 16); }
inline long attend_probs_bf16(int rows, int n) { return long(rows) * ((n + 1) / 2 * 2); }

void pack_kv_bf16(const float* k, const float* v, int ld, int n, int hd, float* kp, unsigned short* vp);
// out[r] = softmax(scale * q[r] k^T) v for `rows` query rows (stride ldq) over n packed keys and values.
void attend_bf16(const float* q, int ldq, int rows, const float* kp, const unsigned short* vp, int n, int hd,
                 float scale, float* out, int ldo, float* scores, unsigned short* probs);

}  // namespace rozodid::whisper::kernels
