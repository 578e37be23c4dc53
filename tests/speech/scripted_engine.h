// A speech model whose transcription a test writes: for each block it returns
// the segments the script gives, one at a time, asking the stop callback
// between them as the real engine does. Records the options and block sizes.
#pragma once

#include "speech/whisper/engine.h"

#include <functional>
#include <mutex>
#include <vector>

namespace rozodid::test {

class ScriptedModel : public whisper::Model {
public:
    using Script = std::function<std::vector<whisper::Segment>(const float* audio, std::size_t n)>;
    explicit ScriptedModel(Script script) : script_(std::move(script)) {}

    bool is_multilingual() const override { return true; }
    int n_mels() const override { return 80; }

    whisper::TranscriptionInfo transcribe(const float* audio, std::size_t n, const whisper::TranscribeOptions& options,
                                          const whisper::SegmentCallback& on_segment,
                                          const whisper::StopCallback& stop) const override {
        {
            std::lock_guard lock(mutex_);
            options_.push_back(options);
            sizes_.push_back(n);
        }
        for (const whisper::Segment& seg : script_(audio, n)) {
            if (stop && stop()) break;
            on_segment(seg);
        }
        return {options.language, n / 16000.0, n / 16000.0};
    }

    std::vector<whisper::TranscribeOptions> options() const {
        std::lock_guard lock(mutex_);
        return options_;
    }
    std::vector<std::size_t> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    Script script_;
    mutable std::mutex mutex_;
    mutable std::vector<whisper::TranscribeOptions> options_;
    mutable std::vector<std::size_t> sizes_;
};

// A segment made of words (start, end, text) with the given probabilities.
inline whisper::Segment segment(std::vector<whisper::Word> words, double no_speech = 0.1, double logprob = -0.3) {
    whisper::Segment s;
    for (const auto& w : words) s.text += w.word;
    s.words = std::move(words);
    s.no_speech_prob = no_speech;
    s.avg_logprob = logprob;
    if (!s.words.empty()) s.start = s.words.front().start, s.end = s.words.back().end;
    return s;
}

}  // namespace rozodid::test
