// Speech chunks from per-window probabilities, with the reference
// transcriber's rules: a hysteresis band between neg_threshold and threshold,
// a tentative end that only closes a chunk after min_silence, optional
// splitting of over-long speech, then padding around every chunk.
#include <algorithm>

#include "speech/whisper/vad.h"

namespace rozodid::whisper {

namespace {
constexpr long long rate = 16000;
constexpr long long window = 512;
// The shortest pause that may serve as a cut when speech runs too long.
constexpr long long min_silence_at_max_speech = rate * 98 / 1000;
}  // namespace

std::vector<SpeechChunk> speech_chunks(const std::vector<float>& probs, std::size_t n_samples,
                                       const VadOptions& options) {
    const double threshold = options.threshold;
    const double neg_threshold =
        options.neg_threshold < 0 ? std::max(threshold - 0.15, 0.01) : options.neg_threshold;
    const long long length = (long long)n_samples;
    const long long min_speech = rate * options.min_speech_duration_ms / 1000;
    const long long min_silence = rate * options.min_silence_duration_ms / 1000;
    const long long pad = rate * options.speech_pad_ms / 1000;
    const double max_speech = double(rate) * options.max_speech_duration_s - double(window) - 2.0 * double(pad);

    std::vector<SpeechChunk> chunks;
    bool triggered = false;
    SpeechChunk current;
    bool has_current = false;
    // 0 means "none" for these three: no real value can be 0, since speech
    // that starts at window 0 can only end or pause at a later window.
    long long temp_end = 0, prev_end = 0, next_start = 0;

    for (std::size_t i = 0; i < probs.size(); ++i) {
        const double p = probs[i];
        const long long s = (long long)i * window;

        if (p >= threshold && temp_end) {
            temp_end = 0;
            if (next_start < prev_end) next_start = s;
        }
        if (p >= threshold && !triggered) {
            triggered = true;
            current = {s, 0};
            has_current = true;
            continue;
        }
        if (triggered && double(s - current.start) > max_speech) {
            if (prev_end) {
                current.end = prev_end;
                chunks.push_back(current);
                has_current = false;
                // Silence since prev_end and still not speech: the split ends speech.
                if (next_start < prev_end) {
                    triggered = false;
                } else {
                    current = {next_start, 0};
                    has_current = true;
                }
                prev_end = next_start = temp_end = 0;
            } else {
                current.end = s;
                chunks.push_back(current);
                has_current = false;
                prev_end = next_start = temp_end = 0;
                triggered = false;
                continue;
            }
        }
        if (p < neg_threshold && triggered) {
            if (!temp_end) temp_end = s;
            if (s - temp_end > min_silence_at_max_speech) prev_end = temp_end;
            if (s - temp_end < min_silence) continue;
            current.end = temp_end;
            if (current.end - current.start > min_speech) chunks.push_back(current);
            has_current = false;
            prev_end = next_start = temp_end = 0;
            triggered = false;
        }
    }
    if (has_current && length - current.start > min_speech) {
        current.end = length;
        chunks.push_back(current);
    }

    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SpeechChunk& chunk = chunks[i];
        if (i == 0) chunk.start = std::max(0LL, chunk.start - pad);
        if (i + 1 < chunks.size()) {
            SpeechChunk& next = chunks[i + 1];
            const long long gap = next.start - chunk.end;
            if (gap < 2 * pad) {
                chunk.end += gap / 2;
                next.start = std::max(0LL, next.start - gap / 2);
            } else {
                chunk.end = std::min(length, chunk.end + pad);
                next.start = std::max(0LL, next.start - pad);
            }
        } else {
            chunk.end = std::min(length, chunk.end + pad);
        }
    }
    return chunks;
}

}  // namespace rozodid::whisper
