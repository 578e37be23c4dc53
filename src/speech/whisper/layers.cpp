/*
 * Builds the network's layers from a model file and applies the linear and norm ones to rows of
 * floats. read_dims takes the sizes from variable shapes and must come first, since load_weights
 * uses them to request each variable in its expected shape. Weights end up either as float
 * matrices or as int8 ones, and Linear::apply chooses its path by which of the two a layer holds.
 * With the panel kernel, quantized encoder weights are packed, and the decoder layers' cross_kv
 * matrices are merged into a single one.
 */
#include "speech/whisper/layers.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/whisper/int8_panels.h"
#include "speech/whisper/thread_pool.h"

namespace rozodid::whisper {

namespace {
constexpr std::size_t PIECE_BYTES = 128 * 1024;  // weights per piece: well inside L2
}  // namespace

// Computes y = x * w^T + b for `rows` dense rows of `in` floats, one output row every ldy floats,
// so the result may be a slice of a wider matrix. An empty b means no bias. Quantized weights go
// to int8_gemm whole; float weights are split here by output column.
void Linear::apply(const float* x, int rows, float* y, int ldy, ThreadPool& pool, bool gelu_after,
                   bool accumulate) const {
    if (quantized()) {
        int8_gemm(x, rows, q, b.empty() ? nullptr : b.data(), y, ldy, pool, gelu_after && !accumulate, accumulate);
        return;
    }
    // BLAS scales the old y by beta: 0 overwrites it, 1 adds the product to it.
    const float beta = accumulate ? 1.0f : 0.0f;
    // When accumulating, the rows also hold what was in y before, so a GELU would be taken of the
    // earlier values too; the request is dropped, as on the int8 path.
    gelu_after = gelu_after && !accumulate;
    // Split the output columns over the pool; each piece is one single-threaded sgemm.
    pool.parallel_for(std::size_t(out), [&](std::size_t c0, std::size_t c1) {
        const int nc = int(c1 - c0);
        const float* wc = w.data() + c0 * std::size_t(in);
        if (rows <= ROW_EXACT_ROWS) {
            // Decoding steps: sgemm would repack the whole weight matrix each call. Each
            // piece of weights is read from memory once and from the cache for the other
            // rows, and every row gets the same sums whatever rows come with it.
            const std::size_t piece =
                std::max<std::size_t>(16, PIECE_BYTES / (std::size_t(in) * sizeof(float)) / 16 * 16);
            // Example for the piece size: in = 384 makes a weight row 1536 bytes, 131072 / 1536 =
            // 85, rounded down to 80 rows. Very wide inputs still get 16 rows, even if those
            // exceed PIECE_BYTES.
            for (std::size_t p0 = c0; p0 < c1; p0 += piece) {
                const int np = int(std::min(piece, c1 - p0));
                for (int r = 0; r < rows; ++r)
                    cblas_sgemv(CblasRowMajor, CblasNoTrans, np, in, 1.0f, w.data() + p0 * std::size_t(in), in,
                                x + std::size_t(r) * std::size_t(in), 1, beta,
                                y + std::size_t(r) * std::size_t(ldy) + p0, 1);
            }
        } else
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, nc, in, 1.0f, x, in, wc, in, beta, y + c0, ldy);
        // Bias and GELU follow in the same task, after its product is complete. A task touches
        // only columns c0 to c1 of each row, so tasks need no locking between them.
        for (int r = 0; r < rows; ++r) {
            float* row = y + std::size_t(r) * std::size_t(ldy);
            if (!b.empty())
                for (std::size_t c = c0; c < c1; ++c) row[c] += b[c];
            if (gelu_after) gelu(row + c0, int(c1 - c0));
        }
    }, 16);
}

// Input and output rows are both dense, d floats apart; ldy-style strides are not supported here.
void Norm::apply(const float* x, int rows, int d, float* y) const {
    for (int r = 0; r < rows; ++r)
        layer_norm(x + std::size_t(r) * std::size_t(d), d, gamma.data(), beta.data(), y + std::size_t(r) * std::size_t(d));
}

// Writes embed.in floats to out, from either form of the table. The token is not range-checked, so
// the caller must keep it within 0 to vocab - 1.
void NetworkWeights::embed_row(int token, float* out) const {
    if (embed.quantized()) dequantize_row(embed.q, token, out);
    else std::memcpy(out, embed.w.data() + std::size_t(token) * std::size_t(embed.in), std::size_t(embed.in) * 4);
}

namespace {

std::vector<float> floats(const ModelBin& m, const std::string& name, const std::vector<std::int64_t>& shape) {
    return to_float(m.get(name, shape));
}

Norm norm(const ModelBin& m, const std::string& prefix, int d) {
    return {floats(m, prefix + "/gamma", {d}), floats(m, prefix + "/beta", {d})};
}

// weight_shape: as stored (a conv weight is [out, in, 3]); viewed as [out x rest].
Linear linear(const ModelBin& m, const std::string& prefix, const std::vector<std::int64_t>& weight_shape,
              bool quantize, bool has_bias = true) {
    Linear l;
    l.out = int(weight_shape[0]);
    l.in = 1;
    // All dimensions after the first are flattened into one: a [512, 80, 3] convolution becomes
    // 512 rows of 240 weights.
    for (std::size_t i = 1; i < weight_shape.size(); ++i) l.in *= int(weight_shape[i]);
    const Variable& w = m.get(prefix + "/weight", weight_shape);
    // Only int8 variables carry a scale, one value per output row; for other types the lookup is
    // skipped and the pointer stays null.
    const Variable* scale = w.dtype == DType::int8 ? m.find(prefix + "/weight_scale") : nullptr;
    if (w.dtype == DType::int8) {
        if (!scale) throw ModelError(m.file_name() + ": missing variable " + prefix + "/weight_scale");
        if (scale->elements() != std::size_t(l.out))
            throw ModelError(m.file_name() + ": variable " + prefix + "/weight_scale has " +
                             std::to_string(scale->elements()) + " values, expected " + std::to_string(l.out));
        const std::vector<float> s = to_float(*scale);
        if (quantize) {
            // The stored bytes and their scales are handed over directly, with no detour through
            // floats and no second rounding.
            l.q = from_quantized(reinterpret_cast<const std::int8_t*>(w.data), s.data(), l.out, l.in);
        } else {
            l.w = to_float(w);
            // A stored value is the real weight times its row's scale, so dividing restores it:
            // 127 with a scale of 254 is 0.5.
            for (int r = 0; r < l.out; ++r)
                for (int c = 0; c < l.in; ++c) l.w[std::size_t(r) * std::size_t(l.in) + std::size_t(c)] /= s[std::size_t(r)];
        }
    } else if (quantize) {
        // One row at a time: no float copy of a large matrix is ever made.
        l.q = make_quantized(l.out, l.in);
        std::vector<float> row(std::size_t(l.in));
        // A copy of the variable's description that is narrowed to a single row; the loop moves
        // its data pointer along. With 2-byte elements and in = 1024, row_bytes is 2048 and row 3
        // starts at byte 6144.
        Variable part = w;
        part.shape = {l.in};
        const std::size_t row_bytes = std::size_t(l.in) * dtype_size(w.dtype);
        part.num_bytes = row_bytes;
        for (int r = 0; r < l.out; ++r) {
            part.data = w.data + std::size_t(r) * row_bytes;
            to_float(part, row.data());
            quantize_row(l.q, r, row.data());
        }
    } else {
        l.w = to_float(w);
    }
    // Must stay after the branches above, as each of them reads w's data.
    m.release_pages(w);
    if (has_bias) l.b = floats(m, prefix + "/bias", {l.out});
    return l;
}

// Counts up from layer_0 and stops at the first index not found, so with layers 0, 1 and 3 in the
// file the result is 2.
int count_layers(const ModelBin& m, const std::string& prefix) {
    int n = 0;
    while (m.find(prefix + "/layer_" + std::to_string(n) + "/ffn/layer_norm/gamma")) ++n;
    return n;
}

}  // namespace

NetworkDims read_dims(const ModelBin& m) {
    NetworkDims d;
    const Variable& conv1 = m.get("encoder/conv1/weight");
    if (conv1.shape.size() != 3 || conv1.shape[2] != 3)
        throw ModelError(m.file_name() + ": variable encoder/conv1/weight is not a [d, mels, 3] convolution");
    d.d_model = int(conv1.shape[0]);
    d.n_mels = int(conv1.shape[1]);
    // The encoder's value wins, then the decoder's, then 0, which the next check rejects. That
    // check tests for n_heads <= 0 first, so the remainder is never taken by zero.
    d.n_heads = int(m.scalar_int("encoder/num_heads", m.scalar_int("decoder/num_heads", 0)));
    if (d.n_heads <= 0 || d.d_model % d.n_heads != 0)
        throw ModelError(m.file_name() + ": encoder/num_heads (" + std::to_string(d.n_heads) +
                         ") does not divide the model width " + std::to_string(d.d_model));
    d.encoder_layers = count_layers(m, "encoder");
    d.decoder_layers = count_layers(m, "decoder");
    if (d.encoder_layers == 0) throw ModelError(m.file_name() + ": missing variable encoder/layer_0/ffn/layer_norm/gamma");
    if (d.decoder_layers == 0) throw ModelError(m.file_name() + ": missing variable decoder/layer_0/ffn/layer_norm/gamma");
    const Variable& pos = m.get("encoder/position_encodings/encodings");
    const Variable& emb = m.get("decoder/embeddings/weight");
    const Variable& tpos = m.get("decoder/position_encodings/encodings");
    if (pos.shape.size() != 2 || emb.shape.size() != 2 || tpos.shape.size() != 2)
        throw ModelError(m.file_name() + ": position or embedding tables are not matrices");
    // Only the first dimension of each table is used here; load_weights requests the tables with
    // d_model as the second.
    d.audio_ctx = int(pos.shape[0]);
    d.vocab = int(emb.shape[0]);
    d.text_ctx = int(tpos.shape[0]);
    return d;
}

NetworkWeights load_weights(const ModelBin& m, const NetworkDims& dims, bool quantize) {
    // Every feed-forward block is taken to be four times the model width: d = 512 gives f = 2048,
    // and any other size in the file does not match the requested shape.
    const std::int64_t d = dims.d_model, f = 4 * dims.d_model;
    NetworkWeights w;
    // The convolutions stay float: they are a small part of the work.
    w.conv1 = linear(m, "encoder/conv1", {d, dims.n_mels, 3}, false);
    w.conv2 = linear(m, "encoder/conv2", {d, d, 3}, false);
    w.enc_pos = floats(m, "encoder/position_encodings/encodings", {dims.audio_ctx, d});
    for (int i = 0; i < dims.encoder_layers; ++i) {
        const std::string p = "encoder/layer_" + std::to_string(i);
        EncoderLayer l;
        l.attn_norm = norm(m, p + "/self_attention/layer_norm", int(d));
        // One matrix of 3 * d rows, so a single product yields all three d-wide parts for each
        // input row.
        l.qkv = linear(m, p + "/self_attention/linear_0", {3 * d, d}, quantize);
        l.attn_out = linear(m, p + "/self_attention/linear_1", {d, d}, quantize);
        l.ffn_norm = norm(m, p + "/ffn/layer_norm", int(d));
        l.fc1 = linear(m, p + "/ffn/linear_0", {f, d}, quantize);
        l.fc2 = linear(m, p + "/ffn/linear_1", {d, f}, quantize);
        // Only ever multiplied by the 1500 frames of a window.
        for (Linear* lin : {&l.qkv, &l.attn_out, &l.fc1, &l.fc2})
            if (lin->quantized()) pack_panels(lin->q);
        w.encoder.push_back(std::move(l));
    }
    w.enc_norm = norm(m, "encoder/layer_norm", int(d));
    // The output projection is tied to the embedding (an alias in the file).
    w.embed = linear(m, "decoder/embeddings", {dims.vocab, d}, quantize, false);
    // Tying is tested by address, not by content: the lookup of an alias has to give the very same
    // Variable. A separate projection is rejected even if its values are equal, while a file with
    // no projection at all is accepted.
    if (const Variable* proj = m.find("decoder/projection/weight");
        proj && proj != &m.get("decoder/embeddings/weight"))
        throw ModelError(m.file_name() + ": decoder/projection/weight is not tied to decoder/embeddings/weight");
    w.dec_pos = floats(m, "decoder/position_encodings/encodings", {dims.text_ctx, d});
    for (int i = 0; i < dims.decoder_layers; ++i) {
        const std::string p = "decoder/layer_" + std::to_string(i);
        DecoderLayer l;
        l.self_norm = norm(m, p + "/self_attention/layer_norm", int(d));
        // The decoder's matrices keep the plain row layout, because a decoding step multiplies few
        // rows and packed panels are meant for many.
        l.qkv = linear(m, p + "/self_attention/linear_0", {3 * d, d}, quantize);
        l.self_out = linear(m, p + "/self_attention/linear_1", {d, d}, quantize);
        l.cross_norm = norm(m, p + "/attention/layer_norm", int(d));
        l.cross_q = linear(m, p + "/attention/linear_0", {d, d}, quantize);
        l.cross_kv = linear(m, p + "/attention/linear_1", {2 * d, d}, quantize);
        l.cross_out = linear(m, p + "/attention/linear_2", {d, d}, quantize);
        l.ffn_norm = norm(m, p + "/ffn/layer_norm", int(d));
        l.fc1 = linear(m, p + "/ffn/linear_0", {f, d}, quantize);
        l.fc2 = linear(m, p + "/ffn/linear_1", {d, f}, quantize);
        w.decoder.push_back(std::move(l));
    }
    w.dec_norm = norm(m, "decoder/layer_norm", int(d));
    // Makes one product serve the cross_kv of all decoder layers. Each layer adds 2 * d rows in
    // layer order, so with d = 512 layer 3 owns outputs 3072 to 4095. The biases are joined in the
    // same order, to keep each one at its row's index.
    if (quantize && has_panel_kernel()) {
        std::vector<const QuantizedMatrix*> parts;
        for (DecoderLayer& l : w.decoder) {
            // These pointers go into w.decoder, so the vector must not grow until stack_panels has
            // read them; that is why this runs after the loading loop.
            parts.push_back(&l.cross_kv.q);
            w.cross_kv_bias.insert(w.cross_kv_bias.end(), l.cross_kv.b.begin(), l.cross_kv.b.end());
        }
        w.cross_kv_all = stack_panels(parts);
        // stack_panels has copied the weights, so the per-layer copies are freed. From here on
        // cross_kv is empty in each layer, and cross_kv_all with cross_kv_bias must be used
        // instead; without the kernel or quantization the per-layer matrices remain.
        for (DecoderLayer& l : w.decoder) l.cross_kv = Linear{};
    }
    return w;
}

}  // namespace rozodid::whisper
