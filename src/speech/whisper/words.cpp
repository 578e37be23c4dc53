/*
 * Groups decoded tokens into words and attaches punctuation to its neighbours. Tokens are first
 * gathered until they decode to whole characters; for languages written with spaces, these pieces
 * are then joined up to the next space, special token or punctuation mark. Merging punctuation is
 * a separate, later step on timed words. It moves text and tokens between entries but keeps the
 * number of entries and their times.
 */
#include "speech/whisper/words.h"

#include <cstdio>

#include "speech/whisper/text_strip.h"

namespace rozodid::whisper {

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const std::string kAsciiPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// compare stops at the end of a shorter s and reports a difference, so no length check is needed.
bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
    // The length check comes first because the subtraction would wrap around for a shorter s.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Code points before byte offset `bytes` of valid (lossily decoded) UTF-8.
std::size_t code_points(const std::string& s, std::size_t bytes) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "é" adds
    // one.
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes && i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    return n;
}

// Byte offset of code point `index`, or npos past the end.
std::size_t byte_offset(const std::string& s, std::size_t index) {
    // In "aé" index 1 gives byte 1 and index 2 gives npos, as there is no third character.
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (n == index) return i;
        ++n;
    }
    return std::string::npos;
}

}  // namespace

std::string decode_with_timestamps(const std::vector<int>& tokens, const SpecialTokens& special,
                                   const DecodeTextFn& decode) {
    std::string out;
    // Text tokens are decoded as a run, not singly, because one character may be spread over
    // several tokens.
    std::vector<int> run;
    for (int t : tokens) {
        if (t >= special.timestamp_begin) {
            out += decode(run);
            run.clear();
            char buf[32];
            // Steps of 0.02 s: timestamp_begin + 75 prints as "<|1.50|>".
            std::snprintf(buf, sizeof buf, "<|%.2f|>", (t - special.timestamp_begin) * 0.02);
            out += buf;
        } else {
            run.push_back(t);
        }
    }
    out += decode(run);
    return out;
}

// For these languages spaces do not mark words, so each group of whole characters becomes a word
// of its own.
bool splits_without_spaces(const std::string& language) {
    return language == "zh" || language == "ja" || language == "th" || language == "lo" || language == "my" ||
           language == "yue";
}

std::vector<WordTokens> split_on_unicode(const std::vector<int>& tokens, const SpecialTokens& special,
                                         const DecodeTextFn& decode) {
    const std::string full = decode_with_timestamps(tokens, special, decode);
    std::vector<WordTokens> words;
    std::vector<int> current;
    // Counted in code points, not bytes, because a cut character decodes to a replacement whose
    // byte length can differ from the real one.
    std::size_t offset = 0;  // code points already emitted
    for (int t : tokens) {
        current.push_back(t);
        const std::string decoded = decode_with_timestamps(current, special, decode);
        // A replacement character suggests that the tokens so far end inside a character, so the
        // group stays open for the next token.
        const std::size_t at = decoded.find(kReplacement);
        bool close = at == std::string::npos;
        if (!close) {
            // A replacement character that the whole text has too is real, not a cut character.
            const std::size_t pos = byte_offset(full, code_points(decoded, at) + offset);
            // With 3 code points emitted and the replacement first in this group, the full text is
            // checked at code point 3.
            close = pos != std::string::npos && full.compare(pos, kReplacement.size(), kReplacement) == 0;
        }
        if (close) {
            offset += code_points(decoded, decoded.size());
            words.push_back({decoded, std::move(current)});
            current.clear();
        }
    }
    return words;
}

std::vector<WordTokens> split_on_spaces(const std::vector<int>& tokens, const SpecialTokens& special,
                                        const DecodeTextFn& decode) {
    std::vector<WordTokens> words;
    for (WordTokens& sub : split_on_unicode(tokens, special, decode)) {
        // front() is valid because a group is closed only after a token was added to it.
        const bool is_special = sub.tokens.front() >= special.eot;
        const bool with_space = starts_with(sub.word, " ");
        // The stripped piece has to appear in the list as one unbroken run. A piece of nothing but
        // whitespace strips to an empty string, which matches as well, so it stays separate.
        const bool punctuation = contains(kAsciiPunctuation, py_strip(sub.word));
        // " Hel" and "lo" become " Hello", while " Hello", "," and " world" stay three words. The
        // empty() test also protects back() below.
        if (is_special || with_space || punctuation || words.empty()) {
            words.push_back(std::move(sub));
        } else {
            words.back().word += sub.word;
            words.back().tokens.insert(words.back().tokens.end(), sub.tokens.begin(), sub.tokens.end());
        }
    }
    return words;
}

std::vector<WordTokens> split_to_words(const std::vector<int>& tokens, const std::string& language,
                                       const SpecialTokens& special, const DecodeTextFn& decode) {
    return splits_without_spaces(language) ? split_on_unicode(tokens, special, decode)
                                           : split_on_spaces(tokens, special, decode);
}

void merge_punctuations(std::vector<TimedWord>& words, const std::string& prepended, const std::string& appended) {
    // Also keeps size() - 2 below from going negative.
    if (words.size() < 2) return;
    // Opening marks, right to left.
    long i = static_cast<long>(words.size()) - 2;
    // j is the word that receives marks. It stays put after a merge, so several opening marks in a
    // row gather on the same word.
    std::size_t j = words.size() - 1;
    for (; i >= 0; --i) {
        TimedWord& prev = words[static_cast<std::size_t>(i)];
        TimedWord& next = words[j];
        // The leading space tells an opening mark from a closing one: " (" before "hello" gives "
        // (hello".
        if (starts_with(prev.word, " ") && contains(prepended, py_strip(prev.word))) {
            next.word = prev.word + next.word;
            next.tokens.insert(next.tokens.begin(), prev.tokens.begin(), prev.tokens.end());
            // Emptied instead of erased, so indices stay valid during both passes; assign_words
            // skips such entries.
            prev.word.clear();
            prev.tokens.clear();
        } else {
            j = static_cast<std::size_t>(i);
        }
    }
    // Closing marks, left to right.
    std::size_t a = 0;
    for (std::size_t b = 1; b < words.size(); ++b) {
        TimedWord& prev = words[a];
        TimedWord& next = words[b];
        // "Hello" and "," become "Hello,". An entry emptied by the first pass also matches and
        // adds nothing, so a stays on the word before it.
        if (!ends_with(prev.word, " ") && contains(appended, next.word)) {
            prev.word += next.word;
            prev.tokens.insert(prev.tokens.end(), next.tokens.begin(), next.tokens.end());
            next.word.clear();
            next.tokens.clear();
        } else {
            a = b;
        }
    }
}

}  // namespace rozodid::whisper
