// Int8 products of many rows (the encoder's 1500 frames) on weights packed once
// at load, for the AVX-512 VNNI kernel: panels of 32 weight rows stored as
// [stride/4][32 rows][4 bytes], so that one 64-byte load holds 4 bytes of 16
// weight rows, and the activations packed per call the same way in tiles of 12
// rows. Sums are exact int32, so the results are those of int8_gemm on the
// unpacked weights. Internal to the engine.
#pragma once

#include <functional>

#include "speech/whisper/int8_gemm.h"

namespace rozodid::whisper {

// Whether this processor has the kernel (otherwise nothing is ever packed).
bool has_panel_kernel();
// Moves m.q into m.panels (no change without the kernel). The packed matrix
// serves int8_gemm with any number of rows, but is meant for many.
void pack_panels(QuantizedMatrix& m);
// The rows of several matrices of one width (not packed), one after the
// other, packed: the weights of several products of one input made one.
// Needs the kernel.
QuantizedMatrix stack_panels(const std::vector<const QuantizedMatrix*>& parts);

// A layer norm taken on each input row first (as vector_math's layer_norm).
struct RowNorm {
    const float* gamma;
    const float* beta;
};

// int8_gemm on packed weights; norm: of the rows of x, in the same pass as
// their quantization (the normalised rows are never stored).
void panel_gemm(const float* x, int m, const QuantizedMatrix& w, const float* bias, float* y, int ldy,
                ThreadPool& pool, bool gelu, bool accumulate, const RowNorm* norm = nullptr);
// The same product handed out in runs: sink(row, col, values, count) gets
// y[row, col .. col + count) (bias added), col a multiple of 32, from any
// thread of the pool, each run once.
using RowSink = std::function<void(int row, int col, const float* values, int count)>;
void panel_gemm_rows(const float* x, int m, const QuantizedMatrix& w, const float* bias, ThreadPool& pool,
                     const RowSink& sink);

}  // namespace rozodid::whisper
