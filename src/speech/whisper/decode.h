// Decoding one 30 s window: the prompt, greedy or sampled token choice under
// LogitRules, the window's scores, and the temperature fallback that retries a
// window whose text looks repetitive or unlikely.
//
// Prompt: [SOT, <|lang|>] is fed first (its SOT row gives no_speech_prob), then
// <|transcribe|> starts the loop; at most max_new_tokens steps, EOT included.
// English-only models have neither language nor task tokens: the prompt is [SOT].
// Sampling at a temperature above 0 draws best_of samples, each from its own
// generator seeded in turn from one seeded by (seed, window), so a run repeats
// exactly. The samples of one temperature are decoded together, one token per
// sample per step (DecoderBackend::feed_each); a sample leaves the batch at EOT.
// Functions are pure over the backend; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/whisper/backend.h"
#include "speech/whisper/logit_rules.h"

namespace rozodid::whisper {

// Text of token ids (Tokenizer::decode: ids at or above EOT are dropped).
using DecodeTextFn = std::function<std::string(const std::vector<int>&)>;

inline constexpr int MAX_NEW_TOKENS = 224;

struct DecodeSettings {
    SpecialTokens special;
    int language_token = -1;  // -1: an English-only model
    int task_token = -1;      // <|transcribe|> or <|translate|>
    std::vector<int> suppress_tokens;     // every step
    std::vector<int> suppress_at_begin;   // first step only (config suppress_ids_begin)
    int max_initial_index = 50;           // round(max_initial_timestamp / 0.02)
    int max_new_tokens = MAX_NEW_TOKENS;
    std::vector<double> temperatures = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
    int best_of = 5;
    double compression_ratio_threshold = 2.4;
    double log_prob_threshold = -1.0;
    double no_speech_threshold = 0.6;
    std::uint64_t seed = 0;
    bool batch_samples = true;  // false: one sample after the other (the same results, slower)
};

// [SOT, <|lang|>, <|transcribe|>] (or <|translate|>), or [SOT] for an English-only model.
std::vector<int> sot_sequence(const DecodeSettings& settings);

struct DecodeResult {
    std::vector<int> tokens;  // chosen tokens without the final EOT
    double sum_logprob = 0;   // EOT's log-probability included
    double avg_logprob = 0;   // sum_logprob / (tokens + 1)
    double compression_ratio = 0;
    double no_speech_prob = 0;
    double temperature = 0;
    bool skip = false;        // silence: the window yields no segments
    bool stopped = false;     // stop() said so between two passes; the rest is unset
};

// Called with the unmasked logits of every step of the first greedy pass.
using StepObserver = std::function<void(const float* logits, int vocab)>;

// utf8 bytes of the stripped text / bytes of its zlib stream (default level); 0 for "".
double compression_ratio(const std::string& text);

// One pass at one temperature from a state that has seen the prompt but its last token.
DecodeResult decode_pass(const DecoderBackend& backend, const WindowState& prefix, const DecodeSettings& settings,
                         const DecodeTextFn& decode_text, double temperature, std::uint64_t* rng_state,
                         const StepObserver& observer = {});

// The samples of one temperature together, sample i drawing from rng_states[i];
// result i equals decode_pass with that stream.
std::vector<DecodeResult> decode_samples(const DecoderBackend& backend, const WindowState& prefix,
                                         const DecodeSettings& settings, const DecodeTextFn& decode_text,
                                         double temperature, const std::vector<std::uint64_t>& rng_states);

// The whole window: the prefix is fed into `window` (a state fresh from
// begin_window), then every pass continues from a copy of it. Fallback over the
// temperatures, then the skip decision. `window_seek` feeds the sampling seed.
// `stop` is asked before each retry, since a full fallback takes many passes.
DecodeResult decode_window(const DecoderBackend& backend, WindowState& window, const DecodeSettings& settings,
                           const DecodeTextFn& decode_text, int window_seek, const StepObserver& observer = {},
                           const std::function<bool()>& stop = {});

}  // namespace rozodid::whisper
