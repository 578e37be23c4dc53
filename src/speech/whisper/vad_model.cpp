// The Silero VAD v6 network on the CPU. Everything before the LSTM depends on
// one window only, so a batch of windows goes through the STFT and the four
// convolutions as a few large matrix products; only the LSTM runs window by
// window.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "speech/whisper/engine.h"
#include "speech/whisper/vad.h"
#include "speech/whisper/vad_weights.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace rozodid::whisper {
namespace {

using W = SileroWeights;
// The four frames start at samples 0, 128, 256 and 384 of the 640 padded ones, so the last ends
// exactly at 640.
constexpr int frames_per_window = 4;  // (576 + 64 - 256) / 128 + 1
constexpr int padded = W::context + W::window + W::context;
// Bounds the size of the work buffers on long audio. It does not change the recurrence, since the
// LSTM state carries over from batch to batch.
constexpr std::size_t batch_windows = 256;

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Kernel 3, padding 1, then ReLU, over `batch` independent sequences of
// `length` steps. in: [batch * length][conv.in] -> out: [batch * out_len][conv.out].
int conv_relu(const W::Conv& conv, const std::vector<float>& in, std::size_t batch, int length,
              std::vector<float>& cols, std::vector<float>& out) {
    // Rounds up: 4 steps at stride 2 give 3 / 2 + 1 = 2, and 2 steps give 1.
    const int out_len = (length - 1) / conv.stride + 1;
    const int k_dim = conv.in * 3;
    // The buffer is reused between calls, so it is cleared each time; positions skipped below then
    // count as zero padding.
    cols.assign(batch * out_len * k_dim, 0.0f);
    for (std::size_t b = 0; b < batch; ++b)
        for (int t = 0; t < out_len; ++t) {
            // Each row gathers one output step's inputs, channel by channel with the three kernel
            // taps together. This must match the layout of conv.weight, and it turns the whole
            // convolution into a single matrix product.
            float* col = &cols[(b * out_len + t) * k_dim];
            for (int k = 0; k < 3; ++k) {
                const int src = t * conv.stride + k - 1;
                if (src < 0 || src >= length) continue;
                const float* x = &in[(b * length + src) * conv.in];
                for (int i = 0; i < conv.in; ++i) col[i * 3 + k] = x[i];
            }
        }
    const int rows = int(batch) * out_len;
    out.resize(std::size_t(rows) * conv.out);
    // The bias goes in first because the product below is added to the output (beta is 1) instead
    // of replacing it.
    for (int r = 0; r < rows; ++r) std::copy(conv.bias.begin(), conv.bias.end(), &out[std::size_t(r) * conv.out]);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, conv.out, k_dim, 1.0f, cols.data(), k_dim,
                conv.weight.data(), k_dim, 1.0f, out.data(), conv.out);
    for (float& v : out) v = std::max(v, 0.0f);
    return out_len;
}

class NativeSileroVad final : public SileroVad {
public:
    // Both bias vectors are added to the same gates at every step, so their sum is formed once
    // here. bias_hh must be at least as long as bias_ih.
    explicit NativeSileroVad(SileroWeights weights) : w_(std::move(weights)) {
        gate_bias_.resize(w_.bias_ih.size());
        for (std::size_t i = 0; i < gate_bias_.size(); ++i) gate_bias_[i] = w_.bias_ih[i] + w_.bias_hh[i];
    }

    std::vector<float> speech_probabilities(const float* audio, std::size_t n) const override {
        // Padding to a whole window always adds samples: a full window of
        // zeros when n is already a multiple of 512, as the reference does.
        const std::size_t windows = n / W::window + 1;
        // For example, n = 1000 gives 2 windows, n = 1024 gives 3, and n = 0 still gives one, made
        // of zeros.
        std::vector<float> probs(windows);
        // The LSTM state starts at zero for each call and lives outside the batch loop, so a
        // window sees the history of all earlier ones.
        std::vector<float> h(W::hidden, 0.0f), c(W::hidden, 0.0f), gates(4 * W::hidden);
        std::vector<float> frames, spectrum, a, b, cols, gates_x;
        float x[padded];

        // Reads zeros outside the audio: before its start, for the context of window 0, and past
        // its end, for the last window.
        const auto sample = [&](long long i) { return i >= 0 && std::size_t(i) < n ? audio[i] : 0.0f; };
        for (std::size_t first = 0; first < windows; first += batch_windows) {
            const std::size_t count = std::min(batch_windows, windows - first);

            frames.resize(count * frames_per_window * W::fft);
            for (std::size_t j = 0; j < count; ++j) {
                // Each window is preceded by the 64 samples before it: window 0 starts at -64,
                // window 1 at 448.
                const long long start = (long long)(first + j) * W::window - W::context;
                for (int i = 0; i < W::context + W::window; ++i) x[i] = sample(start + i);
                // Reflect padding on the right only, mirrored about the last sample.
                for (int i = 0; i < W::context; ++i) x[W::context + W::window + i] = x[W::context + W::window - 2 - i];
                for (int f = 0; f < frames_per_window; ++f)
                    std::copy(x + f * W::hop, x + f * W::hop + W::fft, &frames[(j * frames_per_window + f) * W::fft]);
            }
            const int rows = int(count) * frames_per_window;
            spectrum.resize(std::size_t(rows) * 2 * W::bins);
            // The transform is a product with a fixed basis. Each output row holds two halves of
            // W::bins values, which the loop below combines into one magnitude per bin.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, 2 * W::bins, W::fft, 1.0f, frames.data(),
                        W::fft, w_.basis.data(), W::fft, 0.0f, spectrum.data(), 2 * W::bins);
            a.resize(std::size_t(rows) * W::bins);
            for (int r = 0; r < rows; ++r) {
                const float* s = &spectrum[std::size_t(r) * 2 * W::bins];
                for (int k = 0; k < W::bins; ++k) a[std::size_t(r) * W::bins + k] = std::sqrt(s[k] * s[k] + s[W::bins + k] * s[W::bins + k]);
            }

            int length = frames_per_window;
            // The buffers a and b swap roles at each layer because conv_relu resizes and fills its
            // output while its input must stay intact.
            length = conv_relu(w_.encoder[0], a, count, length, cols, b);
            length = conv_relu(w_.encoder[1], b, count, length, cols, a);
            length = conv_relu(w_.encoder[2], a, count, length, cols, b);
            length = conv_relu(w_.encoder[3], b, count, length, cols, a);
            // One 128-vector per window remains (length 1).

            gates_x.resize(count * 4 * W::hidden);
            for (std::size_t j = 0; j < count; ++j)
                std::copy(gate_bias_.begin(), gate_bias_.end(), &gates_x[j * 4 * W::hidden]);
            // The part of the gates that depends on the window alone is computed for the whole
            // batch, on top of the summed bias. The recurrent part needs the previous h and has to
            // wait for the loop below.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(count), 4 * W::hidden, W::hidden, 1.0f,
                        a.data(), W::hidden * length, w_.weight_ih.data(), W::hidden, 1.0f, gates_x.data(),
                        4 * W::hidden);

            // Windows must run in time order, since each one uses the h and c left by the one
            // before.
            for (std::size_t j = 0; j < count; ++j) {
                std::copy_n(&gates_x[j * 4 * W::hidden], 4 * W::hidden, gates.begin());
                cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * W::hidden, W::hidden, 1.0f, w_.weight_hh.data(),
                            W::hidden, h.data(), 1, 1.0f, gates.data(), 1);
                float logit = w_.head_bias;
                // The gates lie in four blocks: input, forget, cell, output. Overwriting h here is
                // fine because the product above has already used the whole previous vector. The
                // output head is summed in the same pass: a ReLU on h, then a weighted sum plus
                // bias, then a sigmoid.
                for (int k = 0; k < W::hidden; ++k) {
                    const float in_gate = sigmoid(gates[k]);
                    const float forget_gate = sigmoid(gates[W::hidden + k]);
                    const float cell = std::tanh(gates[2 * W::hidden + k]);
                    const float out_gate = sigmoid(gates[3 * W::hidden + k]);
                    c[k] = forget_gate * c[k] + in_gate * cell;
                    h[k] = out_gate * std::tanh(c[k]);
                    logit += w_.head_weight[k] * std::max(h[k], 0.0f);
                }
                probs[first + j] = sigmoid(logit);
            }
        }
        return probs;
    }

private:
    SileroWeights w_;
    std::vector<float> gate_bias_;
};

// Asks the operating system for the running program's path; an empty path means it could not be
// found, and default_path() then falls back to a bare file name.
std::filesystem::path executable_path() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (got == 0) return {};
        // A truncated path is reported with a length equal to the buffer size, so only a smaller
        // result is complete; otherwise the buffer doubles and the call is repeated.
        if (got < buffer.size()) return std::filesystem::path(buffer.substr(0, got));
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    uint32_t size = 0;
    // The first call only reports the needed size, terminator included, which is why the path is
    // later taken through c_str().
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code ec;
    // Resolving symbolic links makes the search look beside the real executable, not beside a link
    // to it. If that fails, the unresolved path is used.
    const auto resolved = std::filesystem::canonical(buffer.c_str(), ec);
    return ec ? std::filesystem::path(buffer.c_str()) : resolved;
#else
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
#endif
}

// Going through u8string makes the path read as UTF-8 on every platform; on Windows a plain narrow
// string would be taken in the active code page.
std::filesystem::path from_utf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string to_utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::unique_ptr<SileroVad> SileroVad::load_bytes(const std::string& onnx_bytes, const std::string& name) {
    return std::make_unique<NativeSileroVad>(read_silero_weights(onnx_bytes, name));
}

std::unique_ptr<SileroVad> SileroVad::load(const std::string& onnx_path) {
    std::ifstream in(from_utf8(onnx_path), std::ios::binary);
    if (!in) throw ModelError(onnx_path + ": cannot be opened");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ModelError(onnx_path + ": read error");
    return load_bytes(bytes, onnx_path);
}

// Tries the places in order, and the first match wins. A non-empty environment variable is
// returned without checking that the file exists, so a wrong value shows up as an error in load()
// and not as a silent fallback.
std::string SileroVad::default_path() {
    static const char file_name[] = "silero_vad_v6.onnx";
    if (const char* env = std::getenv("ROZODID_VAD_MODEL"); env && *env) return env;
    std::error_code ec;
    const std::filesystem::path exe = executable_path();
    const std::filesystem::path beside = exe.empty() ? std::filesystem::path(file_name) : exe.parent_path() / file_name;
    // The error_code form makes a failed lookup count as "not a file" instead of throwing, so the
    // search goes on.
    if (std::filesystem::is_regular_file(beside, ec)) return to_utf8(beside);
#ifdef ROZODID_VAD_BUILD_COPY
    if (std::filesystem::is_regular_file(ROZODID_VAD_BUILD_COPY, ec)) return ROZODID_VAD_BUILD_COPY;
#endif
    // Not found: name the place it belongs, so the load error says where to look.
    return to_utf8(beside);
}

}  // namespace rozodid::whisper
