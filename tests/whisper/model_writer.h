// Writes small Whisper models in the real CTranslate2 file layout for tests:
// random weights at any shape, float32 / float16 / int8 storage, and a
// vocabulary with the real special-token layout (multilingual 51865 tokens or
// large-v3 51866). Header-only so every test of the engine can use it.
//
// The text part of the vocabulary holds the 256 byte tokens in GPT-2 order
// (so 220 is "Ġ", a space), then the results of test_merges() in merge order,
// then filler tokens "fill<n>". tokenizer.json carries those merges.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace rozodid::whisper::testing {

// Builds a complete, randomly weighted Whisper model from a TestModelSpec, in memory through
// make_test_model or on disk through write_test_model. Both take the same path: test_variables
// lists the tensors, fill_values draws their numbers, and write_model_bin rounds and serialises
// them through BinWriter. Each value depends on just the spec and the variable's name, which lets
// test_values recompute the unrounded weights for a comparison. The token ids in the JSON files
// and the row count of the embeddings must agree with test_vocabulary, so change them together.
enum class Storage { float32, float16, int8 };

// A plain aggregate that nothing here validates. large_v3 and english_only are alternatives: the
// first decides the vocabulary size, while the second moves the end-of-text id.
struct TestModelSpec {
    int d_model = 64;
    int n_heads = 2;
    int encoder_layers = 2;
    int decoder_layers = 2;
    int n_mels = 80;
    int audio_ctx = 1500;
    int text_ctx = 448;
    bool large_v3 = false;  // 100 languages, vocabulary 51866
    bool english_only = false;  // the ".en" layout: 51864 tokens, <|endoftext|> at 50256
    Storage storage = Storage::float16;
    unsigned seed = 1;
    bool vocabulary_json = false;       // vocabulary.json instead of vocabulary.txt
    bool tokenizer_json = true;         // write tokenizer.json with the merges
    bool preprocessor_config = false;   // write preprocessor_config.json (feature_size = n_mels)
    bool timestamps_in_vocabulary = true;  // false: vocabulary ends at <|notimestamps|>
    // Pairs of decoder layer and head, counted from zero and copied unchecked into config.json.
    // The defaults name layer 1 with heads 0 and 1, so a spec with a single decoder layer or head
    // needs its own list.
    std::vector<std::pair<int, int>> alignment_heads = {{1, 0}, {1, 1}};
    std::string omit_variable;          // leave this variable out of model.bin
    float weight_gain = 1.0f;           // scales every linear/conv weight
};

// --- the GPT-2 byte table, written out independently of the engine --------
inline std::vector<int> gpt2_byte_order() {
    // The printable bytes take the first 188 ids: 94, then 12, then 82. The 68 others follow in
    // byte order, so byte 0 gets id 188 and the space, byte 32, gets 188 + 32 = 220.
    std::vector<int> order;
    std::vector<bool> used(256, false);
    for (int b = 33; b <= 126; ++b) order.push_back(b), used[b] = true;
    for (int b = 161; b <= 172; ++b) order.push_back(b), used[b] = true;
    for (int b = 174; b <= 255; ++b) order.push_back(b), used[b] = true;
    for (int b = 0; b < 256; ++b)
        if (!used[b]) order.push_back(b);
    return order;
}

inline std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
    else { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    return s;
}

// Byte-level string of raw bytes (each byte one character of the table).
inline std::string byte_level(const std::string& raw) {
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> t(256);
        std::vector<bool> printable(256, false);
        for (int b = 33; b <= 126; ++b) printable[b] = true;
        for (int b = 161; b <= 172; ++b) printable[b] = true;
        for (int b = 174; b <= 255; ++b) printable[b] = true;
        // The remaining bytes are numbered from 256 upwards in byte order. Bytes 0 to 32 are the
        // first of them, so the space becomes 256 + 32 = 288, which is U+0120.
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) t[b] = printable[b] ? char32_t(b) : next++;
        return t;
    }();
    std::string out;
    for (unsigned char c : raw) out += utf8_of(table[c]);
    return out;
}

// Merges as raw byte pairs, in rank order.
inline std::vector<std::pair<std::string, std::string>> test_merges() {
    // Each half must be a single byte or the result of an earlier entry: "th" comes before "the",
    // and "the" before " the". The position also fixes the token id as 256 plus the index, so "
    // the", at index 11, is 267, and an insertion renumbers what follows.
    return {
        {" ", "-"}, {" ", "'"}, {" ", "\""}, {" ", "("},
        {"\xE3", "\x80"}, {"\xE3\x80", "\x8C"}, {"\xE3\x80", "\x8D"}, {"\xE3\x80", "\x82"},
        {"-", "-"}, {"t", "h"}, {"th", "e"}, {" ", "the"},
        {"\xE2", "\x99"}, {"\xE2\x99", "\xAA"}, {"\xE2\x99\xAA", "\xE2\x99\xAA"},
        {"\xE3", "\x81"}, {"\xE3\x81", "\x93"}, {"\xE3\x81", "\xAB"},
        {"\xE3", "\x82"}, {"\xE3\x82", "\x93"}, {"\xE3\x81\x93", "\xE3\x82\x93"},
        {"\xE3\x81", "\xA1"}, {"\xE3\x81", "\xAF"}, {"\xE3\x81\xA1", "\xE3\x81\xAF"},
        {"h", "i"}, {" ", "hi"}, {"(", "("}, {"[", "["},
    };
}

inline const std::vector<std::string>& language_codes(bool large_v3) {
    // A language's position decides its token id. This list has 99 codes, and the large-v3 list
    // appends its extra one at the end, so the earlier ids stay put.
    static const std::vector<std::string> v2 = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
    static const std::vector<std::string> v3 = [] {
        auto l = v2;
        l.push_back("yue");
        return l;
    }();
    return large_v3 ? v3 : v2;
}

// The sizes add up from test_vocabulary: 50257 text tokens, 2 for end-of-text and start, 99
// languages, 6 task and marker tokens and 1501 timestamps give 51865. One more language gives
// 51866, one text token fewer gives 51864.
inline int test_vocab_size(const TestModelSpec& s) { return s.large_v3 ? 51866 : s.english_only ? 51864 : 51865; }
inline int test_eot(const TestModelSpec& s) { return s.english_only ? 50256 : 50257; }

// The full vocabulary in id order.
inline std::vector<std::string> test_vocabulary(const TestModelSpec& s) {
    std::vector<std::string> v;
    for (int b : gpt2_byte_order()) v.push_back(byte_level(std::string(1, char(b))));
    for (const auto& [a, b] : test_merges()) v.push_back(byte_level(a + b));
    while (v.size() < std::size_t(test_eot(s))) v.push_back("fill" + std::to_string(v.size()));
    v.push_back("<|endoftext|>");
    v.push_back("<|startoftranscript|>");
    for (const auto& code : language_codes(s.large_v3)) v.push_back("<|" + code + "|>");
    v.push_back("<|translate|>");
    v.push_back("<|transcribe|>");
    v.push_back("<|startoflm|>");
    v.push_back("<|startofprev|>");
    v.push_back(s.large_v3 ? "<|nospeech|>" : "<|nocaptions|>");
    v.push_back("<|notimestamps|>");
    // Steps of 0.02 s from 0.00 to 30.00, both ends included, give 1501 tokens.
    // test_vocabulary_text cuts that same number, so the two must change together.
    for (int k = 0; k <= 1500; ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "<|%.2f|>", k * 0.02);
        v.push_back(buf);
    }
    return v;
}

// --- model.bin ---------------------------------------------------------------
struct TestVariable {
    std::string name;
    std::vector<std::int64_t> shape;
    enum Kind { weight, bias, gamma, beta, table, scalar_i16, scalar_i8 } kind;
    long long value = 0;  // scalars
};

inline std::vector<TestVariable> test_variables(const TestModelSpec& s) {
    const std::int64_t d = s.d_model, f = 4 * s.d_model, V = test_vocab_size(s);
    std::vector<TestVariable> v;
    // Weights have the output size first. fill_values takes the product of the other dimensions as
    // the input size, and int8 storage uses one scale per output row.
    auto lin = [&](const std::string& p, std::int64_t out, std::int64_t in) {
        v.push_back({p + "/weight", {out, in}, TestVariable::weight});
        v.push_back({p + "/bias", {out}, TestVariable::bias});
    };
    auto ln = [&](const std::string& p) {
        v.push_back({p + "/gamma", {d}, TestVariable::gamma});
        v.push_back({p + "/beta", {d}, TestVariable::beta});
    };
    v.push_back({"encoder/num_heads", {}, TestVariable::scalar_i16, s.n_heads});
    v.push_back({"encoder/conv1/weight", {d, s.n_mels, 3}, TestVariable::weight});
    v.push_back({"encoder/conv1/bias", {d}, TestVariable::bias});
    v.push_back({"encoder/conv2/weight", {d, d, 3}, TestVariable::weight});
    v.push_back({"encoder/conv2/bias", {d}, TestVariable::bias});
    v.push_back({"encoder/position_encodings/encodings", {s.audio_ctx, d}, TestVariable::table});
    for (int i = 0; i < s.encoder_layers; ++i) {
        const std::string p = "encoder/layer_" + std::to_string(i);
        ln(p + "/self_attention/layer_norm");
        // One matrix for queries, keys and values, stacked in that order, hence 3 * d outputs.
        // fill_values zeroes the middle third of its bias and depends on this order.
        lin(p + "/self_attention/linear_0", 3 * d, d);
        lin(p + "/self_attention/linear_1", d, d);
        ln(p + "/ffn/layer_norm");
        lin(p + "/ffn/linear_0", f, d);
        lin(p + "/ffn/linear_1", d, f);
    }
    ln("encoder/layer_norm");
    for (const char* name : {"decoder/num_heads", "decoder/alignment_layer", "decoder/alignment_heads"})
        v.push_back({name, {}, TestVariable::scalar_i16,
                     std::string(name) == "decoder/num_heads" ? s.n_heads : std::string(name) == "decoder/alignment_layer" ? -1 : 1});
    v.push_back({"decoder/pre_norm", {}, TestVariable::scalar_i8, 1});
    v.push_back({"decoder/activation", {}, TestVariable::scalar_i8, 3});
    v.push_back({"decoder/scale_embeddings", {}, TestVariable::scalar_i8, 0});
    v.push_back({"decoder/embeddings/weight", {V, d}, TestVariable::weight});
    v.push_back({"decoder/position_encodings/encodings", {s.text_ctx, d}, TestVariable::table});
    for (int i = 0; i < s.decoder_layers; ++i) {
        const std::string p = "decoder/layer_" + std::to_string(i);
        ln(p + "/self_attention/layer_norm");
        lin(p + "/self_attention/linear_0", 3 * d, d);
        lin(p + "/self_attention/linear_1", d, d);
        ln(p + "/attention/layer_norm");
        lin(p + "/attention/linear_0", d, d);
        lin(p + "/attention/linear_1", 2 * d, d);
        lin(p + "/attention/linear_2", d, d);
        ln(p + "/ffn/layer_norm");
        lin(p + "/ffn/linear_0", f, d);
        lin(p + "/ffn/linear_1", d, f);
    }
    ln("decoder/layer_norm");
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return v;
}

inline void fill_values(const TestModelSpec& s, const TestVariable& tv, std::vector<float>& out) {
    std::size_t n = 1;
    for (auto x : tv.shape) n *= static_cast<std::size_t>(x);
    out.resize(n);
    // Seeding from the name makes a variable's values independent of its place in the list and of
    // what was drawn before it. std::hash may differ between standard libraries, so an exact
    // weight should not be written into a test as a constant.
    std::uint64_t state = std::hash<std::string>{}(tv.name) ^ (0x9E3779B97F4A7C15ull * (s.seed + 1));
    auto next = [&] {  // xorshift64*, uniform in [-1, 1)
        state ^= state >> 12; state ^= state << 25; state ^= state >> 27;
        return float(double((state * 2685821657736338717ull) >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    };
    float scale = 0.02f, offset = 0.0f;
    switch (tv.kind) {
    case TestVariable::weight: {
        std::int64_t in = 1;
        for (std::size_t i = 1; i < tv.shape.size(); ++i) in *= tv.shape[i];
        // A uniform value between -a and a has variance a * a / 3, so a = sqrt(3 / in) gives
        // variance 1 / in and keeps a layer's output about as large as its input. For conv1 with
        // 80 mels, in is 80 * 3 = 240 and a is about 0.112. The embeddings use a fixed range and
        // ignore weight_gain.
        scale = tv.name == "decoder/embeddings/weight" ? 0.5f : s.weight_gain * std::sqrt(3.0f / float(in));
        break;
    }
    case TestVariable::bias: scale = 0.05f; break;
    case TestVariable::gamma: scale = 0.1f; offset = 1.0f; break;
    case TestVariable::beta: scale = 0.05f; break;
    case TestVariable::table: scale = 0.3f; break;
    default: break;
    }
    for (auto& x : out) x = offset + scale * next();
    // Fused K projections carry no bias.
    if (tv.name.ends_with("self_attention/linear_0/bias"))
        std::fill(out.begin() + tv.shape[0] / 3, out.begin() + 2 * tv.shape[0] / 3, 0.0f);
    if (tv.name.ends_with("/attention/linear_1/bias") && tv.name.find("self_") == std::string::npos)
        std::fill(out.begin(), out.begin() + tv.shape[0] / 2, 0.0f);
}

// Rounds to the nearest half float, ties to even. 0.1f has rebiased exponent 11 and top mantissa
// bits 0x266, and the discarded 0xCCD is under 0x1000, so the result is 0x2E66.
inline std::uint16_t to_half(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    int exp = int((x >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mant = x & 0x7FFFFFu;
    if (exp >= 31) return std::uint16_t(sign | 0x7C00u);
    if (exp <= 0) {
        if (exp < -10) return std::uint16_t(sign);
        // Subnormal results have no implied leading one, so it is made explicit before the shift.
        // At exp -10 the shift is 24 and h starts at 0; rounding alone can lift it to 1, the
        // smallest subnormal.
        mant |= 0x800000u;
        const int shift = 14 - exp;
        std::uint32_t h = mant >> shift;
        const std::uint32_t rem = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
        if (rem > half || (rem == half && (h & 1))) ++h;
        return std::uint16_t(sign | h);
    }
    std::uint32_t h = (std::uint32_t(exp) << 10) | (mant >> 13);
    const std::uint32_t rem = mant & 0x1FFFu;
    // A carry out of the mantissa runs into the exponent, which is the correct next value: 65520
    // gives 0x7BFF with a tie and rounds up to 0x7C00, infinity.
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1))) ++h;
    return std::uint16_t(sign | h);
}

// Integers go out little-endian on any host, but raw copies memory as it is, so array data has the
// host's byte order. The stream is held by reference and must outlive the writer.
class BinWriter {
public:
    explicit BinWriter(std::ostream& out) : out_(out) {}
    void u8(std::uint8_t x) { out_.put(char(x)); }
    void u16(std::uint16_t x) { u8(x & 0xFF); u8(x >> 8); }
    void u32(std::uint32_t x) { u16(x & 0xFFFF); u16(x >> 16); }
    // The length counts the closing zero: "WhisperSpec" has 11 characters and is announced as 12.
    // It must fit in 16 bits.
    void str(const std::string& s) { u16(std::uint16_t(s.size() + 1)); out_.write(s.data(), std::streamsize(s.size())); u8(0); }
    void raw(const void* p, std::size_t n) { out_.write(static_cast<const char*>(p), std::streamsize(n)); }
    // One record is name, rank, dimensions, type code, byte count and data. A scalar has rank 0
    // and no dimensions, so "encoder/num_heads" takes 20 + 1 + 1 + 4 + 2 = 28 bytes. The count has
    // 32 bits, so the data must stay under 4 GiB.
    void variable(const std::string& name, const std::vector<std::int64_t>& shape, std::uint8_t dtype,
                  const void* data, std::size_t bytes) {
        str(name);
        u8(std::uint8_t(shape.size()));
        for (auto x : shape) u32(std::uint32_t(x));
        u8(dtype);
        u32(std::uint32_t(bytes));
        raw(data, bytes);
    }

private:
    std::ostream& out_;
};

// Streams model.bin (binary version 6) to `out`, one variable at a time.
inline void write_model_bin(const TestModelSpec& s, std::ostream& out) {
    auto vars = test_variables(s);
    if (!s.omit_variable.empty())
        vars.erase(std::remove_if(vars.begin(), vars.end(), [&](const auto& v) { return v.name == s.omit_variable; }),
                   vars.end());
    // int8 storage adds a float32 "<name>_scale" per quantized weight; keep name order.
    struct Entry { TestVariable var; bool is_scale; };
    std::vector<Entry> entries;
    for (const auto& v : vars) {
        entries.push_back({v, false});
        if (s.storage == Storage::int8 && v.kind == TestVariable::weight) entries.push_back({v, true});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return (a.var.name + (a.is_scale ? "_scale" : "")) < (b.var.name + (b.is_scale ? "_scale" : ""));
    });
    BinWriter w(out);
    w.u32(6);
    w.str("WhisperSpec");
    w.u32(3);
    // The count precedes the records, so the omission and the added scales must be settled by now;
    // just the values are still produced one variable at a time.
    w.u32(std::uint32_t(entries.size()));
    std::vector<float> values;
    for (const auto& e : entries) {
        const auto& v = e.var;
        if (v.kind == TestVariable::scalar_i16) {
            const std::int16_t x = std::int16_t(v.value);
            w.variable(v.name, {}, 2, &x, 2);
            continue;
        }
        if (v.kind == TestVariable::scalar_i8) {
            const std::int8_t x = std::int8_t(v.value);
            w.variable(v.name, {}, 1, &x, 1);
            continue;
        }
        // In int8 storage a weight passes here twice, once for its data and once for its scales.
        // Both passes draw identical values, so the two records belong together.
        fill_values(s, v, values);
        if (s.storage == Storage::int8 && v.kind == TestVariable::weight) {
            const std::size_t rows = std::size_t(v.shape[0]), cols = values.size() / rows;
            std::vector<float> scales(rows);
            std::vector<std::int8_t> q(values.size());
            for (std::size_t r = 0; r < rows; ++r) {
                float amax = 0;
                for (std::size_t c = 0; c < cols; ++c) amax = std::max(amax, std::fabs(values[r * cols + c]));
                // The largest magnitude of the row maps to 127, and dividing by the scale restores
                // a value. With amax 0.5 the scale is 254, so 0.5 becomes 127 and -0.25 becomes
                // -63.5, rounded to -64. An all-zero row, as weight_gain 0 produces, gets 1 to
                // avoid dividing by zero.
                scales[r] = amax > 0 ? 127.0f / amax : 1.0f;
                for (std::size_t c = 0; c < cols; ++c)
                    q[r * cols + c] = std::int8_t(std::lround(values[r * cols + c] * scales[r]));
            }
            if (e.is_scale) w.variable(v.name + "_scale", {std::int64_t(rows)}, 0, scales.data(), rows * 4);
            else w.variable(v.name, v.shape, 1, q.data(), q.size());
        } else if (s.storage == Storage::float16) {
            std::vector<std::uint16_t> h(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) h[i] = to_half(values[i]);
            w.variable(v.name, v.shape, 4, h.data(), h.size() * 2);
        } else {
            w.variable(v.name, v.shape, 0, values.data(), values.size() * 4);
        }
    }
    // The tied output projection.
    w.u32(1);
    // Alias first, then the variable it stands for. It has no data of its own and is absent from
    // test_variables, so test_values must be asked for the embeddings instead.
    w.str("decoder/projection/weight");
    w.str("decoder/embeddings/weight");
}

// The float values a variable was written from (before any storage rounding).
inline std::vector<float> test_values(const TestModelSpec& s, const std::string& name) {
    for (const auto& v : test_variables(s))
        if (v.name == name) {
            std::vector<float> out;
            fill_values(s, v, out);
            return out;
        }
    throw std::runtime_error("no test variable " + name);
}

inline std::string test_config_json(const TestModelSpec& s) {
    nlohmann::json j;
    nlohmann::json heads = nlohmann::json::array();
    for (auto [l, h] : s.alignment_heads) heads.push_back({l, h});
    j["alignment_heads"] = heads;
    std::vector<int> langs;
    // The first language follows end-of-text and start-of-transcript, so "en" is 50257 + 2 =
    // 50259, or 50258 in the English-only layout.
    for (std::size_t i = 0; i < language_codes(s.large_v3).size(); ++i) langs.push_back(test_eot(s) + 2 + int(i));
    j["lang_ids"] = langs;
    // These are single-byte tokens from the start of gpt2_byte_order, where id n is byte 33 + n: 7
    // is "(" and 58 is "[".
    j["suppress_ids"] = std::vector<int>{1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63};
    j["suppress_ids_begin"] = std::vector<int>{220, test_eot(s)};
    return j.dump(2);
}

inline std::string test_tokenizer_json(const TestModelSpec& s) {
    nlohmann::json j;
    j["version"] = "1.0";
    nlohmann::json vocab = nlohmann::json::object();
    const auto words = test_vocabulary(s);
    for (int i = 0; i < test_eot(s); ++i) vocab[words[std::size_t(i)]] = i;
    nlohmann::json merges = nlohmann::json::array();
    // Both halves go through byte_level, which turns a raw space into U+0120. The plain space
    // between them is therefore an unambiguous separator, and the strings are valid UTF-8, without
    // which dump would throw.
    for (const auto& [a, b] : test_merges()) merges.push_back(byte_level(a) + " " + byte_level(b));
    nlohmann::json added = nlohmann::json::array();
    for (std::size_t i = std::size_t(test_eot(s)); i < words.size(); ++i)
        if (!words[i].starts_with("<|0") && !words[i].starts_with("<|1") && !words[i].starts_with("<|2") &&
            !words[i].starts_with("<|3"))
            added.push_back({{"id", i}, {"content", words[i]}, {"special", true}});
    j["added_tokens"] = added;
    j["model"] = {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}};
    return j.dump();
}

inline std::string test_vocabulary_text(const TestModelSpec& s) {
    auto words = test_vocabulary(s);
    // Leaves the no-timestamps token last. The embedding matrix keeps its full row count, so 1501
    // rows then have no vocabulary entry.
    if (!s.timestamps_in_vocabulary) words.resize(words.size() - 1501);
    if (s.vocabulary_json) return nlohmann::json(words).dump();
    std::string out;
    // A line break works as separator because byte_level has moved byte 10 to U+010A, so no token
    // contains one.
    for (const auto& w : words) out += w + "\n";
    return out;
}

// file name -> contents, as the engine's in-memory opening takes them.
inline std::map<std::string, std::string> make_test_model(const TestModelSpec& s) {
    std::map<std::string, std::string> files;
    std::ostringstream bin;
    write_model_bin(s, bin);
    files["model.bin"] = bin.str();
    files["config.json"] = test_config_json(s);
    files[s.vocabulary_json ? "vocabulary.json" : "vocabulary.txt"] = test_vocabulary_text(s);
    if (s.tokenizer_json) files["tokenizer.json"] = test_tokenizer_json(s);
    if (s.preprocessor_config)
        files["preprocessor_config.json"] =
            nlohmann::json{{"feature_size", s.n_mels}, {"sampling_rate", 16000}, {"hop_length", 160},
                           {"chunk_length", 30}, {"n_fft", 400}}.dump();
    return files;
}

// Writes the model folder; model.bin is streamed, so real shapes need little memory.
inline void write_test_model(const std::string& folder, const TestModelSpec& s) {
    // An existing folder is accepted and files of the same name are replaced, but others stay.
    // Reusing a folder with a different vocabulary format or without a tokenizer leaves the old
    // file beside the new ones.
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder + "/model.bin", std::ios::binary | std::ios::trunc);
        write_model_bin(s, out);
        if (!out) throw std::runtime_error("cannot write " + folder + "/model.bin");
    }
    auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out << text;
    };
    put("config.json", test_config_json(s));
    put(s.vocabulary_json ? "vocabulary.json" : "vocabulary.txt", test_vocabulary_text(s));
    if (s.tokenizer_json) put("tokenizer.json", test_tokenizer_json(s));
    if (s.preprocessor_config)
        put("preprocessor_config.json", nlohmann::json{{"feature_size", s.n_mels}, {"sampling_rate", 16000}}.dump());
}

}  // namespace rozodid::whisper::testing
