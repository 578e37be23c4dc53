// The seam between decoding and the network.
//
// Decoding (decode.h) and word timing (align.h) see the network only through
// DecoderBackend, so tests can drive them with scripted logits. The real
// implementation is the transformer in network.h.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rozodid::whisper {

// Special token ids of one vocabulary (multilingual, English-only or large-v3).
struct SpecialTokens {
    int eot = 0;            // <|endoftext|>
    int sot = 0;            // <|startoftranscript|>
    int translate = 0;      // <|translate|>
    int transcribe = 0;     // <|transcribe|>
    int startoflm = 0;      // <|startoflm|>
    int startofprev = 0;    // <|startofprev|>
    int no_speech = 0;      // <|nospeech|> or <|nocaptions|>
    int notimestamps = 0;   // <|notimestamps|>
    int timestamp_begin = 0;  // <|0.00|>
    int vocab_size = 0;       // logits per step (the last id is <|30.00|>)
    int language(const std::string& code) const;  // <|ja|> ...; -1 when unknown
    std::vector<std::string> languages;            // in id order, from <|en|>
    int first_language_id = 0;
};

// Per-window decoder state: the encoder output of the window, the cross-attention
// keys/values computed from it and the self-attention cache of fed tokens.
class WindowState {
public:
    virtual ~WindowState() = default;
};

class DecoderBackend {
public:
    virtual ~DecoderBackend() = default;
    virtual int vocab_size() const = 0;
    // Positions the decoder holds (prompt and tokens together); 0 when it sets no limit.
    virtual int text_context() const { return 0; }

    // mel: n_mels x 3000 frames, row-major. Runs the encoder once.
    virtual std::unique_ptr<WindowState> begin_window(const float* mel) const = 0;

    // Feeds tokens after those already fed (positions continue), returns their
    // logits row-major [tokens.size() x vocab_size].
    virtual std::vector<float> feed(WindowState& state, const std::vector<int>& tokens) const = 0;

    // Forks a state after a prefix so several samples can continue from it.
    virtual std::unique_ptr<WindowState> clone(const WindowState& state) const = 0;

    // One token into each of several distinct states at once (the samples of
    // one temperature): row i of the result [states.size() x vocab_size] is what
    // feed(*states[i], {tokens[i]}) would return. Networks override this to read
    // their weights once per step for all rows.
    virtual std::vector<float> feed_each(const std::vector<WindowState*>& states,
                                         const std::vector<int>& tokens) const {
        if (states.size() != tokens.size()) throw std::invalid_argument("one token per state");
        std::vector<float> out;
        for (std::size_t i = 0; i < states.size(); ++i) {
            std::vector<float> row = feed(*states[i], {tokens[i]});
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }

    struct Alignment {
        std::vector<float> logits;  // [n x vocab_size], one row per input token
        // One matrix per alignment head, [n x 1500] pre-softmax cross-attention scores.
        std::vector<std::vector<float>> head_scores;
        int frames = 1500;
    };
    // One non-incremental teacher-forced pass over the window's encoder output.
    virtual Alignment align(const WindowState& state, const std::vector<int>& tokens) const = 0;
};

}  // namespace rozodid::whisper
