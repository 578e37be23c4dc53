// The encoder's self-attention in bf16 products (AVX512-BF16), for the int8
// compute type: scores and weighted values as pairs of bf16 products summed in
// float, softmax in float. Internal to the engine.
#pragma once

namespace rozodid::whisper {

class ThreadPool;

// Whether this build and processor have it.
bool has_bf16_attention();
// qkv [n x 3d] (queries, keys, values of H heads of d / H columns, a multiple of
// 16 up to 64) -> ctx [n x d]: softmax(scale q k^T) v per head.
void self_attention_bf16(const float* qkv, int n, int d, int H, float scale, float* ctx, ThreadPool& pool);

}  // namespace rozodid::whisper
