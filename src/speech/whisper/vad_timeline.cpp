// Speech chunks joined back to back, and times on that joined audio mapped
// back to the original: each chunk shifts by the silence removed before it.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "speech/whisper/vad.h"

namespace rozodid::whisper {

namespace {
constexpr double rate = 16000.0;

// Two decimals, rounded from the exact binary value with ties to even, as
// Python's round(x, 2) does. to_chars is correctly rounded and ignores the
// locale, so go through text.
double round2(double x) {
    if (!std::isfinite(x) || std::fabs(x) > 1e15) return x;
    char text[64];
    const auto printed = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
    double out = x;
    std::from_chars(text, printed.ptr, out);
    return out;
}
}  // namespace

SpeechTimeline::SpeechTimeline(std::vector<SpeechChunk> chunks) : chunks_(std::move(chunks)) {
    long long previous_end = 0, silent = 0;
    for (const SpeechChunk& chunk : chunks_) {
        silent += chunk.start - previous_end;
        previous_end = chunk.end;
        compressed_end_.push_back(chunk.end - silent);
        silence_before_.push_back(double(silent) / rate);
    }
}

std::vector<float> SpeechTimeline::collect(const float* audio, std::size_t n) const {
    std::vector<float> out;
    for (const SpeechChunk& chunk : chunks_) {
        const std::size_t from = std::size_t(std::clamp(chunk.start, 0LL, (long long)n));
        const std::size_t to = std::size_t(std::clamp(chunk.end, 0LL, (long long)n));
        if (to > from) out.insert(out.end(), audio + from, audio + to);
    }
    return out;
}

std::size_t SpeechTimeline::chunk_index(double t, bool is_end) const {
    if (compressed_end_.empty() || !std::isfinite(t)) return 0;
    const long long sample = (long long)(t * rate);
    if (is_end) {
        // An end exactly on a chunk boundary belongs to the chunk it closes.
        const auto hit = std::find(compressed_end_.begin(), compressed_end_.end(), sample);
        if (hit != compressed_end_.end()) return std::size_t(hit - compressed_end_.begin());
    }
    const auto after = std::upper_bound(compressed_end_.begin(), compressed_end_.end(), sample);
    return std::min(std::size_t(after - compressed_end_.begin()), compressed_end_.size() - 1);
}

double SpeechTimeline::restore_in_chunk(double t, std::size_t chunk) const {
    if (silence_before_.empty()) return round2(t);
    return round2(silence_before_[std::min(chunk, silence_before_.size() - 1)] + t);
}

double SpeechTimeline::restore(double t, bool is_end) const { return restore_in_chunk(t, chunk_index(t, is_end)); }

}  // namespace rozodid::whisper
