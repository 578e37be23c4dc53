// rozodid-cli translate against the loopback services, on the real-world
// subtitles of tests/testdata: the Korean files keep every entry and its
// times, and a failing file gives exit status 1 with its message.
#include "fake_services.h"
#include "subtitles/subtitle_reader.h"
#include "support/test_support.h"
#include "translate/free_translate.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::FakeServices;

struct CliRun {
    int status = -1;
    std::string out, err;
};

struct CliTranslateFiles : ::testing::Test {
    FakeServices fake;
    QTemporaryDir home, work;

    CliRun run(const QStringList& args, const QStringList& env = {}) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home.path());
        e.insert("TMPDIR", home.path());
        e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");  // no credential store
        e.remove("GEMINI_API_KEY");
        e.remove("ANTHROPIC_API_KEY");
        for (const auto& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(e);
        p.start(qEnvironmentVariable("ROZODID_CLI"), QStringList{"translate"} + args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }
    // Each file alone in a folder of its own: a.srt and a.ssa would both make a.ko.srt.
    QString copy_in(const QString& file) {
        const QString folder = work.filePath(QString::number(++copies_));
        QDir().mkpath(folder);
        const QString to = folder + "/" + QFileInfo(file).fileName();
        EXPECT_TRUE(QFile::copy(file, to));
        return to;
    }
    static QString ko_of(const QString& sub) {
        return QFileInfo(sub).absolutePath() + "/" + QFileInfo(sub).completeBaseName() + ".ko.srt";
    }
    static Subtitle read(const QString& path) {
        try {
            return parse_subtitle(path.toStdString());
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    int copies_ = 0;
};

TEST_F(CliTranslateFiles, RealWorldSubtitlesKeepTheirEntriesAndTimes) {
    QStringList with_text, without_text;
    for (const QFileInfo& f : QDir(test::testdata("subtitles")).entryInfoList(QDir::Files, QDir::Name)) {
        const QString copy = copy_in(f.absoluteFilePath());
        (read(copy).empty() ? without_text : with_text) << copy;
    }
    ASSERT_GE(with_text.size(), 30);

    const CliRun r = run(with_text + QStringList{"--engine", "auto"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const QString& sub : with_text) {
        SCOPED_TRACE(sub.toStdString());
        EXPECT_NE(r.out.find(ko_of(sub).toStdString() + "\n"), std::string::npos) << "the written file is named";
        const Subtitle ja = read(sub);
        const Subtitle ko = read(ko_of(sub));
        ASSERT_EQ(ko.size(), ja.size());
        for (std::size_t i = 0; i < ko.size(); ++i) {
            EXPECT_EQ(ko[i].start, ja[i].start) << i;
            EXPECT_EQ(ko[i].end, ja[i].end) << i;
            EXPECT_EQ(ko[i].text, FakeServices::google_of(google_prepare_line(ja[i].text))) << i;
        }
        const std::string bar = "[" + std::string(30, '#') + "] " + std::to_string(ja.size()) + "/" +
                                std::to_string(ja.size()) + " " + sub.toStdString();
        EXPECT_NE(r.err.find(bar), std::string::npos) << "a full progress bar";
    }

    // Files the reader finds no line in are refused, one message each.
    if (!without_text.isEmpty()) {
        const CliRun bad = run(without_text);
        EXPECT_EQ(bad.status, 1);
        for (const QString& sub : without_text) {
            EXPECT_NE(bad.err.find("rozodid-cli translate: " + sub.toStdString() + ": "), std::string::npos) << bad.err;
            EXPECT_FALSE(QFile::exists(ko_of(sub))) << sub.toStdString();
        }
    }
}

TEST_F(CliTranslateFiles, AnyFailedFileGivesExitStatusOneAndTheOthersAreWritten) {
    const QString good = copy_in(test::testdata("subtitles/srttools-s04-utf8.srt"));
    const QString missing = work.filePath("missing.ja.srt");
    const CliRun r = run({missing, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rozodid-cli translate: " + missing.toStdString() + ": 번역 중 오류: "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, ko_of(good).toStdString() + "\n");
    EXPECT_EQ(read(ko_of(good)).size(), read(good).size());

    // A server that translates nothing: the job's refusal, and no file at all.
    QFile::remove(ko_of(good));
    const auto nothing = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
    fake.set_google(nothing);
    fake.set_mymemory(nothing);
    const CliRun none = run({good});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("번역 백엔드에 연결하지 못해 자막이 번역되지 않았습니다.\n네트워크/방화벽 또는 API 키를 확인하세요."),
              std::string::npos)
        << none.err;
    EXPECT_TRUE(none.out.empty());
    EXPECT_FALSE(QFile::exists(ko_of(good)));
    EXPECT_EQ(QDir(QFileInfo(good).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(CliTranslateFiles, ChosenEngineWithItsKeyAndItsNote) {
    const QString sub = copy_in(test::testdata("subtitles/vttjs-japanese.vtt"));
    const CliRun r = run({sub, "--engine", "gemini"}, {"GEMINI_API_KEY=gem-secret-9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Gemini로 번역 중 (고품질)"), std::string::npos) << r.err;
    const Subtitle ja = read(sub), ko = read(ko_of(sub));
    ASSERT_EQ(ko.size(), ja.size());
    ASSERT_FALSE(ko.empty());
    EXPECT_EQ(ko[0].text.rfind("제미(", 0), 0u) << ko[0].text;
    for (const auto& req : fake.requests("gemini")) EXPECT_EQ(req.header("x-goog-api-key"), "gem-secret-9");

    // A key the engine refuses: the probe fails and the free engines translate.
    fake.set_gemini([](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_content(R"({"error":{"code":403,"message":"API key not valid","status":"PERMISSION_DENIED"}})",
                        "application/json");
    });
    const CliRun refused = run({sub, "--engine", "gemini"}, {"GEMINI_API_KEY=gem-refused"});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.err.find("Gemini 연결 실패(키/네트워크) → 무료 번역으로 진행"), std::string::npos) << refused.err;
    EXPECT_EQ(read(ko_of(sub)).front().text.rfind("구글(", 0), 0u);

    const CliRun unknown = run({sub, "--engine", "deepl"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(run({}).status, 2);
}

}  // namespace
}  // namespace rozodid
