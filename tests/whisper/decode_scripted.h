// A stand-in network for decoding tests: the logits of each step come from a
// script that sees every token fed so far in the window, and the alignment
// pass returns attention scores the test constructs.
// Also a small byte vocabulary: ids below 256 are single bytes, a few more
// ids are given byte strings, then the special tokens and 1501 timestamps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/whisper/backend.h"

namespace rozodid::whisper::testing {

inline SpecialTokens small_special() {
    SpecialTokens s;
    s.eot = 300;
    s.sot = 301;
    s.languages = {"en", "ja"};
    s.first_language_id = 302;
    s.translate = 304;
    s.transcribe = 305;
    s.startoflm = 306;
    s.startofprev = 307;
    s.no_speech = 308;
    s.notimestamps = 309;
    s.timestamp_begin = 310;
    s.vocab_size = 310 + 1501;
    return s;
}
inline int ts(double seconds) { return small_special().timestamp_begin + static_cast<int>(seconds * 50 + 0.5); }

// Bytes of ids 256.. (ids below 256 are the byte itself).
inline const std::map<int, std::string>& small_tokens() {
    static const std::map<int, std::string> t = {
        {256, " Hel"}, {257, "lo"}, {258, " world"}, {259, ","}, {260, " ("}, {261, ")"},
        {262, "\xE3\x81"},           // first two bytes of こ
        {263, "\x93"},               // its last byte
        {264, "ん"},  {265, "。"},  {266, " ."}, {267, "はい"}, {268, "\xFF"},  // a byte that is never UTF-8
        {269, " hello"}, {270, " again"}, {271, "!"}, {272, " the"}, {273, " end"}};
    return t;
}

// Invalid or cut sequences become U+FFFD, one per bad byte run start.
inline std::string lossy(const std::string& b) {
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= b.size();
        for (int k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(b[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(b, i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < b.size() && (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80 && n > 1) ++i, --n;
        }
    }
    return out;
}

inline std::string small_decode(const std::vector<int>& ids) {
    std::string bytes;
    for (int id : ids) {
        if (id < 256) bytes += static_cast<char>(id);
        else if (small_tokens().count(id)) bytes += small_tokens().at(id);
    }
    return lossy(bytes);
}

struct ScriptedState : WindowState {
    int window = 0;             // how many windows were begun before this one
    float mel_first = 0;        // first value of the window's features
    std::vector<int> fed;
};

// Logits for the next position given everything fed so far (prompt included).
using Script = std::function<std::vector<float>(const ScriptedState&)>;

class ScriptedBackend : public DecoderBackend {
public:
    explicit ScriptedBackend(Script script, int vocab = small_special().vocab_size)
        : script_(std::move(script)), vocab_(vocab) {}

    int vocab_size() const override { return vocab_; }
    std::unique_ptr<WindowState> begin_window(const float* mel) const override {
        auto s = std::make_unique<ScriptedState>();
        s->window = windows_++;
        s->mel_first = mel[0];
        return s;
    }
    std::vector<float> feed(WindowState& state, const std::vector<int>& tokens) const override {
        auto& s = static_cast<ScriptedState&>(state);
        std::vector<float> out;
        for (int t : tokens) {
            s.fed.push_back(t);
            ++steps_;
            std::vector<float> row = script_(s);
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }
    std::unique_ptr<WindowState> clone(const WindowState& state) const override {
        return std::make_unique<ScriptedState>(static_cast<const ScriptedState&>(state));
    }
    Alignment align(const WindowState& state, const std::vector<int>& tokens) const override {
        aligned_.push_back(tokens);
        if (aligner_) return aligner_(static_cast<const ScriptedState&>(state), tokens);
        Alignment a;
        a.logits.assign(tokens.size() * static_cast<std::size_t>(vocab_), 0.f);
        a.head_scores.assign(1, std::vector<float>(tokens.size() * 1500, 0.f));
        return a;
    }

    std::function<Alignment(const ScriptedState&, const std::vector<int>&)> aligner_;
    mutable int windows_ = 0;
    mutable int steps_ = 0;
    mutable std::vector<std::vector<int>> aligned_;

private:
    Script script_;
    int vocab_;
};

// A row of logits: every id at `base`, the listed ids at their values.
inline std::vector<float> logits_row(std::map<int, float> values, float base = -10.f,
                                     int vocab = small_special().vocab_size) {
    std::vector<float> row(static_cast<std::size_t>(vocab), base);
    for (auto [id, v] : values) row[static_cast<std::size_t>(id)] = v;
    return row;
}

// An alignment pass result where the position that predicts text token t
// (input row 3 + t; t = n predicts EOT) attends to frames [starts[t], starts[t+1])
// and gives its token the logit `text_logit` (all others 0).
inline DecoderBackend::Alignment block_attention(const std::vector<int>& input, const std::vector<int>& starts,
                                                 float text_logit = 2.f) {
    const int vocab = small_special().vocab_size, frames = 1500;
    DecoderBackend::Alignment a;
    a.logits.assign(input.size() * vocab, 0.f);
    for (std::size_t t = 0; t + 2 < starts.size() && 4 + t < input.size(); ++t)
        a.logits[(3 + t) * vocab + input[4 + t]] = text_logit;
    std::vector<float> scores(input.size() * frames, 0.f);
    for (std::size_t t = 0; t + 1 < starts.size() && 3 + t < input.size(); ++t)
        for (int f = starts[t]; f < starts[t + 1]; ++f) scores[(3 + t) * frames + f] = 8.f;
    a.head_scores = {scores, scores};
    return a;
}

// The tokens fed after the prompt [SOT, lang, transcribe].
inline std::vector<int> generated(const ScriptedState& s) {
    return s.fed.size() > 3 ? std::vector<int>(s.fed.begin() + 3, s.fed.end()) : std::vector<int>{};
}

}  // namespace rozodid::whisper::testing
