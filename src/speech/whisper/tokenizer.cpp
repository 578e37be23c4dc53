/*
 * Converts between text and token ids over a vocabulary whose tokens spell raw bytes as printable
 * characters. The constructor fills the lookup tables (id to token, token to id, and merge ranks
 * if tokenizer.json lists them), and the other methods only read them. Encoding cuts the text with
 * gpt2_split, maps each byte to its character and merges neighbours in bpe. Decoding joins the
 * bytes of the tokens and only then repairs the UTF-8. Special tokens are found by their names in
 * the vocabulary.
 */
#include "speech/whisper/tokenizer.h"

#include <array>
#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "speech/whisper/engine.h"
#include "speech/whisper/model_json.h"
#include "speech/whisper/text_classes.h"

namespace rozodid::whisper {

namespace {

// The 188 printable bytes stand for themselves and the other 68 take 256 upwards in byte order: a
// space (32) becomes 256 + 32 = 0x120. No mapped token therefore contains a plain space, which
// lets merges_ use one to separate the two halves of a key.
const std::array<char32_t, 256>& byte_table() {
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[std::size_t(b)] = printable ? char32_t(b) : next++;
        }
        return t;
    }();
    return table;
}

}  // namespace

char32_t byte_to_unicode(unsigned char b) { return byte_table()[b]; }

// The inverse of byte_to_unicode, -1 for a character that stands for no byte. The ranges must
// match those in byte_table, and 68 is the number of bytes they leave out.
int unicode_to_byte(char32_t c) {
    if (c < 256) {
        const bool printable = (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255);
        return printable ? int(c) : -1;
    }
    if (c >= 256 + 68) return -1;
    static const std::array<int, 68> back = [] {
        std::array<int, 68> a{};
        for (int b = 0; b < 256; ++b)
            if (byte_table()[std::size_t(b)] >= 256) a[byte_table()[std::size_t(b)] - 256] = b;
        return a;
    }();
    return back[c - 256];
}

// A vocabulary passed in takes precedence over the one in tokenizer.json, but the merges are read
// from there in both cases.
Tokenizer::Tokenizer(std::vector<std::string> vocabulary, const std::string& tokenizer_json)
    : vocab_(std::move(vocabulary)) {
    if (!tokenizer_json.empty()) {
        const nlohmann::json j = parse_model_json(tokenizer_json, "tokenizer.json");
        try {
            const auto& model = j.at("model");
            if (vocab_.empty()) {
                // No vocabulary file: the BPE vocabulary plus the added tokens, by id.
                std::vector<std::pair<int, std::string>> all;
                for (const auto& [tok, id] : model.at("vocab").items()) all.emplace_back(model_json_int(id, "tokenizer.json", "the id of a token"), tok);
                if (j.contains("added_tokens"))
                    for (const auto& a : j["added_tokens"])
                        all.emplace_back(model_json_int(a.at("id"), "tokenizer.json", "the id of an added token"),
                                         a.at("content").get<std::string>());
                int top = -1;
                for (const auto& [id, tok] : all) top = std::max(top, id);
                // Checked before the vector is sized by the highest id, so that one absurd id
                // cannot ask for a huge allocation. With 50 tokens, ids up to 1499 pass. Gaps
                // below that are allowed and stay empty strings.
                if (top >= 10 * int(all.size()) + 1000)
                    throw ModelError("tokenizer.json: token id " + std::to_string(top) + " is far beyond its " +
                                     std::to_string(all.size()) + " tokens");
                vocab_.assign(std::size_t(top + 1), std::string());
                for (auto& [id, tok] : all)
                    if (id >= 0) vocab_[std::size_t(id)] = std::move(tok);
            }
            // A merge's rank is its place in the list, and lower ranks merge first.
            int rank = 0;
            if (model.contains("merges"))
                for (const auto& m : model["merges"]) {
                    std::string key;
                    // Merges come either as one string "a b" or as a pair ["a", "b"]; both must
                    // end up as the key that rank() builds.
                    if (m.is_string()) key = m.get<std::string>();
                    else key = m.at(0).get<std::string>() + " " + m.at(1).get<std::string>();
                    merges_.emplace(std::move(key), rank++);
                }
        } catch (const nlohmann::json::exception& e) {
            throw ModelError(std::string("tokenizer.json: unexpected layout (") + e.what() + ")");
        }
    }
    ids_.reserve(vocab_.size());
    // If two ids share the same text, emplace keeps the lower one.
    for (std::size_t i = 0; i < vocab_.size(); ++i) ids_.emplace(vocab_[i], int(i));
    eot_ = id("<|endoftext|>");
    const int nt = id("<|notimestamps|>");
    // Timestamps are taken to start right after this token; -1 turns their handling off in
    // decode_with_timestamps.
    timestamp_begin_ = nt >= 0 ? nt + 1 : -1;
}

int Tokenizer::id(std::string_view token) const {
    auto it = ids_.find(std::string(token));
    return it == ids_.end() ? -1 : it->second;
}

// A character that stands for no byte, such as a plain space in an added token, is kept as its own
// UTF-8.
std::string Tokenizer::token_to_bytes(const std::string& token) const {
    std::string out;
    for (char32_t c : utf8_code_points(token)) {
        const int b = unicode_to_byte(c);
        if (b >= 0) out += char(b);
        else append_utf8(out, c);
    }
    return out;
}

std::string Tokenizer::bytes(const std::vector<int>& ids) const {
    std::string out;
    // Ids from the end-of-text token upwards are treated as special and give no text.
    const int limit = eot_ >= 0 ? eot_ : size();
    for (int t : ids)
        if (t >= 0 && t < limit) out += token_to_bytes(vocab_[std::size_t(t)]);
    return out;
}

// A character's bytes may be spread over several tokens, so the repair must see them joined;
// decoding token by token would turn each part into U+FFFD.
std::string Tokenizer::decode(const std::vector<int>& ids) const { return lossy_utf8(bytes(ids)); }

std::string Tokenizer::decode_with_timestamps(const std::vector<int>& ids) const {
    // group holds the raw bytes since the last timestamp, so that characters split between tokens
    // are whole again before the repair.
    std::string out, group;
    for (int t : ids) {
        if (t < 0 || t >= size()) continue;
        if (timestamp_begin_ >= 0 && t >= timestamp_begin_) {
            out += lossy_utf8(group);
            group.clear();
            char buf[32];
            // One id is 0.02 s: timestamp_begin_ + 75 prints as <|1.50|>.
            std::snprintf(buf, sizeof buf, "<|%.2f|>", (t - timestamp_begin_) * 0.02);
            out += buf;
        } else if (eot_ < 0 || t < eot_) {
            group += token_to_bytes(vocab_[std::size_t(t)]);
        }
    }
    return out + lossy_utf8(group);
}

// Unlike utf8_code_points, gives one U+FFFD for a whole cut-off sequence and refuses overlong
// forms and surrogates.
std::string Tokenizer::lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t min = 0;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
        // Stray continuation bytes land here, as do 0xC0, 0xC1 and 0xF5 upwards, which cannot
        // start a valid sequence.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Take the longest valid prefix; a broken sequence counts as one U+FFFD.
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        int k = 1;
        for (; k < len && i + std::size_t(k) < s.size(); ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((cc >> 6) != 2) break;
            const char32_t next = (cp << 6) | (cc & 0x3F);
            // Reject overlong, surrogate and out-of-range forms as soon as they show.
            if (k == 1 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F) || (c == 0xF0 && cc < 0x90) ||
                           (c == 0xF4 && cc > 0x8F)))
                break;
            cp = next;
        }
        if (k == len && cp >= min) {
            out.append(s.substr(i, std::size_t(len)));
            i += std::size_t(len);
        } else {
            out += "\xEF\xBF\xBD";
            // k counts the bytes accepted so far, so the byte that broke the sequence is read
            // again as a new start: 0xE2 0x82 'A' gives one U+FFFD and then A.
            i += std::size_t(k);
        }
    }
    return out;
}

// INT_MAX means the pair cannot merge. Without a merge list, the id of the joined token serves as
// its rank; ids from end-of-text on are ruled out so that no special token is built from text.
int Tokenizer::rank(const std::string& left, const std::string& right) const {
    if (!merges_.empty()) {
        auto it = merges_.find(left + " " + right);
        return it == merges_.end() ? INT_MAX : it->second;
    }
    const int merged = id(left + right);
    return merged < 0 || (eot_ >= 0 && merged >= eot_) ? INT_MAX : merged;
}

// Starts from single characters and repeatedly joins the pair with the lowest rank. With "u g" at
// rank 0 and "h ug" at rank 1, h u g becomes h ug, then hug.
std::vector<int> Tokenizer::bpe(const std::string& piece) const {
    std::vector<std::string> parts;
    for (char32_t c : utf8_code_points(piece)) {
        std::string s;
        append_utf8(s, c);
        parts.push_back(std::move(s));
    }
    while (parts.size() > 1) {
        int best = INT_MAX;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const int r = rank(parts[i], parts[i + 1]);
            // On equal ranks the leftmost pair wins. That can happen without a merge list, where a
            // + bc and ab + c both rank as abc.
            if (r < best) best = r, at = i;
        }
        if (best == INT_MAX) break;
        // Merge every occurrence of that pair, left to right.
        const std::string a = parts[at], b = parts[at + 1];
        std::vector<std::string> next;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i + 1 < parts.size() && parts[i] == a && parts[i + 1] == b) {
                next.push_back(a + b);
                // Skips the partner just used, so pairs never overlap: a a a becomes aa a.
                ++i;
            } else {
                next.push_back(parts[i]);
            }
        }
        parts = std::move(next);
    }
    std::vector<int> ids;
    for (const auto& p : parts) {
        const int t = id(p);
        // A part that the vocabulary lacks is dropped without an error.
        if (t >= 0) ids.push_back(t);
    }
    return ids;
}

// Special tokens are not recognised in the text: <|endoftext|> is cut into <|, endoftext and |>,
// and encoded like other text.
std::vector<int> Tokenizer::encode(std::string_view text) const {
    std::vector<int> out;
    for (const auto& piece : gpt2_split(text)) {
        std::string mapped;
        for (unsigned char b : piece) append_utf8(mapped, byte_to_unicode(b));
        const auto ids = bpe(mapped);
        out.insert(out.end(), ids.begin(), ids.end());
    }
    return out;
}

// Throws ModelError at the first required token that is missing, so a result that comes back has
// them all.
SpecialTokens Tokenizer::special_tokens() const {
    SpecialTokens s;
    auto need = [&](const char* token) {
        const int t = id(token);
        if (t < 0) throw ModelError(std::string("the vocabulary has no ") + token + " token");
        return t;
    };
    s.eot = need("<|endoftext|>");
    s.sot = need("<|startoftranscript|>");
    s.translate = need("<|translate|>");
    s.transcribe = need("<|transcribe|>");
    s.startoflm = need("<|startoflm|>");
    s.startofprev = need("<|startofprev|>");
    s.no_speech = id("<|nospeech|>");
    // Vocabularies name this token in one of two ways; the error is raised only if both are
    // missing.
    if (s.no_speech < 0) s.no_speech = need("<|nocaptions|>");
    s.notimestamps = need("<|notimestamps|>");
    s.timestamp_begin = s.notimestamps + 1;
    s.vocab_size = size();
    s.first_language_id = s.sot + 1;
    // Language tokens are read from the ids between start-of-transcript and translate. Stopping at
    // the first one of another shape leaves no gap, so entry i has the id first_language_id + i,
    // which language() relies on.
    for (int t = s.sot + 1; t < s.translate; ++t) {
        const std::string& tok = vocab_[std::size_t(t)];
        // Five characters is the least that leaves a code between the marks; <|en|> gives en.
        if (tok.size() < 5 || !tok.starts_with("<|") || !tok.ends_with("|>")) break;
        s.languages.push_back(tok.substr(2, tok.size() - 4));
    }
    return s;
}

// Returns -1 for a code the model does not list. The comparison is exact, so the case of the
// letters matters.
int SpecialTokens::language(const std::string& code) const {
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (languages[i] == code) return first_language_id + int(i);
    return -1;
}

}  // namespace rozodid::whisper
