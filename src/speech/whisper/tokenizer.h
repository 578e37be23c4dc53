// Whisper's byte-level BPE tokenizer over a model's vocabulary.
//
// Token strings use the GPT-2 byte-to-character table (space is "Ġ", newline
// "Ċ"). Decoding maps them back to bytes and then to UTF-8, replacing broken
// sequences with U+FFFD. Encoding applies the merges of tokenizer.json; without
// that file a merge's rank is the id of the merged token (the vocabulary lists
// merge results in merge order).
// Read-only once made; any thread may use it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/whisper/backend.h"

namespace rozodid::whisper {

class Tokenizer {
public:
    Tokenizer() = default;
    // vocabulary: token strings in id order. tokenizer_json: the file's text or empty.
    // Throws ModelError naming tokenizer.json when that text cannot be read.
    Tokenizer(std::vector<std::string> vocabulary, const std::string& tokenizer_json = {});

    int size() const { return static_cast<int>(vocab_.size()); }
    const std::string& token(int id) const { return vocab_.at(static_cast<std::size_t>(id)); }
    // -1 when the vocabulary has no such token string.
    int id(std::string_view token) const;

    // Text of the ids below <|endoftext|> (the text tokens); others are dropped.
    std::string decode(const std::vector<int>& ids) const;
    // As decode(), but timestamps render as "<|1.24|>"; each run between
    // timestamps is decoded on its own (other special tokens are dropped).
    std::string decode_with_timestamps(const std::vector<int>& ids) const;
    // Raw bytes of the text tokens, without repairing incomplete UTF-8.
    std::string bytes(const std::vector<int>& ids) const;

    // Token ids of a text (no special tokens are recognised inside it).
    std::vector<int> encode(std::string_view text) const;

    // The special ids of this vocabulary. Throws ModelError when one is missing.
    SpecialTokens special_tokens() const;

    // Bytes to UTF-8, replacing each invalid or incomplete sequence with U+FFFD.
    static std::string lossy_utf8(std::string_view bytes);

private:
    std::string token_to_bytes(const std::string& token) const;
    std::vector<int> bpe(const std::string& piece) const;
    int rank(const std::string& left, const std::string& right) const;

    std::vector<std::string> vocab_;
    std::unordered_map<std::string, int> ids_;
    std::unordered_map<std::string, int> merges_;  // "left right" -> rank
    int eot_ = -1;
    int timestamp_begin_ = -1;
};

// The GPT-2 byte <-> character table.
char32_t byte_to_unicode(unsigned char b);
int unicode_to_byte(char32_t c);  // -1 when c is not in the table

}  // namespace rozodid::whisper
