// Opening models in the real file layout: shapes, vocabularies, special tokens,
// every storage type, old binary versions, and the refusals of damaged files.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <sstream>

#include "speech/whisper/model_files.h"
#include "speech/whisper/network.h"
#include "whisper/model_writer.h"

using namespace rozodid::whisper;
namespace wt = ::rozodid::whisper::testing;
using wt::Storage;
using wt::TestModelSpec;

namespace {

// The common base model of these tests. Width 64 over 2 heads gives 32 columns per head, and the
// short audio and text tables keep a model quick to build. Expectations further down repeat these
// numbers as literals (the byte count 256 of a 64-element float32 bias, for one), so a change here
// has to be carried over to them.
TestModelSpec small_spec() {
    TestModelSpec s;
    s.d_model = 64;
    s.n_heads = 2;
    s.encoder_layers = 2;
    s.decoder_layers = 2;
    s.audio_ctx = 20;
    s.text_ctx = 16;
    return s;
}

// Turns a refusal into text that can be compared. When f throws nothing, the fixed text comes back
// and the comparison fails with a readable message; an exception of another type is not caught
// here and fails the test by itself.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "(no ModelError)";
}

// One row of the load table. The rows are filled by position, and five of the fields are
// neighbouring bools, so a reordered or inserted field would shift the meaning of each row without
// a compile error.
struct LoadCase {
    const char* name;
    Storage storage;
    bool large_v3;
    bool english_only;
    bool vocabulary_json;
    bool timestamps_in_vocabulary;
    bool from_folder;
};

}  // namespace

// Builds one model per row, loads it either from a folder on disk or straight from the map of file
// contents, and holds both routes to the same expectations about shapes, token ids and config.
TEST(WhisperFiles, LoadsEveryStorageAndVocabularyLayout) {
    const LoadCase cases[] = {
        {"float16 multilingual txt", Storage::float16, false, false, false, true, false},
        {"float32 multilingual json", Storage::float32, false, false, true, true, true},
        {"int8 multilingual txt, no timestamps", Storage::int8, false, false, false, false, false},
        {"float16 large-v3 json", Storage::float16, true, false, true, true, true},
        {"int8 large-v3 txt, no timestamps", Storage::int8, true, false, false, false, true},
        {"float16 English-only txt", Storage::float16, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestModelSpec s = small_spec();
        s.storage = c.storage;
        s.large_v3 = c.large_v3;
        s.english_only = c.english_only;
        // The mel count and the preprocessor file both hang on large_v3: 128 bins with the file,
        // 80 without it. The later check of preprocessor.present therefore covers both outcomes.
        s.n_mels = c.large_v3 ? 128 : 80;
        s.preprocessor_config = c.large_v3;
        s.vocabulary_json = c.vocabulary_json;
        s.timestamps_in_vocabulary = c.timestamps_in_vocabulary;
        // Deliberately not in ascending order: the network has to return the pairs as listed,
        // because alignment results are matched to heads by position.
        s.alignment_heads = {{1, 0}, {0, 1}};
        const auto files = wt::make_test_model(s);
        ModelOptions o;
        o.compute_type = "float32";
        o.cpu_threads = 2;
        std::shared_ptr<const LoadedModel> m;
        QTemporaryDir dir;
        if (c.from_folder) {
            wt::write_test_model(dir.path().toStdString(), s);
            m = load_model(dir.path().toStdString(), o);
        } else {
            m = load_model(files, "test", o);
        }
        const NetworkDims& d = m->dims();
        EXPECT_EQ(d.d_model, 64);
        EXPECT_EQ(d.n_heads, 2);
        EXPECT_EQ(d.encoder_layers, 2);
        EXPECT_EQ(d.decoder_layers, 2);
        EXPECT_EQ(d.audio_ctx, 20);
        EXPECT_EQ(d.text_ctx, 16);
        EXPECT_EQ(m->n_mels(), c.large_v3 ? 128 : 80);
        // The multilingual vocabulary has 51865 entries. Large-v3 holds one more for its extra
        // language, and the English-only one holds one fewer.
        EXPECT_EQ(d.vocab, c.large_v3 ? 51866 : c.english_only ? 51864 : 51865);
        EXPECT_EQ(m->is_multilingual(), !c.english_only);
        EXPECT_EQ(m->tokenizer.size(), d.vocab);
        EXPECT_EQ(m->preprocessor.present, c.large_v3);

        // Ids from <|translate|> on move up by one in large-v3 and down by one in English-only vocabularies.
        const SpecialTokens& t = m->special;
        // Two offsets are needed because the changes start at different ids. English-only ids are
        // one lower from <|endoftext|> on (50257 becomes 50256), while the language added in
        // large-v3 moves just the ids behind the languages: translate is 50358 normally, 50359 in
        // large-v3 and 50357 in English-only.
        const int shift = c.large_v3 ? 1 : c.english_only ? -1 : 0;
        const int base = c.english_only ? -1 : 0;
        EXPECT_EQ(t.eot, 50257 + base);
        EXPECT_EQ(t.sot, 50258 + base);
        EXPECT_EQ(t.language("en"), 50259 + base);
        EXPECT_EQ(t.language("ja"), 50266 + base);
        // In large-v3 "yue" takes id 50358, right after the 99 other languages that begin at
        // 50259. Elsewhere that language is unknown and, like the made-up "xx", must give -1.
        EXPECT_EQ(t.language("yue"), c.large_v3 ? 50358 : -1);
        EXPECT_EQ(t.language("xx"), -1);
        EXPECT_EQ(int(t.languages.size()), c.large_v3 ? 100 : 99);
        EXPECT_EQ(t.translate, 50358 + shift);
        EXPECT_EQ(t.transcribe, 50359 + shift);
        EXPECT_EQ(t.startoflm, 50360 + shift);
        EXPECT_EQ(t.startofprev, 50361 + shift);
        EXPECT_EQ(t.no_speech, 50362 + shift);
        EXPECT_EQ(t.notimestamps, 50363 + shift);
        EXPECT_EQ(t.timestamp_begin, 50364 + shift);
        EXPECT_EQ(t.vocab_size, d.vocab);
        EXPECT_EQ(m->tokenizer.token(t.timestamp_begin), "<|0.00|>");
        // Timestamps run from 0.00 to 30.00 in steps of 0.02, which makes 1501 tokens: 50364 +
        // 1501 = 51865, so the last id is <|30.00|>. Rows whose vocabulary file leaves the
        // timestamps out must end up with the same texts and size.
        EXPECT_EQ(m->tokenizer.token(d.vocab - 1), "<|30.00|>");
        // The bytes C4 A0 are the character that byte-level vocabularies use for a leading space,
        // so the token decodes to " the". The two special tokens behind it must add no text.
        EXPECT_EQ(m->tokenizer.decode({m->tokenizer.id("\xC4\xA0the"), t.eot, t.sot}), " the");

        EXPECT_EQ(m->network->alignment_heads(), (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}}));
        // The second id is taken from t.eot since it depends on the vocabulary: 50257, or 50256
        // when English-only.
        EXPECT_EQ(m->config.suppress_ids_begin, (std::vector<int>{220, t.eot}));
        EXPECT_EQ(m->config.lang_ids.size(), t.languages.size());
    }
}

// Reads the container without building a network, so a wrong value here points to the file reader
// and not to the arithmetic on top of it.
TEST(WhisperFiles, StoredValuesReadBackPerType) {
    for (Storage st : {Storage::float32, Storage::float16, Storage::int8}) {
        TestModelSpec s = small_spec();
        s.storage = st;
        const auto files = wt::make_test_model(s);
        const auto mf = ModelFiles::from_map(files, "t");
        EXPECT_EQ(mf.model.binary_version(), 6);
        EXPECT_EQ(mf.model.spec_name(), "WhisperSpec");
        EXPECT_EQ(mf.model.spec_revision(), 3);
        // The second argument is the fallback for an absent variable. For the two present ones it
        // differs from the expected value, so 2 and -1 can only have come from the file, while
        // "absent" shows the fallback itself.
        EXPECT_EQ(mf.model.scalar_int("encoder/num_heads", 0), 2);
        EXPECT_EQ(mf.model.scalar_int("decoder/alignment_layer", 0), -1);
        EXPECT_EQ(mf.model.scalar_int("absent", 7), 7);
        // The tied projection resolves to the embedding, scale included.
        EXPECT_EQ(&mf.model.get("decoder/projection/weight"), &mf.model.get("decoder/embeddings/weight"));
        // Only this storage is asked for a scale. The projection's scale must lead to the very
        // same variable as the embedding's, or the shared weights could be divided by the wrong
        // factors.
        if (st == Storage::int8) {
            EXPECT_EQ(mf.model.find("decoder/projection/weight_scale"), mf.model.find("decoder/embeddings/weight_scale"));
        }

        // A bias and a weight matrix, since the element type is decided per variable: the branch
        // below looks at the variable's own dtype, not at the storage of the model.
        for (const std::string name : {"encoder/conv1/bias", "decoder/layer_1/ffn/linear_0/weight"}) {
            SCOPED_TRACE(name);
            const auto expected = wt::test_values(s, name);
            const Variable& v = mf.model.get(name);
            std::vector<float> got = to_float(v);
            ASSERT_EQ(got.size(), expected.size());
            if (v.dtype == DType::int8) {
                const auto scale = to_float(mf.model.get(name + "_scale"));
                // There is one scale per row, and a stored integer is the value times that scale.
                // With 64 columns, element 130 lies in row 130 / 64 = 2 and is divided by
                // scale[2].
                const std::size_t cols = got.size() / scale.size();
                for (std::size_t i = 0; i < got.size(); ++i) got[i] /= scale[i / cols];
            }
            double worst = 0;
            for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, double(std::fabs(got[i] - expected[i])));
            // float32 exact; float16: 11-bit mantissa; int8: half a step of max/127.
            const double tol = st == Storage::float32 ? 0.0 : st == Storage::float16 ? 2e-4 : 2.5e-3;
            // The bounds are absolute, so they depend on the size of the test values: half an int8
            // step is max / 254, which stays under 2.5e-3 for rows whose largest value is at most
            // about 0.63. Larger test values would need wider bounds.
            EXPECT_LE(worst, tol) << "storage " << int(st);
        }
    }
}

namespace {

// A model.bin written by hand: one variable per element type, in an older or the current layout.
std::string handmade_bin(int version) {
    // The order of writes is the format: version, then name and revision from version 2, the
    // variable count, the variables, and from version 3 the aliases. No section carries a marker,
    // so one field too many or too few would misplace everything after it.
    std::ostringstream out;
    wt::BinWriter w(out);
    w.u32(std::uint32_t(version));
    if (version >= 2) {
        w.str("TestSpec");
        w.u32(1);
    }
    // The values expose a wrong width or sign: -128 read as unsigned would be 128, -300 and 12345
    // do not fit in one byte, and -70000 does not fit in two.
    const float f32[2] = {1.5f, -2.25f};
    const std::int8_t i8[3] = {-128, 0, 127};
    const std::int16_t i16[2] = {-300, 12345};
    const std::int32_t i32[1] = {-70000};
    const std::uint16_t f16[3] = {0x3C00, 0xC000, 0x0001};      // 1, -2, smallest subnormal
    // A bf16 value is the upper half of a float32: 0xC120 followed by sixteen zero bits is the
    // float -10.
    const std::uint16_t bf16[2] = {0x3FC0, 0xC120};             // 1.5, -10
    // Writes one variable in the layout of the chosen version. From version 4 on, an element type
    // code and a size in bytes are stored; before that, the size of one item and the number of
    // items. Callers pass both the type and the item size, and each layout takes what it needs.
    auto var = [&](const std::string& name, std::vector<std::int64_t> shape, int dtype, int item, const void* p,
                   std::size_t n) {
        if (version >= 4) {
            w.variable(name, shape, std::uint8_t(dtype), p, n * std::size_t(item));
        } else {
            w.str(name);
            w.u8(std::uint8_t(shape.size()));
            for (auto x : shape) w.u32(std::uint32_t(x));
            // The old layout names no element type, just its size, so the reader has to conclude
            // the type from it: 4 is float32, 1 is int8, 2 is int16. That is why the older files
            // below hold one type per size.
            w.u8(std::uint8_t(item));
            w.u32(std::uint32_t(n));
            w.raw(p, n * std::size_t(item));
        }
    };
    const bool modern = version >= 4;
    // Must equal the number of var calls that follow, three plus the three modern ones, because
    // the reader takes the next section to begin after that many variables.
    w.u32(modern ? 6 : 3);
    var("a_f32", {2}, 0, 4, f32, 2);
    var("b_i8", {3}, 1, 1, i8, 3);
    var("c_i16", {1, 2}, 2, 2, i16, 2);
    if (modern) {
        // An empty shape is a scalar and still has one element, the form that scalar_int reads.
        var("d_i32", {}, 3, 4, i32, 1);
        var("e_f16", {3}, 4, 2, f16, 3);
        var("f_bf16", {2}, 5, 2, bf16, 2);
    }
    // One alias, stored as the new name followed by its target.
    if (version >= 3) {
        w.u32(1);
        w.str("z_alias");
        w.str("a_f32");
    }
    return out.str();
}

// parse gets just a pointer and a length, so the caller keeps the string alive for as long as the
// result is in use. The test below holds both as locals, the bytes declared first and so destroyed
// last.
ModelBin parse_bytes(const std::string& bytes) {
    return ModelBin::parse(nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(WhisperFiles, EveryElementTypeAndBinaryVersion) {
    for (int version : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(version);
        const std::string bytes = handmade_bin(version);
        const ModelBin m = parse_bytes(bytes);
        EXPECT_EQ(m.binary_version(), version);
        // Version 1 stores no name, which must read as empty instead of swallowing the bytes of
        // the variable count.
        EXPECT_EQ(m.spec_name(), version >= 2 ? "TestSpec" : "");
        EXPECT_EQ(to_float(m.get("a_f32", {2})), (std::vector<float>{1.5f, -2.25f}));
        EXPECT_EQ(to_float(m.get("b_i8")), (std::vector<float>{-128, 0, 127}));
        EXPECT_EQ(to_float(m.get("c_i16", {1, 2})), (std::vector<float>{-300, 12345}));
        EXPECT_EQ(m.find("z_alias") != nullptr, version >= 3);
        if (version >= 3) {
            EXPECT_EQ(m.find("z_alias"), m.find("a_f32"));
        }
        if (version >= 4) {
            EXPECT_EQ(m.get("d_i32").dtype, DType::int32);
            EXPECT_EQ(m.scalar_int("d_i32", 0), -70000);
            // Compared exactly, since each half has an exact float32 counterpart. The last one,
            // pattern 0x0001, is 2^-24, about 5.96e-8.
            EXPECT_EQ(to_float(m.get("e_f16")), (std::vector<float>{1.0f, -2.0f, 5.9604645e-8f}));
            EXPECT_EQ(to_float(m.get("f_bf16")), (std::vector<float>{1.5f, -10.0f}));
        }
    }
}

// The relative part of the tolerance covers normal halves, whose rounding error is at most 2^-11,
// about 4.9e-4. The absolute 6e-8 covers subnormals, which lie 2^-24 apart, such as 1e-6.
TEST(WhisperFiles, Float16RoundTrip) {
    for (float f : {0.0f, -0.0f, 1.0f, 0.333333f, -65504.0f, 6.1035156e-5f, 1e-6f, 3.14159f})
        EXPECT_NEAR(float16_to_float(float_to_float16(f)), f, std::fabs(f) * 1e-3 + 6e-8) << f;
    // The largest finite half is 65504, so a million has to become infinity and not some wrapped
    // pattern.
    EXPECT_TRUE(std::isinf(float16_to_float(float_to_float16(1e6f))));
}

namespace {

// Offset of a variable's byte-count field (v6 layout) in a model.bin.
std::size_t size_field(const std::string& bin, const std::string& name, int rank) {
    // Rebuilds the name as it is stored: a two-byte little-endian length that counts the closing
    // zero, the name, the zero. "encoder/conv1/bias" has 18 characters and so starts with 19, 0.
    // Searching with length and zero keeps the name from matching inside a longer one.
    std::string key;
    key += char((name.size() + 1) & 0xFF);
    key += char((name.size() + 1) >> 8);
    key += name;
    key += '\0';
    const std::size_t at = bin.find(key);
    EXPECT_NE(at, std::string::npos);
    // Behind the name come the rank byte, four bytes per dimension and the type byte. For a rank
    // of 1 the byte count therefore starts 6 bytes after the key.
    return at + key.size() + 1 + 4 * std::size_t(rank) + 1;
}

}  // namespace

// Each case damages a copy of a good model in one way. The message must begin with the name of the
// file at fault and contain the phrase that tells this damage from the others.
TEST(WhisperFiles, DamagedFilesAreRefusedNamingTheFile) {
    TestModelSpec s = small_spec();
    s.storage = Storage::float32;
    const auto good = wt::make_test_model(s);
    ModelOptions o;
    o.compute_type = "float32";
    o.cpu_threads = 1;
    // A damage either edits the files directly or changes the spec and builds them anew. The
    // second way gives a container that is well-formed and wrong only in its content.
    struct Case {
        const char* name;
        std::function<void(wt::TestModelSpec&, FileMap&)> damage;
        const char* file;
        const char* says;
    };
    const std::string bin = good.at("model.bin");
    const Case cases[] = {
        {"empty model.bin", [](auto&, FileMap& f) { f["model.bin"].clear(); }, "model.bin", "truncated"},
        {"cut inside the header", [&](auto&, FileMap& f) { f["model.bin"] = bin.substr(0, 9); }, "model.bin", "truncated"},
        {"cut inside a payload", [&](auto&, FileMap& f) { f["model.bin"] = bin.substr(0, bin.size() / 2); }, "model.bin",
         "truncated"},
        {"cut inside the aliases", [&](auto&, FileMap& f) { f["model.bin"] = bin.substr(0, bin.size() - 5); },
         "model.bin", "truncated"},
        {"trailing bytes", [&](auto&, FileMap& f) { f["model.bin"] = bin + "xx"; }, "model.bin", "unexpected bytes"},
        {"wrong byte count",
         [&](auto&, FileMap& f) {
             std::string b = bin;
             const std::size_t at = size_field(b, "encoder/conv1/bias", 1);
             // The count 256 is stored as 0, 1, 0, 0, so adding 4 to its first byte makes 260
             // while the shape still calls for 64 floats of 4 bytes.
             b[at] = char(b[at] + 4);
             f["model.bin"] = b;
         },
         "model.bin", "needs 256"},
        {"shape that wraps around",
         [&](auto&, FileMap& f) {
             // encoder/conv1/bias [64] becomes [2^31 * 2^31 * ...]: the product overflows.
             std::string b = bin;
             const std::string name = "encoder/conv1/bias";
             const std::size_t at = size_field(b, name, 1) - 1 - 4 - 1;  // the rank byte
             // Puts rank 4 and four dimensions of 2^31 where rank 1 and its single dimension
             // stood. In 64 bits the product 2^124 would wrap to 0. The explicit length 16 is
             // needed because the literal contains zero bytes.
             std::string patched = b.substr(0, at) + char(4) + std::string("\0\0\0\x80\0\0\0\x80\0\0\0\x80\0\0\0\x80", 16) +
                                   b.substr(at + 1 + 4);
             f["model.bin"] = patched;
         },
         "model.bin", "impossible shape"},
        {"unsupported version", [&](auto&, FileMap& f) { std::string b = bin; b[0] = 7; f["model.bin"] = b; },
         "model.bin", "version 7"},
        {"missing variable",
         [](wt::TestModelSpec& sp, FileMap& f) {
             sp.omit_variable = "decoder/layer_1/attention/linear_2/bias";
             f = wt::make_test_model(sp);
         },
         "model.bin", "missing variable decoder/layer_1/attention/linear_2/bias"},
        {"missing model.bin", [](auto&, FileMap& f) { f.erase("model.bin"); }, "model.bin", "missing"},
        {"missing config.json", [](auto&, FileMap& f) { f.erase("config.json"); }, "config.json", "missing"},
        {"broken config.json", [](auto&, FileMap& f) { f["config.json"] = "{\"alignment_heads\": [[1,"; },
         "config.json", "not valid JSON"},
        {"alignment head outside the model",
         [](auto&, FileMap& f) { f["config.json"] = "{\"alignment_heads\": [[2, 0]]}"; }, "config.json",
         "outside the model"},
        {"no vocabulary at all",
         [](auto&, FileMap& f) { f.erase("vocabulary.txt"); f.erase("tokenizer.json"); }, "vocabulary", "missing"},
        {"vocabulary too short",
         [](auto&, FileMap& f) { f["vocabulary.txt"] = f["vocabulary.txt"].substr(0, 1000); }, "vocabulary.txt",
         "embeddings"},
        {"broken vocabulary.json",
         [](auto&, FileMap& f) { f.erase("vocabulary.txt"); f["vocabulary.json"] = "[\"a\", 3]"; }, "vocabulary.json",
         "not a string"},
        {"preprocessor disagrees",
         [](auto&, FileMap& f) { f["preprocessor_config.json"] = "{\"feature_size\": 128}"; },
         "preprocessor_config.json", "feature_size 128"},
        // The encoder would read past the 3000 frames of its window.
        {"audio position table longer than the window",
         [](wt::TestModelSpec& sp, FileMap& f) {
             // The second convolution halves the frames, so 1500 rows use the full 3000 and 1501
             // would call for 3002.
             sp.audio_ctx = 1501;
             f = wt::make_test_model(sp);
         },
         "model.bin", "encoder/position_encodings/encodings has 1501 rows; the encoder needs 1 to 1500"},
        {"config.json nested too deep",
         [](auto&, FileMap& f) { f["config.json"] = "{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}"; },
         "config.json", "nested deeper than 100 levels"},
        // 2^32 used to wrap to layer 0, a valid head.
        {"alignment head beyond int",
         [](auto&, FileMap& f) { f["config.json"] = "{\"alignment_heads\": [[4294967296, 0]]}"; }, "config.json",
         "not a whole number within range"},
        // Converting 1e68 to int is undefined.
        {"token id that is no int",
         [](auto&, FileMap& f) {
             // Without the text vocabulary the ids have to come from tokenizer.json, where the bad
             // number is.
             f.erase("vocabulary.txt");
             f["tokenizer.json"] = "{\"model\": {\"vocab\": {\"a\": 0, \"b\": 1e68}}}";
         },
         "tokenizer.json", "the id of a token is not a whole number"},
        {"tokenizer.json nested too deep",
         [](auto&, FileMap& f) { f["tokenizer.json"] = std::string(20000, '[') + std::string(20000, ']'); },
         "tokenizer.json", "nested deeper than 100 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wt::TestModelSpec sp = s;
        FileMap files = good;
        c.damage(sp, files);
        const std::string msg = error_of([&] { load_model(files, "t", o); });
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(msg.rfind(c.file, 0), 0u) << msg;
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    }
}

TEST(WhisperFiles, NonFiniteWeightsAreRefusedNamingTheVariable) {
    // A flipped exponent keeps the file's size and every shape.
    const struct {
        // Storage and compute type are paired so that both stored float types are checked on the
        // way to float32 and to int8. All exponent bits set means infinity with an empty mantissa
        // and NaN otherwise: 0x7C00 against 0xFC01.
        Storage storage;
        const char* compute;
        std::string bits;  // little-endian bytes of one stored element
        const char* kind;
    } cases[] = {
        {Storage::float32, "float32", std::string("\0\0\x80\x7F", 4), "infinity"},
        {Storage::float32, "int8", std::string("\0\0\xC0\x7F", 4), "NaN"},
        {Storage::float16, "int8", std::string("\0\x7C", 2), "infinity"},
        {Storage::float16, "float32", std::string("\x01\xFC", 2), "NaN"},
    };
    const std::string name = "encoder/layer_1/ffn/linear_0/weight";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.compute) + " from " + std::to_string(int(c.storage)));
        TestModelSpec s = small_spec();
        s.storage = c.storage;
        FileMap files = wt::make_test_model(s);
        std::string& bin = files["model.bin"];
        // The payload follows the four bytes of the byte count. Element 7 then starts 28 bytes in
        // for float32 and 14 bytes in for float16.
        const std::size_t payload = size_field(bin, name, 2) + 4;
        const std::size_t at = payload + 7 * c.bits.size();  // the eighth element
        bin.replace(at, c.bits.size(), c.bits);
        ModelOptions o;
        o.compute_type = c.compute;
        o.cpu_threads = 1;
        // The whole message is compared, including the element index, which counts from 0.
        EXPECT_EQ(error_of([&] { load_model(files, "t", o); }),
                  "model.bin: variable " + name + " holds a value that is not finite (" + c.kind + " at element 7)");
    }
}

TEST(WhisperFiles, FolderErrorsAndOptions) {
    QTemporaryDir dir;
    EXPECT_NE(error_of([&] { load_model(dir.path().toStdString() + "/nothing"); }).find("model.bin: cannot open"),
              std::string::npos);
    TestModelSpec s = small_spec();
    const auto files = wt::make_test_model(s);
    ModelOptions o;
    // An unavailable device and an unknown compute type are told apart by exception type:
    // runtime_error for the first, invalid_argument for the second.
    o.device = "cuda";
    EXPECT_THROW(load_model(files, "t", o), std::runtime_error);
    o.device = "cpu";
    o.compute_type = "float64";
    EXPECT_THROW(load_model(files, "t", o), std::invalid_argument);
    // "default" follows the storage: the model stored as int8 computes in int8, while the one
    // built from the unchanged spec computes in float32.
    o.compute_type = "default";
    EXPECT_EQ(load_model(files, "t", o)->network->compute_type(), "float32");
    s.storage = Storage::int8;
    EXPECT_EQ(load_model(wt::make_test_model(s), "t", o)->network->compute_type(), "int8");
    o.cpu_threads = 3;
    EXPECT_EQ(load_model(files, "t", o)->network->threads(), 3);
    // Zero asks for the default thread count, whereas a positive number is taken as given.
    o.cpu_threads = 0;
    EXPECT_EQ(load_model(files, "t", o)->network->threads(), default_cpu_threads());
    EXPECT_EQ(cuda_device_count(), 0);
}

// Carriage returns are dropped when every line ends in one. In the mixed case the "\r" stays part
// of the token. The final newline is optional, and an empty line remains an entry: dropping it
// would move "c" from index 2 to 1 and give later tokens wrong ids.
TEST(WhisperFiles, VocabularyTextLineEndings) {
    EXPECT_EQ(parse_vocabulary_txt("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_vocabulary_txt("a\r\nb\n"), (std::vector<std::string>{"a\r", "b"}));
    EXPECT_EQ(parse_vocabulary_txt("a\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_vocabulary_txt("a\n\nc\n"), (std::vector<std::string>{"a", "", "c"}));
}
