/*
 * Turns the encoder state of one window into scored tokens, retrying at further temperatures while
 * the result looks bad. decode_window feeds every prompt token but the last into the window; each
 * pass then clones that state and feeds the last prompt token as its first input. In a pass,
 * advance masks one row of logits, picks a token and adds up its score, and finish turns the sums
 * into the figures that needs_fallback tests. Greedy passes run through decode_pass, sampled ones
 * through decode_samples or repeated decode_pass calls, which must agree draw for draw.
 */
#include "speech/whisper/decode.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "speech/whisper/text_strip.h"

namespace rozodid::whisper {

namespace {

// splitmix64: small, fast and the same on every platform and library.
std::uint64_t next_random(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 53 bits fill a double's mantissa exactly, so the result lies in [0, 1) and never reaches
// 1.
double uniform01(std::uint64_t* state) { return static_cast<double>(next_random(state) >> 11) * 0x1.0p-53; }

int argmax(const float* v, int n) {
    int best = 0;
    // The strict comparison gives ties to the lowest id.
    for (int i = 1; i < n; ++i)
        if (v[i] > v[best]) best = i;
    return best;
}

// Draws from softmax(logits / temperature).
int sample(const float* logits, int n, double temperature, std::uint64_t* rng) {
    // Kept between calls to save an allocation per step; every entry is rewritten below before it
    // is read.
    thread_local std::vector<double> weights;
    weights.resize(static_cast<std::size_t>(n));
    // Subtracting the maximum makes the largest weight exp(0) = 1, so a low temperature cannot
    // overflow. Logits 2 and 1 at temperature 0.5 give weights 1 and 0.135.
    float m = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i) m = std::max(m, logits[i]);
    double total = 0;
    for (int i = 0; i < n; ++i) {
        // The explicit zero matters when all logits are -inf: -inf minus -inf would be NaN.
        weights[i] = std::isinf(logits[i]) ? 0.0 : std::exp((static_cast<double>(logits[i]) - m) / temperature);
        total += weights[i];
    }
    // Walks the weights until u falls inside one. With weights 1 and 0.135, a draw of 0.9 gives u
    // = 1.022; taking off 1 leaves 0.022, which is below 0.135, so index 1 is chosen.
    double u = uniform01(rng) * total;
    // Rounding in the subtractions can leave u just past the last weight; the last index with a
    // positive weight is returned then. The argmax start value counts only if no weight is
    // positive.
    int last_possible = argmax(logits, n);
    for (int i = 0; i < n; ++i) {
        if (weights[i] <= 0) continue;
        last_possible = i;
        if (u < weights[i]) return i;
        u -= weights[i];
    }
    return last_possible;
}

// Reads no_speech_prob, which finish leaves at 0, so the caller must set it first. The silence
// exception also overrides a high compression ratio: with the default thresholds, ratio 3.0,
// average -1.2 and no_speech_prob 0.7 is accepted without a retry.
bool needs_fallback(const DecodeResult& r, const DecodeSettings& s) {
    bool fallback = r.compression_ratio > s.compression_ratio_threshold || r.avg_logprob < s.log_prob_threshold;
    // Unlikely text on a window that is probably silence is not retried.
    if (r.no_speech_prob > s.no_speech_threshold && r.avg_logprob < s.log_prob_threshold) fallback = false;
    return fallback;
}

}  // namespace

double compression_ratio(const std::string& text) {
    const std::string t = py_strip(text);
    if (t.empty()) return 0;
    // The worst-case size, so the buffer cannot be too small. compress2 then overwrites out_size
    // with the bytes really written, which the ratio needs.
    uLongf out_size = compressBound(static_cast<uLong>(t.size()));
    std::vector<Bytef> out(out_size);
    if (compress2(out.data(), &out_size, reinterpret_cast<const Bytef*>(t.data()), static_cast<uLong>(t.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compress2 failed");
    // Repetition compresses well and raises the ratio: 240 bytes packed into 80 give 3.0.
    return static_cast<double>(t.size()) / static_cast<double>(out_size);
}

// The last element is the first input of every pass and the ones before it form the shared prefix,
// so the result must never be empty.
std::vector<int> sot_sequence(const DecodeSettings& settings) {
    const SpecialTokens& sp = settings.special;
    if (settings.language_token < 0) return {sp.sot};
    return {sp.sot, settings.language_token, settings.task_token >= 0 ? settings.task_token : sp.transcribe};
}

namespace {

// One hypothesis of a pass: its own state, tokens, score and random stream.
struct Hypothesis {
    std::unique_ptr<WindowState> state;
    std::vector<int> sampled;
    double sum_logprob = 0;
    // Chosen or prompt token that the state has not been fed yet.
    int next_input = 0;
    std::uint64_t rng = 0;
    bool done = false;
};

// Chooses the next token from one step's logits (masked here); false once EOT is chosen.
bool advance(Hypothesis& h, float* logits, int vocab, const LogitRules& rules, int eot, double temperature) {
    // Masks in place, so whoever wants the raw logits must read them before this call.
    rules.apply(logits, h.sampled);
    const int token = temperature > 0 ? sample(logits, vocab, temperature, &h.rng) : argmax(logits, vocab);
    // The score is the untempered, masked log-probability.
    h.sum_logprob += logits[token] - log_sum_exp(logits, logits + vocab);
    // EOT's score is already in the sum, but the token is not stored; finish makes up for it with
    // its + 1.
    if (token == eot) return false;
    h.sampled.push_back(token);
    h.next_input = token;
    return true;
}

DecodeResult finish(Hypothesis& h, const DecodeSettings& settings, const DecodeTextFn& decode_text,
                    double temperature) {
    DecodeResult r;
    r.temperature = temperature;
    r.tokens = std::move(h.sampled);
    r.sum_logprob = h.sum_logprob;
    // Three tokens and EOT with a sum of -2.0 give -0.5. The + 1 also keeps the divisor above zero
    // when EOT came first.
    r.avg_logprob = r.sum_logprob / static_cast<double>(r.tokens.size() + 1);
    std::vector<int> text_ids;
    for (int t : r.tokens)
        if (t < settings.special.eot) text_ids.push_back(t);
    // Only ids below EOT are measured, so timestamp tokens do not affect the repetition test.
    r.compression_ratio = compression_ratio(decode_text(text_ids));
    return r;
}

}  // namespace

DecodeResult decode_pass(const DecoderBackend& backend, const WindowState& prefix, const DecodeSettings& settings,
                         const DecodeTextFn& decode_text, double temperature, std::uint64_t* rng_state,
                         const StepObserver& observer) {
    const int vocab = backend.vocab_size();
    const LogitRules rules(settings.special, settings.suppress_tokens, settings.suppress_at_begin,
                           settings.max_initial_index);
    Hypothesis h;
    // The prefix stays untouched, so later passes can start from the same point.
    h.state = backend.clone(prefix);
    h.next_input = sot_sequence(settings).back();
    if (rng_state) h.rng = *rng_state;
    for (int step = 0; step < settings.max_new_tokens; ++step) {
        std::vector<float> logits = backend.feed(*h.state, {h.next_input});
        if (static_cast<int>(logits.size()) != vocab) throw std::runtime_error("decoder returned a wrong logit count");
        if (observer) observer(logits.data(), vocab);
        if (!advance(h, logits.data(), vocab, rules, settings.special.eot, temperature)) break;
    }
    // Hands the advanced generator back; a greedy pass draws nothing and returns it unchanged.
    if (rng_state) *rng_state = h.rng;
    return finish(h, settings, decode_text, temperature);
}

std::vector<DecodeResult> decode_samples(const DecoderBackend& backend, const WindowState& prefix,
                                         const DecodeSettings& settings, const DecodeTextFn& decode_text,
                                         double temperature, const std::vector<std::uint64_t>& rng_states) {
    const int vocab = backend.vocab_size();
    const LogitRules rules(settings.special, settings.suppress_tokens, settings.suppress_at_begin,
                           settings.max_initial_index);
    std::vector<Hypothesis> hyps(rng_states.size());
    for (std::size_t i = 0; i < hyps.size(); ++i) {
        hyps[i].state = backend.clone(prefix);
        hyps[i].next_input = sot_sequence(settings).back();
        hyps[i].rng = rng_states[i];
    }
    std::vector<WindowState*> states;
    std::vector<int> inputs;
    std::vector<Hypothesis*> active;
    for (int step = 0; step < settings.max_new_tokens; ++step) {
        // Rebuilt every step, so row i belongs to active[i] and not to hyps[i]: once the second of
        // three samples ends, row 1 is the third sample's.
        states.clear();
        inputs.clear();
        active.clear();
        for (Hypothesis& h : hyps)
            if (!h.done) {
                states.push_back(h.state.get());
                inputs.push_back(h.next_input);
                active.push_back(&h);
            }
        if (active.empty()) break;
        std::vector<float> logits = backend.feed_each(states, inputs);
        if (logits.size() != active.size() * static_cast<std::size_t>(vocab))
            throw std::runtime_error("decoder returned a wrong logit count");
        for (std::size_t i = 0; i < active.size(); ++i) {
            Hypothesis& h = *active[i];
            if (!advance(h, logits.data() + i * static_cast<std::size_t>(vocab), vocab, rules, settings.special.eot,
                         temperature)) {
                h.done = true;
                h.state.reset();  // its cache is not needed any more
            }
        }
    }
    std::vector<DecodeResult> out;
    // Results keep the order of rng_states, whatever order the samples ended in; samples cut off
    // by max_new_tokens are included.
    for (Hypothesis& h : hyps) out.push_back(finish(h, settings, decode_text, temperature));
    return out;
}

DecodeResult decode_window(const DecoderBackend& backend, WindowState& window, const DecodeSettings& settings,
                           const DecodeTextFn& decode_text, int window_seek, const StepObserver& observer,
                           const std::function<bool()>& stop) {
    const SpecialTokens& sp = settings.special;
    const int vocab = backend.vocab_size();
    const std::vector<int> prompt = sot_sequence(settings);
    const std::vector<int> prefix(prompt.begin(), prompt.end() - 1);
    std::vector<float> sot_logits;
    if (prefix.empty()) {
        // The SOT position is the first step itself: look at it on a copy.
        std::unique_ptr<WindowState> probe = backend.clone(window);
        sot_logits = backend.feed(*probe, {sp.sot});
    } else {
        // Returns one row per prefix token; the SOT row comes first, so the reads below at offset
        // 0 hit it.
        sot_logits = backend.feed(window, prefix);
    }
    if (static_cast<int>(sot_logits.size()) < vocab) throw std::runtime_error("decoder returned a wrong logit count");
    // Probability of "no speech" at the SOT position, from the raw logits.
    const double no_speech_prob =
        sp.no_speech >= 0
            ? std::exp(sot_logits[sp.no_speech] - log_sum_exp(sot_logits.data(), sot_logits.data() + vocab))
            : 0.0;

    // The multiplier keeps seed and position apart: in a plain sum, seed 1 at seek 2 would start
    // like seed 2 at seek 1. Unsigned wraparound is harmless here.
    std::uint64_t rng = settings.seed * 0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(window_seek) + 1;
    std::vector<DecodeResult> all;
    bool observed = false;
    // At least one temperature guarantees one pass, and so an element for all.front() at the end.
    const std::vector<double> temperatures =
        settings.temperatures.empty() ? std::vector<double>{0.0} : settings.temperatures;
    for (std::size_t ti = 0; ti < temperatures.size(); ++ti) {
        const double t = temperatures[ti];
        if (ti > 0 && stop && stop()) {
            DecodeResult stopped;
            stopped.stopped = true;
            return stopped;
        }
        DecodeResult r;
        if (t <= 0) {
            r = decode_pass(backend, window, settings, decode_text, 0.0, &rng, observed ? StepObserver{} : observer);
            observed = true;
        } else {
            // Best of several samples by mean log-probability per token. Each sample
            // draws from its own generator, so decoding them together or one after
            // the other gives the same samples.
            std::vector<std::uint64_t> streams(static_cast<std::size_t>(std::max(1, settings.best_of)));
            // All seeds are drawn before any decoding, so the main generator moves on equally in
            // both modes.
            for (std::uint64_t& st : streams) st = next_random(&rng);
            std::vector<DecodeResult> samples;
            if (settings.batch_samples) {
                samples = decode_samples(backend, window, settings, decode_text, t, streams);
            } else {
                for (std::uint64_t st : streams)
                    samples.push_back(decode_pass(backend, window, settings, decode_text, t, &st));
            }
            double best_score = -std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < samples.size(); ++i) {
                DecodeResult& c = samples[i];
                // Divides by the tokens without EOT, unlike avg_logprob: a sum of -2.0 over three
                // tokens scores -0.67 here.
                const double score = c.sum_logprob / static_cast<double>(std::max<std::size_t>(c.tokens.size(), 1));
                // Taking the first sample unconditionally fills r even when its score is -inf;
                // ties keep the earlier sample.
                if (i == 0 || score > best_score) {
                    best_score = score;
                    r = std::move(c);
                }
            }
        }
        r.no_speech_prob = no_speech_prob;
        if (!needs_fallback(r, settings)) {
            // Drops the failed results of earlier temperatures, leaving the accepted one at the
            // front.
            all.assign(1, std::move(r));
            break;
        }
        all.push_back(std::move(r));
        if (ti + 1 == temperatures.size()) {
            // Every temperature failed: the most likely result that is not repetitive.
            const DecodeResult* best = nullptr;
            for (const DecodeResult& c : all)
                if (c.compression_ratio <= settings.compression_ratio_threshold &&
                    (!best || c.avg_logprob > best->avg_logprob))
                    best = &c;
            // When every result is repetitive, the ratio is ignored and the highest average wins.
            if (!best)
                for (const DecodeResult& c : all)
                    if (!best || c.avg_logprob > best->avg_logprob) best = &c;
            // Copied out first because best points into the vector that assign overwrites.
            DecodeResult chosen = *best;
            all.assign(1, std::move(chosen));
        }
    }
    DecodeResult result = std::move(all.front());
    // Both conditions must hold, so a window with a likely text is kept even at a high
    // no_speech_prob.
    result.skip = result.no_speech_prob > settings.no_speech_threshold &&
                  result.avg_logprob <= settings.log_prob_threshold;
    return result;
}

}  // namespace rozodid::whisper
