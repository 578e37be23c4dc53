#include "speech/whisper/logit_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rozodid::whisper {

namespace {

constexpr float kMasked = -std::numeric_limits<float>::infinity();

void mask_range(float* logits, int begin, int end) {
    for (int i = std::max(begin, 0); i < end; ++i) logits[i] = kMasked;
}

}  // namespace

std::vector<int> default_suppress_tokens(const EncodeFn& encode, const SpecialTokens& special) {
    static const char* const kSymbols[] = {
        "\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`",
        "{", "|", "}", "~", "「", "」", "『", "』", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[",
        "('", "(\"", "((", "))", "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪"};
    // Music marks are suppressed by their first token even when they take several.
    static const char* const kMusic[] = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};

    std::vector<int> ids;
    auto first_of = [&](const std::string& text) {
        auto t = encode(text);
        if (!t.empty()) ids.push_back(t[0]);
    };
    first_of(" -");
    first_of(" '");
    for (const char* s : kSymbols) {
        for (const std::string& text : {std::string(s), std::string(" ") + s}) {
            auto t = encode(text);
            if (t.size() == 1) ids.push_back(t[0]);
        }
    }
    for (const char* s : kMusic) {
        first_of(s);
        first_of(std::string(" ") + s);
    }
    for (int id : {special.transcribe, special.translate, special.sot, special.startofprev, special.startoflm,
                   special.no_speech})
        if (id >= 0) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

LogitRules::LogitRules(const SpecialTokens& special, std::vector<int> suppress, std::vector<int> suppress_at_begin,
                       int max_initial_index)
    : special_(special),
      suppress_(std::move(suppress)),
      suppress_at_begin_(std::move(suppress_at_begin)),
      max_initial_index_(max_initial_index) {}

double log_sum_exp(const float* begin, const float* end) {
    float m = kMasked;
    for (const float* p = begin; p < end; ++p) m = std::max(m, *p);
    if (m == kMasked) return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (const float* p = begin; p < end; ++p) sum += std::exp(static_cast<double>(*p) - m);
    return m + std::log(sum);
}

std::vector<float> log_softmax(const float* logits, int n) {
    const double lse = log_sum_exp(logits, logits + n);
    std::vector<float> out(static_cast<std::size_t>(n), kMasked);
    if (std::isinf(lse)) return out;
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(logits[i] - lse);
    return out;
}

void LogitRules::apply(float* logits, const std::vector<int>& sampled) const {
    const int vocab = special_.vocab_size;
    const int tb = special_.timestamp_begin;
    for (int id : suppress_)
        if (id >= 0 && id < vocab) logits[id] = kMasked;
    if (sampled.empty())
        for (int id : suppress_at_begin_)
            if (id >= 0 && id < vocab) logits[id] = kMasked;

    if (special_.notimestamps >= 0) logits[special_.notimestamps] = kMasked;

    if (sampled.empty()) {
        // The window opens with a timestamp no later than the initial limit.
        mask_range(logits, 0, tb);
        if (max_initial_index_ >= 0) mask_range(logits, tb + max_initial_index_ + 1, vocab);
        return;
    }

    const std::size_t n = sampled.size();
    const bool last_ts = sampled[n - 1] >= tb;
    const bool penultimate_ts = n < 2 || sampled[n - 2] >= tb;
    if (last_ts) {
        if (penultimate_ts) {
            // A pair just closed and reopened: text or the end must follow.
            mask_range(logits, tb, vocab);
        } else {
            // A segment just closed: reopen (at the same time or later) or end.
            mask_range(logits, 0, special_.eot);
        }
    }
    int last_timestamp = -1;
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it)
        if (*it >= tb) {
            last_timestamp = *it;
            break;
        }
    if (last_timestamp >= 0) {
        // Times never decrease, and a segment cannot end where it began.
        const int limit = (last_ts && !penultimate_ts) ? last_timestamp : last_timestamp + 1;
        mask_range(logits, tb, limit);
    }

    // When timestamps together outweigh every single text token, take a timestamp.
    // (Compared as logits: the softmax normaliser is the same on both sides.)
    const double ts_mass = log_sum_exp(logits + tb, logits + vocab);
    float max_text = kMasked;
    for (int i = 0; i < tb; ++i) max_text = std::max(max_text, logits[i]);
    if (ts_mass > max_text) mask_range(logits, 0, tb);
}

}  // namespace rozodid::whisper
