// The weights of the Silero VAD v6 network as read from its ONNX export, in
// PyTorch's layouts: convolutions [out][in][kernel], LSTMCell gate blocks in
// the order input, forget, cell, output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rozodid::whisper {

struct SileroWeights {
    static constexpr int window = 512;       // new samples per step at 16 kHz
    static constexpr int context = 64;       // samples carried over from the previous step
    static constexpr int fft = 256;          // STFT frame
    static constexpr int hop = 128;
    static constexpr int bins = fft / 2 + 1;  // 129
    static constexpr int hidden = 128;

    struct Conv {
        int in = 0, out = 0, stride = 1;  // kernel 3, padding 1
        std::vector<float> weight;        // [out][in][3]
        std::vector<float> bias;          // [out]
    };

    std::vector<float> basis;  // [2 * bins][fft]: real rows, then imaginary rows
    Conv encoder[4];
    std::vector<float> weight_ih, weight_hh;  // [4 * hidden][hidden]
    std::vector<float> bias_ih, bias_hh;      // [4 * hidden]
    std::vector<float> head_weight;           // [hidden]
    float head_bias = 0;
};

// Finds the 16 kHz weights in the file (the then-branch of its sample-rate
// switch, or the graph itself) and checks every shape. Throws ModelError
// naming `file_name` and the weight that is missing or wrong.
SileroWeights read_silero_weights(std::string_view onnx_bytes, const std::string& file_name);

}  // namespace rozodid::whisper
