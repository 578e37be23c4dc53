// Building blocks of the network: linear layers (float or int8), layer norm,
// GELU and softmax, and the weights of every layer. Internal to the engine.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "speech/whisper/int8_gemm.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/network.h"
#include "speech/whisper/vector_math.h"

namespace rozodid::whisper {

class ThreadPool;

// Up to this many rows a product gives each row exactly the sums it would get
// alone (a batch of decoding steps); more rows take the faster matrix product.
inline constexpr int ROW_EXACT_ROWS = 8;

// y = x * W^T + b; W is [out x in].
struct Linear {
    int out = 0, in = 0;
    std::vector<float> w;      // float compute
    QuantizedMatrix q;         // int8 compute
    std::vector<float> b;      // empty: no bias

    bool quantized() const { return !q.empty(); }
    // x: [rows x in] -> y: [rows x ldy] (the first `out` columns).
    // accumulate: y += the result (a residual connection), no GELU then.
    void apply(const float* x, int rows, float* y, int ldy, ThreadPool& pool, bool gelu = false,
               bool accumulate = false) const;
    void apply(const float* x, int rows, float* y, ThreadPool& pool, bool gelu = false) const {
        apply(x, rows, y, out, pool, gelu);
    }
    void add_to(const float* x, int rows, float* y, ThreadPool& pool) const { apply(x, rows, y, out, pool, false, true); }
};

struct Norm {
    std::vector<float> gamma, beta;
    void apply(const float* x, int rows, int d, float* y) const;  // epsilon 1e-5
};

struct EncoderLayer {
    Norm attn_norm;
    Linear qkv, attn_out;
    Norm ffn_norm;
    Linear fc1, fc2;
};

struct DecoderLayer {
    Norm self_norm;
    Linear qkv, self_out;
    Norm cross_norm;
    Linear cross_q, cross_kv, cross_out;
    Norm ffn_norm;
    Linear fc1, fc2;
};

struct NetworkWeights {
    Linear conv1, conv2;          // as [d x in*3] products over im2col rows
    std::vector<float> enc_pos;   // [audio_ctx x d]
    std::vector<EncoderLayer> encoder;
    Norm enc_norm;
    Linear embed;                 // [vocab x d], no bias: also the output projection
    std::vector<float> dec_pos;   // [text_ctx x d]
    std::vector<DecoderLayer> decoder;
    Norm dec_norm;
    // int8: the cross-attention keys and values of every decoder layer as one
    // product of the encoder output (layer after layer, [2d] columns each); the
    // layers' own cross_kv are then empty.
    QuantizedMatrix cross_kv_all;
    std::vector<float> cross_kv_bias;

    void embed_row(int token, float* out) const;
};

// Reads every weight from a model file. quantize: int8 compute type.
NetworkWeights load_weights(const ModelBin& model, const NetworkDims& dims, bool quantize);
NetworkDims read_dims(const ModelBin& model);


}  // namespace rozodid::whisper
