// rozodid-cli transcribe: a video's speech into an SRT beside it, with a
// small model in the real format as a ready model in a private home folder
// and translation by the loopback services.
#include "speech/model_store.h"
#include "subtitles/subtitle_reader.h"
#include "support/test_support.h"
#include "translate/fake_services.h"
#include "whisper/model_writer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

// A short text context keeps each window's decoding to 32 tokens, so a random
// model gets through a block quickly.
whisper::testing::TestModelSpec quick_model() {
    whisper::testing::TestModelSpec shape;
    shape.text_ctx = 64;
    return shape;
}


using test::FakeServices;

struct CliRun {
    int status;
    std::string out, err;
};

class CliTranscribe : public ::testing::Test {
protected:
    FakeServices fake;
    test::TempHome home;  // the child's HOME too
    QTemporaryDir media;

    void SetUp() override {
        const std::string dir = _whisper_model_dir("tiny-cli");
        whisper::testing::write_test_model(dir, quick_model());
        ASSERT_TRUE(test::write_all(QString::fromStdString(dir + "/" + std::string(WHISPER_READY_MARK)), {}));
        ASSERT_TRUE(QFile::copy(test::test_media("speech_ja.mkv"), video()));
    }
    QString video() const { return media.path() + "/speech.mkv"; }
    QString beside(const char* ext) const { return media.path() + "/speech" + ext; }

    CliRun run(QStringList args) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("ROZODID_HUB_URL", "https://127.0.0.1:9");  // a missing model is never fetched from outside
        e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");  // no credential store
        e.remove("GEMINI_API_KEY");
        e.remove("ANTHROPIC_API_KEY");
        p.setProcessEnvironment(e);
        p.start(qEnvironmentVariable("ROZODID_CLI"), QStringList{"transcribe", video(), "--model", "tiny-cli"} + args);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(240000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }
};

TEST_F(CliTranscribe, JapaneseThenKoreanThroughTheDispatcherNeverOverwriting) {
    // Untranslated: <base>.ja.srt, no service asked.
    CliRun ja = run({"--no-translate"});
    ASSERT_EQ(ja.status, 0) << ja.err;
    EXPECT_EQ(ja.out, beside(".ja.srt").toStdString() + "\n");
    EXPECT_NE(ja.err.find("] 100%"), std::string::npos) << ja.err;  // the progress bar ends full
    const Subtitle japanese = parse_subtitle(beside(".ja.srt").toStdString());
    ASSERT_FALSE(japanese.empty()) << "the engine heard nothing";
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(QFile::exists(beside(".ko.srt")));

    // Translated: the same cues, each the service's reply to its Japanese text.
    CliRun ko = run({});
    ASSERT_EQ(ko.status, 0) << ko.err;
    EXPECT_EQ(ko.out, beside(".ko.srt").toStdString() + "\n");
    const Subtitle korean = parse_subtitle(beside(".ko.srt").toStdString());
    ASSERT_EQ(korean.size(), japanese.size());
    for (std::size_t i = 0; i < korean.size(); ++i) {
        EXPECT_EQ(korean[i].start, japanese[i].start);
        EXPECT_EQ(korean[i].end, japanese[i].end);
        EXPECT_EQ(korean[i].text, FakeServices::google_of(japanese[i].text));
    }
    EXPECT_FALSE(fake.requests("google").empty());
    EXPECT_NE(ko.err.find("per block: transcription "), std::string::npos) << ko.err;

    // An existing file stays unless --force.
    ASSERT_TRUE(test::write_all(beside(".ko.srt"), "mine"));
    fake.clear_requests();
    CliRun kept = run({});
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("exists (use --force to replace it)"), std::string::npos) << kept.err;
    EXPECT_EQ(test::read_all(beside(".ko.srt")), QByteArray("mine"));
    EXPECT_TRUE(fake.requests().empty());  // refused before any work
    CliRun forced = run({"--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(parse_subtitle(beside(".ko.srt").toStdString()), korean);
}

TEST_F(CliTranscribe, RefusedArguments) {
    struct Case {
        QStringList args;
        int status;
        const char* err;
    } cases[] = {
        {{"--model", "absent-size", "--no-translate", "--force"}, 1, "transcribe: "},
        {{"--bogus"}, 2, "usage: rozodid-cli transcribe"},
    };
    for (const Case& c : cases) {
        CliRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace rozodid
