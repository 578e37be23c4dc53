// The rules that shape each decoding step's logits: the suppressed tokens, the
// blank suppression of the first step and the timestamp grammar (a window
// opens with a timestamp of at most max_initial_timestamp, timestamps come in
// closing/opening pairs and never go back in time).
// Read-only once made; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "speech/whisper/backend.h"

namespace rozodid::whisper {

// Token ids of a text, without special tokens (Tokenizer::encode).
using EncodeFn = std::function<std::vector<int>(const std::string&)>;

// Symbols and music marks that are not speech, plus the task and special
// tokens a transcript never contains; sorted, without repeats.
std::vector<int> default_suppress_tokens(const EncodeFn& encode, const SpecialTokens& special);

class LogitRules {
public:
    // max_initial_index: the last timestamp the first token may be (50 = 1.00 s).
    LogitRules(const SpecialTokens& special, std::vector<int> suppress, std::vector<int> suppress_at_begin,
               int max_initial_index);

    // logits: one row of special.vocab_size values, masked in place.
    // sampled: the tokens chosen so far in this window, after the prompt.
    void apply(float* logits, const std::vector<int>& sampled) const;

private:
    SpecialTokens special_;
    std::vector<int> suppress_;
    std::vector<int> suppress_at_begin_;
    int max_initial_index_;
};

// log(sum(exp(x))) over [begin, end); -inf when every value is -inf.
double log_sum_exp(const float* begin, const float* end);
// In-place log-softmax of one row (double accuracy, stored as float).
std::vector<float> log_softmax(const float* logits, int n);

}  // namespace rozodid::whisper
