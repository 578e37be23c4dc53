// The byte-level BPE tokenizer: byte table, decoding (with broken UTF-8),
// timestamps, the GPT-2 split and encoding with and without tokenizer.json.
#include <gtest/gtest.h>

#include "speech/whisper/model_files.h"
#include "speech/whisper/text_classes.h"
#include "speech/whisper/tokenizer.h"
#include "whisper/model_writer.h"

using namespace rozodid::whisper;
namespace wt = ::rozodid::whisper::testing;

namespace {

// Built on the first call and then shared by the tests as one const object, so the vocabulary and
// merges are set up once per run and no test can alter them for another.
const Tokenizer& with_merges() {
    static const Tokenizer t(wt::test_vocabulary({}), wt::test_tokenizer_json({}));
    return t;
}
// Gets the same vocabulary but no tokenizer.json, so its encodings can be compared id for id with
// those of with_merges().
const Tokenizer& without_merges() {
    static const Tokenizer t(wt::test_vocabulary({}));
    return t;
}
// Takes raw bytes and maps them to the vocabulary's byte-level spelling before the lookup, which
// lets a test name a token that holds only part of a UTF-8 character, such as "\xE3\x81".
int id(const std::string& raw) { return with_merges().id(wt::byte_level(raw)); }

}  // namespace

TEST(WhisperTokenizer, ByteTable) {
    // A round trip over all 256 values also shows that no two bytes share a character.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(unicode_to_byte(byte_to_unicode(static_cast<unsigned char>(b))), b);
    EXPECT_EQ(byte_to_unicode(' '), U'\u0120');
    EXPECT_EQ(byte_to_unicode('\n'), U'\u010A');
    EXPECT_EQ(byte_to_unicode('A'), U'A');
    // Bytes without a printable form of their own are numbered upwards from 256 in byte order: 0
    // to 32 take 33 places and 127 to 160 take 34, so 0xAD comes next at offset 67.
    EXPECT_EQ(byte_to_unicode(0xAD), char32_t(256 + 67));
    EXPECT_EQ(unicode_to_byte(U'\u3042'), -1);
    // Looked up without id(), because this is already the byte-level spelling of a space: U+0120
    // in UTF-8.
    EXPECT_EQ(with_merges().id("\xC4\xA0"), 220);  // "Ġ"
}

TEST(WhisperTokenizer, Decode) {
    const Tokenizer& t = with_merges();
    const int eot = 50257, ts = 50364;
    struct Case {
        std::vector<int> ids;
        std::string text;
    } cases[] = {
        {{id(" the"), id(" hi")}, " the hi"},
        {{id("\xE3\x81\x93"), id("\xE3\x82\x93")}, "こん"},
        {{id("\xE3\x81"), id("\x93")}, "こ"},                 // a character split over two tokens
        {{id("\xE3\x81")}, "\xEF\xBF\xBD"},                      // incomplete at the end
        {{id("\xE3\x81"), id("a")}, "\xEF\xBF\xBD" "a"},         // broken in the middle
        {{id("\xFF"), id("b")}, "\xEF\xBF\xBD" "b"},             // never valid
        {{id("a"), eot, 50258, ts + 5, id("b")}, "ab"},          // specials and timestamps dropped
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(t.decode(c.ids), c.text);
    // bytes() hands back the incomplete character unchanged, where decode() puts U+FFFD.
    EXPECT_EQ(t.bytes({id("\xE3\x81")}), "\xE3\x81");
    // Timestamps step by 0.02 s from ts, so ts + 50 prints as 1.00; the other specials vanish here
    // too.
    EXPECT_EQ(t.decode_with_timestamps({ts + 50, id(" the"), ts + 100, eot, 50258}), "<|1.00|> the<|2.00|>");
    EXPECT_EQ(t.decode_with_timestamps({eot}), "");
    // A timestamp between the two halves of a character keeps them from joining, so each half
    // becomes its own U+FFFD.
    EXPECT_EQ(t.decode_with_timestamps({id("\xE3\x81"), ts, id("\x93")}), "\xEF\xBF\xBD<|0.00|>\xEF\xBF\xBD");
}

TEST(WhisperTokenizer, LossyUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                           // one U+FFFD for the whole cut sequence
        {"\xE3\x81\x93\x80", "こ\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tokenizer::lossy_utf8(c.in), c.out) << c.in;
}

// A run of whitespace leaves its last character to what follows: "a  b" gives " " and then " b".
// Only a plain space joins the next piece, so in "\n\nx" the second newline stands alone.
TEST(WhisperTokenizer, Gpt2Split) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"Hello world", {"Hello", " world"}},
        {"it's 42", {"it", "'s", " 42"}},
        {"a  b", {"a", " ", " b"}},
        {"a \n", {"a", " \n"}},
        {" -", {" -"}},
        {" 「", {" 「"}},
        {"こんにちは、世界", {"こんにちは", "、", "世界"}},
        {"x1", {"x", "1"}},
        {"((", {"(("}},
        {"\n\nx", {"\n", "\n", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(gpt2_split(c.text), c.pieces) << c.text;
}

// The split keeps " 「" whole, yet it encodes as 220 plus the bracket, while " -" is a single
// token.
TEST(WhisperTokenizer, EncodeWithAndWithoutMerges) {
    const struct {
        std::string text;
        std::vector<int> ids;
    } cases[] = {
        {" -", {id(" -")}},
        {" '", {id(" '")}},
        {"「", {id("\xE3\x80\x8C")}},
        {" 「", {220, id("\xE3\x80\x8C")}},
        {"」", {id("\xE3\x80\x8D")}},
        {"♪♪", {id("♪♪")}},
        {"♪", {id("♪")}},
        {" the", {id(" the")}},
        {"hi the", {id("hi"), id(" the")}},
        {"  hi", {220, id(" hi")}},
        {"((", {id("((")}},
        {"---", {id("--"), id("-")}},
        {"こんにちは", {id("こん"), id("に"), id("ちは")}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_merges().encode(c.text), c.ids) << c.text;
        EXPECT_EQ(without_merges().encode(c.text), c.ids) << c.text << " (no tokenizer.json)";
        EXPECT_EQ(with_merges().decode(with_merges().encode(c.text)), c.text);
    }
}

TEST(WhisperTokenizer, VocabularyFromTokenizerJsonAlone) {
    const Tokenizer t({}, wt::test_tokenizer_json({}));
    EXPECT_EQ(t.id("<|endoftext|>"), 50257);
    EXPECT_EQ(t.id("<|notimestamps|>"), 50363);
    EXPECT_EQ(t.encode(" the"), with_merges().encode(" the"));
    // Text that does not parse and valid JSON whose model is no object must both end in
    // ModelError.
    EXPECT_THROW(Tokenizer({}, "{not json"), ModelError);
    EXPECT_THROW(Tokenizer({}, "{\"model\": 3}"), ModelError);
}

TEST(WhisperTokenizer, SpecialTokensNeedTheirStrings) {
    auto words = wt::test_vocabulary({});
    words[50359] = "<|transcribe_|>";
    EXPECT_THROW(Tokenizer(words).special_tokens(), ModelError);
}
