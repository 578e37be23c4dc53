// The whole engine on a tiny random model written in the real file layout:
// Model::open from a folder and from memory, segments through the callback,
// stop, the voice-activity time mapping, and rozodid-cli asr.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/wav_reader.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/vad.h"
#include "support/test_support.h"
#include "whisper/model_writer.h"

namespace rozodid::whisper {
namespace {

// A sine with a period of about 126 samples plus quiet noise, within ±0.35. The noise comes from
// an unsigned recurrence that wraps by definition, so each call gives the same signal. Its upper
// 16 bits are scaled to [-1, 1): 49152 / 32768 - 1 = 0.5, which adds 0.025 to the sample.
std::vector<float> test_audio(double seconds) {
    std::vector<float> a(static_cast<std::size_t>(seconds * SAMPLE_RATE));
    unsigned x = 12345;
    for (std::size_t i = 0; i < a.size(); ++i) {
        x = x * 1103515245u + 12345u;
        a[i] = 0.3f * std::sin(i * 0.05f) + 0.05f * ((x >> 16) / 32768.f - 1.f);
    }
    return a;
}

// A single temperature of 0 means greedy decoding with no fallback, so runs can be compared token
// by token. The language stays at its default, which the tests expect to be "ja".
TranscribeOptions fast_options() {
    TranscribeOptions o;
    o.temperatures = {0.0};
    o.word_timestamps = true;
    return o;
}

// Writes the model folder once for the whole suite, and the tests only read it. The base needs its
// leading colons, because plain testing means rozodid::whisper::testing in this namespace.
class TinyModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must come first: path() reads dir_, which is null until here.
        dir_ = new QTemporaryDir();
        // Found through the namespace of its TestModelSpec argument, since the using-declaration
        // for it comes only after the class.
        write_test_model(path(), tiny());
    }
    // Deleting the QTemporaryDir also removes the folder on disk, so no test may use path() after
    // this.
    static void TearDownTestSuite() { delete dir_; }
    static testing::TestModelSpec tiny() { return {}; }
    static std::string path() { return (dir_->path() + "/tiny").toStdString(); }
    static QTemporaryDir* dir_;
};
QTemporaryDir* TinyModel::dir_ = nullptr;

using testing::write_test_model;

TEST_F(TinyModel, OpensFromFolderAndMemoryAndTranscribesSegmentBySegment) {
    ModelOptions mo;
    mo.compute_type = "float32";
    mo.cpu_threads = 2;
    const auto from_folder = Model::open(path(), mo);
    // Built from the same spec as the folder, so the two models must agree on every token. A
    // difference points at how the files are read, not at the decoding.
    const auto from_memory = Model::open(testing::make_test_model(tiny()), "tiny-in-memory", mo);
    EXPECT_TRUE(from_folder->is_multilingual());
    EXPECT_EQ(from_folder->n_mels(), 80);

    // 40 s is longer than one 30 s window, so the ids, start times and seek checked below have to
    // carry over from one window to the next.
    const std::vector<float> audio = test_audio(40);
    std::vector<Segment> a, b;
    const TranscriptionInfo info = from_folder->transcribe(audio.data(), audio.size(), fast_options(),
                                                           [&](const Segment& s) { a.push_back(s); });
    from_memory->transcribe(audio.data(), audio.size(), fast_options(), [&](const Segment& s) { b.push_back(s); });
    EXPECT_EQ(info.language, "ja");
    EXPECT_DOUBLE_EQ(info.duration, 40.0);
    ASSERT_GE(a.size(), 2u);  // two windows at least
    ASSERT_EQ(a.size(), b.size());
    double last_start = -1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].tokens, b[i].tokens);
        EXPECT_EQ(a[i].id, static_cast<int>(i));
        EXPECT_LT(a[i].start, a[i].end);
        EXPECT_GE(a[i].start, last_start);
        // The small allowance covers rounding when a window's offset is added to a time inside it.
        EXPECT_LE(a[i].end, 40.0 + 1e-9);
        last_start = a[i].start;
        for (const Word& w : a[i].words) {
            EXPECT_LE(w.start, w.end);
            EXPECT_GE(w.probability, 0.0);
            EXPECT_LE(w.probability, 1.0);
        }
    }
    // A seek above 0 shows that the last segment came from a later window than the first.
    EXPECT_GT(a.back().seek, 0);

    // Stopping after the first segment ends the work there.
    int delivered = 0;
    // The callback raises the count that the stop function reads, so stop turns true right after
    // the first delivery. Exactly one delivery means stop is asked between the segments of a
    // window too, not just between windows.
    from_folder->transcribe(audio.data(), audio.size(), fast_options(), [&](const Segment&) { ++delivered; },
                            [&] { return delivered >= 1; });
    EXPECT_EQ(delivered, 1);
}

// A model with a short text context ends each window at half its positions
// instead of feeding the decoder past its last one.
TEST(ShortTextContext, WindowsStopAtHalfThePositions) {
    QTemporaryDir dir;
    testing::TestModelSpec shape;
    // Half of 64 positions gives the limit of 32 tokens checked at the end.
    shape.text_ctx = 64;
    const std::string folder = (dir.path() + "/short").toStdString();
    write_test_model(folder, shape);
    ModelOptions mo;
    mo.compute_type = "float32";
    mo.cpu_threads = 2;
    const auto model = Model::open(folder, mo);
    const std::vector<float> audio = test_audio(35);
    std::vector<Segment> got;
    TranscribeOptions o = fast_options();
    // The second temperature lets a rejected greedy result fall back to sampling, so the limit is
    // tried on that path as well.
    o.temperatures = {0.0, 0.4};
    ASSERT_NO_THROW(model->transcribe(audio.data(), audio.size(), o, [&](const Segment& s) { got.push_back(s); }));
    // With no segments the loop below would pass without checking anything.
    ASSERT_FALSE(got.empty());
    for (const Segment& s : got) EXPECT_LE(s.tokens.size(), 32u);
}

TEST_F(TinyModel, VoiceActivityTimesLandOnTheOriginalTimeline) {
    // 1.5 s of silence, speech, noise, speech, silence.
    const auto audio = cli::read_wav_mono(test::test_media("speech_ja.wav").toStdString());
    TranscribeOptions o = fast_options();
    o.vad_filter = true;
    o.vad_min_silence_duration_ms = 300;
    o.vad_speech_pad_ms = 100;
    // Must repeat the three settings given to transcribe, or the chunks computed here would differ
    // from the ones it cuts and the bounds below would mean nothing.
    VadOptions vo;
    vo.min_silence_duration_ms = 300;
    vo.speech_pad_ms = 100;
    const auto vad = SileroVad::load(SileroVad::default_path());
    const auto chunks = speech_chunks(vad->speech_probabilities(audio.data(), audio.size()), audio.size(), vo);
    ASSERT_FALSE(chunks.empty());
    // Chunk bounds are sample positions, so dividing by 16000 gives seconds in the original
    // recording.
    const double first = chunks.front().start / 16000.0, last = chunks.back().end / 16000.0;
    // Makes the lower bound below meaningful: times left on the stitched timeline would begin near
    // 0 and fail it. With 1.5 s of silence and 100 ms of padding, speech should start at about 1.4
    // s.
    ASSERT_GT(first, 1.0);

    const auto model = Model::open(path());
    std::vector<Segment> got;
    const TranscriptionInfo info =
        model->transcribe(audio.data(), audio.size(), o, [&](const Segment& s) { got.push_back(s); });
    EXPECT_LT(info.duration_after_vad, info.duration);
    ASSERT_FALSE(got.empty());
    for (const Segment& s : got) {
        EXPECT_GE(s.start, first - 0.011);
        EXPECT_LE(s.end, last + 0.011);
        // A segment with words takes its bounds from the first and last of them after the mapping,
        // so they must match exactly. One without words has only the slack of 11 ms above to meet.
        if (!s.words.empty()) {
            EXPECT_DOUBLE_EQ(s.start, s.words.front().start);
            EXPECT_DOUBLE_EQ(s.end, s.words.back().end);
        }
    }
}

// --- rozodid-cli asr ---------------------------------------------------------

using test::CliRun;

CliRun cli(const QStringList& args) { return test::run_cli(QStringList{"asr"} + args, 240000); }

TEST_F(TinyModel, CliJsonAndDump) {
    QTemporaryDir out;
    const QString dump = out.path() + "/dump";
    // Temperature 0 keeps decoding to one greedy pass, so the dumped logits line up with the
    // dumped tokens. Without voice-activity filtering the audio isn't cut before it reaches the
    // model.
    const CliRun r = cli({QString::fromStdString(path()), test::test_media("speech_ja.wav"), "--json", "--no-vad",
                       "--temperature", "0", "--threads", "2", "--compute", "float32", "--dump", dump});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const auto segments = nlohmann::json::parse(r.out.toStdString());
    ASSERT_TRUE(segments.is_array());
    ASSERT_FALSE(segments.empty());
    for (const auto& s : segments) {
        for (const char* key : {"start", "end", "text", "tokens", "avg_logprob", "no_speech_prob", "words"})
            EXPECT_TRUE(s.contains(key)) << key;
        EXPECT_TRUE(s["tokens"].is_array());
        for (const auto& w : s["words"])
            for (const char* key : {"start", "end", "word", "probability"}) EXPECT_TRUE(w.contains(key)) << key;
    }

    // shapes.json maps each dumped file to its dimensions. The encoder halves the 3000 mel frames
    // to 1500 positions, and 64 is the width of the test model. The number of logit rows varies,
    // so it is read here and reused below.
    const auto shapes = nlohmann::json::parse(test::read_all(dump + "/shapes.json").toStdString());
    EXPECT_EQ(shapes["mel.f32"], nlohmann::json({80, 3000}));
    EXPECT_EQ(shapes["encoder.f32"], nlohmann::json({1500, 64}));
    const int steps = shapes["logits.f32"][0];
    EXPECT_EQ(shapes["logits.f32"][1], 51865);
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 224);
    auto size_of = [&](const char* f) { return QFileInfo(dump + "/" + f).size(); };
    EXPECT_EQ(size_of("mel.f32"), 80 * 3000 * 4);
    EXPECT_EQ(size_of("encoder.f32"), 1500 * 64 * 4);
    // Files hold bare 32-bit floats without a header, so the size is rows times columns times 4.
    // The cast makes the product 64-bit, like the file size it is compared with.
    EXPECT_EQ(size_of("logits.f32"), static_cast<qint64>(steps) * 51865 * 4);
    const auto tokens = nlohmann::json::parse(test::read_all(dump + "/tokens.json").toStdString());
    EXPECT_EQ(tokens["prompt"], nlohmann::json({50258, 50266, 50359}));  // SOT, <|ja|>, <|transcribe|>
    // One greedy step per chosen token, plus the end (unless the limit stopped it).
    const std::size_t chosen = tokens["tokens"].size();
    // For example, 10 chosen tokens need 11 steps, the last one choosing the end. At the limit of
    // 224 there is no such extra step, so both counts are 224.
    EXPECT_TRUE(static_cast<std::size_t>(steps) == chosen + 1 || (steps == 224 && chosen == 224));

    // Plain output of the same run: one line per segment.
    const CliRun plain = cli({QString::fromStdString(path()), test::test_media("speech_ja.wav"), "--no-vad",
                           "--temperature", "0", "--threads", "2", "--compute", "float32"});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    // Counts newlines, so it holds only while each segment's text stays on its own line.
    EXPECT_EQ(plain.out.count('\n'), static_cast<int>(segments.size()));
    EXPECT_TRUE(plain.out.startsWith("["));
    EXPECT_TRUE(plain.out.contains(" -> "));
}

TEST_F(TinyModel, CliRefusesMissingModelAndBadMedia) {
    QTemporaryDir tmp;
    const QString bad = tmp.path() + "/bad.wav";
    // The file exists and is readable, so the failure has to come from decoding its contents,
    // unlike none.wav below, which isn't there at all.
    ASSERT_TRUE(test::write_all(bad, "this is not audio"));
    const CliRun no_model = cli({tmp.path() + "/nothing", test::test_media("speech_ja.wav")});
    EXPECT_EQ(no_model.status, 1);
    EXPECT_TRUE(no_model.err.contains("cannot read the model")) << no_model.err.toStdString();
    const CliRun bad_media = cli({QString::fromStdString(path()), bad});
    EXPECT_EQ(bad_media.status, 1);
    EXPECT_TRUE(bad_media.err.contains("cannot read the media")) << bad_media.err.toStdString();
    // The message has to name the file, so the user can tell which input failed.
    EXPECT_TRUE(bad_media.err.contains("bad.wav"));
    const CliRun missing_media = cli({QString::fromStdString(path()), tmp.path() + "/none.wav"});
    EXPECT_EQ(missing_media.status, 1);
    // Help counts as success: status 0, with the text on standard output, whereas the errors above
    // go to standard error.
    const CliRun help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("MODEL_DIR"));
}

}  // namespace
}  // namespace rozodid::whisper
