// The native Silero network against ONNX Runtime running the same file, and
// the weight reader on damaged files.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "speech/whisper/engine.h"
#include "speech/whisper/vad.h"
#include "support/test_support.h"

namespace rozodid::whisper {
namespace {

using test::read_all;

// 16-bit PCM mono WAV at 16 kHz, as scripts/make-test-media writes it.
std::vector<float> read_wav16k(const QString& path) {
    const QByteArray b = read_all(path);
    const auto u32 = [&](int at) {
        std::uint32_t v;
        // Copying the bytes avoids reading a number through a pointer that may not be aligned for
        // it.
        std::memcpy(&v, b.constData() + at, 4);
        return v;
    };
    const auto u16 = [&](int at) {
        std::uint16_t v;
        std::memcpy(&v, b.constData() + at, 2);
        return v;
    };
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") throw std::runtime_error("not a WAV file");
    int at = 12;
    std::vector<float> out;
    // Walks the chunks until a data chunk is found, skipping unknown ones. A chunk header takes
    // eight bytes, four for the id and four for the size.
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const int size = int(u32(at + 4));
        const int body = at + 8;
        if (id == "fmt ") {
            if (u16(body) != 1 || u16(body + 2) != 1 || u32(body + 4) != 16000 || u16(body + 14) != 16)
                throw std::runtime_error("expected 16 kHz mono 16-bit PCM");
        } else if (id == "data") {
            // A size field that claims more than the file holds is cut to the bytes present, and
            // an odd last byte is dropped.
            const int n = std::min(size, int(b.size()) - body) / 2;
            out.resize(n);
            // The cast to a signed type brings back the sign: 0x8000 becomes -32768 and then -1.0,
            // while the largest sample stays just below 1.
            for (int i = 0; i < n; ++i) out[i] = std::int16_t(u16(body + 2 * i)) / 32768.0f;
            return out;
        }
        // RIFF chunks are padded to an even length, so a body of 5 bytes is followed by one filler
        // byte that the size does not count.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("WAV file without data");
}

// Both the native network and the Node script get this path, so they run the same weights even
// when the environment variable points elsewhere.
std::string model_path() { return SileroVad::default_path(); }

// ONNX Runtime's probabilities for the same audio (tests/whisper/vad_reference.mjs).
std::vector<float> reference_probabilities(const std::vector<float>& audio) {
    // Deleted with its contents when the function returns, so the script has to finish before
    // that.
    QTemporaryDir dir;
    const QString raw = dir.filePath("audio.f32");
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(audio.data()), qint64(audio.size() * 4)) != qint64(audio.size() * 4))
        throw std::runtime_error("cannot write the audio for the reference");
    // Closing flushes QFile's buffer; the script could otherwise read a short file.
    f.close();
    const QString deps = test::source_dir() + "/.deps/node";
    if (!QDir(deps + "/node_modules/onnxruntime-node").exists())
        throw std::runtime_error("onnxruntime-node is missing: run scripts/fetch-test-node-deps");
    QProcess node;
    node.start("node", {test::source_dir() + "/tests/whisper/vad_reference.mjs", QString::fromStdString(model_path()),
                        raw, deps});
    // The wait also fails if node cannot be started or runs longer than two minutes. A crash and a
    // nonzero exit code are checked separately.
    if (!node.waitForFinished(120000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0)
        throw std::runtime_error("vad_reference.mjs failed: " + node.readAllStandardError().toStdString());
    // Standard output must hold nothing but a JSON array of numbers, or parsing throws.
    return nlohmann::json::parse(node.readAllStandardOutput().toStdString()).get<std::vector<float>>();
}

const SileroVad& vad() {
    // Loaded on the first call and then shared by the tests. The language makes this
    // initialisation safe across threads, and if loading throws, the next call tries again.
    static const std::unique_ptr<SileroVad> model = SileroVad::load(model_path());
    return *model;
}

// Turns chunks into text so that a mismatch prints both lists in readable form.
std::string describe(const std::vector<SpeechChunk>& chunks) {
    std::string s;
    for (const SpeechChunk& c : chunks) s += "[" + std::to_string(c.start) + ", " + std::to_string(c.end) + ") ";
    return s;
}

struct MediaCase {
    const char* media;
    std::size_t cut;  // keep this many samples (0: all); exercises the end padding
};

class VadAgainstOnnxRuntime : public testing::TestWithParam<MediaCase> {};

TEST_P(VadAgainstOnnxRuntime, ProbabilitiesAndChunksMatch) {
    std::vector<float> audio = read_wav16k(test::test_media(GetParam().media));
    if (GetParam().cut) audio.resize(GetParam().cut);
    ASSERT_GT(audio.size(), 16000u);

    const std::vector<float> native = vad().speech_probabilities(audio.data(), audio.size());
    const std::vector<float> reference = reference_probabilities(audio);
    // There is one more window than whole blocks of 512, even if nothing is left over: 204800
    // samples give 401 windows and 200001 give 391.
    ASSERT_EQ(native.size(), audio.size() / 512 + 1);
    ASSERT_EQ(native.size(), reference.size());
    float worst = 0;
    std::size_t worst_at = 0, speech_windows = 0;
    for (std::size_t i = 0; i < native.size(); ++i) {
        const float d = std::fabs(native[i] - reference[i]);
        if (d > worst) worst = d, worst_at = i;
        // Counted on the reference, so a faulty native network cannot influence the check on the
        // audio itself.
        speech_windows += reference[i] >= 0.5f;
    }
    EXPECT_LT(worst, 1e-3f) << "window " << worst_at << ": native " << native[worst_at] << ", ONNX Runtime "
                            << reference[worst_at];
    // The comparison means something only if the audio has both speech and silence.
    EXPECT_GT(speech_windows, native.size() / 5);
    EXPECT_LT(speech_windows, native.size() * 4 / 5);

    VadOptions options;
    options.min_silence_duration_ms = 300;
    options.speech_pad_ms = 100;
    const auto ours = speech_chunks(native, audio.size(), options);
    const auto theirs = speech_chunks(reference, audio.size(), options);
    // The probabilities may differ by a little under 0.001, but the chunks built from them must
    // agree to the sample.
    EXPECT_EQ(describe(ours), describe(theirs));
    std::cout << GetParam().media << " (" << audio.size() << " samples): largest difference " << worst << ", chunks "
              << describe(ours) << "\n";
    ASSERT_FALSE(ours.empty());
    // 1.5 s of digital silence lead the speech; the padded first chunk starts
    // just before the voice. The 2 s of noise between the sentences is no speech.
    EXPECT_GT(ours.front().start, 16000 * 1.2);
    // Speech at about 1.5 s less 100 ms of padding puts the start near sample 22400, between the
    // bounds of 19200 and 25600.
    EXPECT_LT(ours.front().start, 16000 * 1.6);
    long long widest_gap = 0;
    for (std::size_t i = 1; i < ours.size(); ++i) widest_gap = std::max(widest_gap, ours[i].start - ours[i - 1].end);
    // Padding takes 0.2 s from the 2 s between the sentences, which leaves about 1.8 s. A single
    // chunk would leave the gap at 0 and fail.
    EXPECT_GT(widest_gap, 16000 * 1.5);
    if (GetParam().cut)  // cut in the middle of the second sentence: speech runs to the end
        EXPECT_EQ(ours.back().end, (long long)audio.size());
    else  // the trailing 1.5 s of silence is left out
        EXPECT_LT(ours.back().end, (long long)audio.size() - 16000);
}

// The two cuts cover both kinds of ending: 512 * 400 stops on a window boundary, and 200001 leaves
// 321 samples in the last window.
INSTANTIATE_TEST_SUITE_P(Speech, VadAgainstOnnxRuntime,
                         testing::Values(MediaCase{"speech_ja.wav", 0}, MediaCase{"speech_ja_noisy.wav", 0},
                                         MediaCase{"speech_ja.wav", 512 * 400}, MediaCase{"speech_ja.wav", 200001}));

TEST(SileroVad, WindowCountAndNoStateBetweenCalls) {
    std::vector<float> audio(512 * 40);
    // The fixed seed gives the same audio on each run.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(i * 0.05f) + noise(rng);

    EXPECT_EQ(vad().speech_probabilities(audio.data(), 0).size(), 1u);
    EXPECT_EQ(vad().speech_probabilities(audio.data(), 511).size(), 1u);
    EXPECT_EQ(vad().speech_probabilities(audio.data(), 512).size(), 2u);
    EXPECT_EQ(vad().speech_probabilities(audio.data(), 513).size(), 2u);

    // Calls share nothing: again, and from two threads at once, the same numbers.
    const auto first = vad().speech_probabilities(audio.data(), audio.size());
    std::vector<float> a, b;
    std::thread t1([&] { a = vad().speech_probabilities(audio.data(), audio.size()); });
    std::thread t2([&] { b = vad().speech_probabilities(audio.data(), audio.size()); });
    // Both threads must be joined before a and b are read.
    t1.join();
    t2.join();
    EXPECT_EQ(first, a);
    EXPECT_EQ(first, b);
    // The state carries within a call: a window's value depends on what came before.
    const auto tail = vad().speech_probabilities(audio.data() + 512 * 20, audio.size() - 512 * 20);
    // Both values cover the samples from 12800 to 13311, since the tail starts 20 windows in. Only
    // the audio before them differs.
    EXPECT_NE(tail[5], first[25]);
}

TEST(SileroVad, DefaultPathFollowsTheEnvironment) {
    const QByteArray old = qgetenv("ROZODID_VAD_MODEL");
    qputenv("ROZODID_VAD_MODEL", "/elsewhere/vad.onnx");
    EXPECT_EQ(SileroVad::default_path(), "/elsewhere/vad.onnx");
    qunsetenv("ROZODID_VAD_MODEL");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(SileroVad::default_path())));
    // Later tests find the model through this variable, so it is put back. The checks above are
    // EXPECTs, which let the test reach this line after a failure. A variable that was set but
    // empty ends up unset.
    if (!old.isEmpty()) qputenv("ROZODID_VAD_MODEL", old);
}

// Expects a ModelError whose message starts with the file name and says `what`.
void expect_refused(const std::string& bytes, const std::string& what) {
    try {
        SileroVad::load_bytes(bytes, "vad.onnx");
        ADD_FAILURE() << "accepted; expected: " << what;
    } catch (const ModelError& e) {
        const std::string m = e.what();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(m.rfind("vad.onnx: ", 0), 0u) << m;
        // An empty `what` is found in any message, which leaves just the prefix to be checked.
        EXPECT_NE(m.find(what), std::string::npos) << m;
    }
}

std::string real_file() { return read_all(QString::fromStdString(model_path())).toStdString(); }

TEST(SileroVadFile, DamagedFilesAreRefused) {
    const std::string file = real_file();
    ASSERT_GT(file.size(), 1000000u);
    expect_refused("", "empty");
    expect_refused(file.substr(0, 1), "damaged ONNX file");
    expect_refused(file.substr(0, 17), "damaged ONNX file");
    expect_refused(file.substr(0, file.size() / 3), "damaged ONNX file");
    expect_refused(file.substr(0, file.size() / 2), "damaged ONNX file");
    expect_refused(file.substr(0, file.size() - 1), "damaged ONNX file");
    // In a protobuf varint the top bit means that another byte follows, so a run of 0xff never
    // completes the first tag.
    expect_refused(std::string(4096, '\xff'), "damaged ONNX file");
    expect_refused("plain text, not a model\n", "");
    EXPECT_THROW(SileroVad::load("/nonexistent/silero_vad_v6.onnx"), ModelError);
}

// A minimal protobuf writer for hand-made models.
std::string varint(std::uint64_t v) {
    std::string s;
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
    // 0x02. The do loop makes 0 come out as one zero byte, not as nothing.
    do {
        s += char((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
        v >>= 7;
    } while (v);
    return s;
}
// The low three bits of the tag are the wire type, here 2 for a length and its bytes: field 7
// gives 7 * 8 + 2 = 58. field_int uses type 0, a bare varint.
std::string field(int number, const std::string& body) { return varint(std::uint64_t(number) << 3 | 2) + varint(body.size()) + body; }
std::string field_int(int number, std::uint64_t v) { return varint(std::uint64_t(number) << 3) + varint(v); }

// The number of values is separate from dims so that a test can make the two disagree.
std::string tensor(const std::string& name, const std::vector<int>& dims, std::size_t values) {
    std::string t;
    for (int d : dims) t += field_int(1, std::uint64_t(d));
    t += field_int(2, 1) + field(8, name) + field(9, std::string(values * 4, '\0'));
    return t;
}

TEST(SileroVadFile, WrongOrMissingWeightsAreNamed) {
    // Constant nodes inside the sample-rate If, as in the real file.
    const auto named = [](const std::string& name, const std::vector<int>& dims, std::size_t values) {
        // The loader has to see past this prefix, because the refusals below name the weight
        // without it.
        return field(2, "If_0_then_branch__Inline_0__" + name) + field(4, "Constant") +
               field(5, field(1, "value") + field(5, tensor(name, dims, values)) + field_int(20, 4));
    };
    const auto build = [](const std::vector<std::string>& nodes) {
        std::string branch;
        for (const std::string& n : nodes) branch += field(1, n);
        // Field numbers follow the ONNX schema: 4 is a node's operator, 5 its attributes, and 6
        // the graph held by an attribute.
        const std::string if_node =
            field(4, "If") + field(5, field(1, "then_branch") + field(6, branch) + field_int(20, 5));
        return field_int(1, 8) + field(7, field(1, if_node));
    };
    const auto basis_ok = named("stft.forward_basis_buffer", {258, 1, 256}, 258 * 256);
    expect_refused(build({}), "missing weight stft.forward_basis_buffer");
    expect_refused(build({named("stft.forward_basis_buffer", {258, 256}, 258 * 256)}),
                   "stft.forward_basis_buffer has shape [258, 256], expected [258, 1, 256]");
    // The shape is right but 100 floats make 400 bytes, where 258 * 256 floats need 264192.
    expect_refused(build({named("stft.forward_basis_buffer", {258, 1, 256}, 100)}), "holds 400 bytes, expected 264192");
    // With the first weight accepted, the loader moves on and names the next one it lacks.
    expect_refused(build({basis_ok}), "missing weight encoder.0.reparam_conv.weight");
}

// Flipped bytes anywhere in the real file: either it still loads, or it is
// refused with a ModelError. Nothing else (no crash, no other exception).
TEST(SileroVadFile, CorruptedBytesNeverCrash) {
    const std::string file = real_file();
    ASSERT_GT(file.size(), 1000000u);
    std::mt19937 rng(11);
    // Most of the file is weight data, where a flip is harmless; aim half of
    // the flips at the structure in the first and last kilobytes.
    std::uniform_int_distribution<std::size_t> anywhere(0, file.size() - 1), head(0, 1023);
    int refused = 0;
    for (int trial = 0; trial < 150; ++trial) {
        std::string bad = file;
        for (int k = 0; k < 4; ++k) {
            // Odd trials flip bits anywhere. Even ones alternate between the last 1024 bytes and
            // the first 1024.
            const std::size_t at = trial % 2 ? anywhere(rng) : (k % 2 ? head(rng) : file.size() - 1 - head(rng));
            bad[at] = char(bad[at] ^ (1 << (rng() % 8)));
        }
        try {
            SileroVad::load_bytes(bad, "vad.onnx");
        } catch (const ModelError& e) {
            // Only ModelError is caught, so another exception type escapes and fails the test.
            ++refused;
            EXPECT_EQ(std::string(e.what()).rfind("vad.onnx: ", 0), 0u) << e.what();
        }
    }
    // Without a single refusal the flips would have missed the structure and the trials would show
    // little.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace rozodid::whisper
