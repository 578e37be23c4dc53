// Words of a decoded text for word timing: the token groups that make whole
// characters (languages without spaces: ja, zh, th, lo, my, yue), or those
// groups joined into space-separated words; and the merging of punctuation
// into its neighbouring word.
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "speech/whisper/backend.h"
#include "speech/whisper/decode.h"

namespace rozodid::whisper {

struct WordTokens {
    std::string word;
    std::vector<int> tokens;
};

// decode: Tokenizer::decode (ids at or above EOT dropped; broken UTF-8 as U+FFFD).
// Timestamps inside `tokens` read as "<|1.24|>", other special tokens as "".
std::string decode_with_timestamps(const std::vector<int>& tokens, const SpecialTokens& special,
                                   const DecodeTextFn& decode);

bool splits_without_spaces(const std::string& language);

// Groups that close as soon as their bytes are whole characters (or the
// replacement character is real, i.e. also present in the whole decode).
std::vector<WordTokens> split_on_unicode(const std::vector<int>& tokens, const SpecialTokens& special,
                                         const DecodeTextFn& decode);
// Unicode groups, then each group that neither starts with a space, nor is
// punctuation, nor starts with a special token is appended to the word before.
std::vector<WordTokens> split_on_spaces(const std::vector<int>& tokens, const SpecialTokens& special,
                                        const DecodeTextFn& decode);
std::vector<WordTokens> split_to_words(const std::vector<int>& tokens, const std::string& language,
                                       const SpecialTokens& special, const DecodeTextFn& decode);

struct TimedWord {
    std::string word;
    std::vector<int> tokens;
    double start = 0, end = 0;
    double probability = 0;
};

// Opening marks (a word " (" before "x") join the word after them; closing marks
// join the word before them. Emptied words stay in place with no text and no
// tokens; times are not changed.
void merge_punctuations(std::vector<TimedWord>& words, const std::string& prepended, const std::string& appended);

}  // namespace rozodid::whisper
