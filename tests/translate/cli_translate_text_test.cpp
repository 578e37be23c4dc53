// rozodid-cli translate-text against the loopback services: each engine, the
// fallbacks, and no key left in the log or the settings folder.
#include "fake_services.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::FakeServices;

struct CliTranslate : ::testing::Test {
    FakeServices fake;
    QTemporaryDir home;

    std::string run(const QStringList& args, const std::string& input, const QStringList& env = {}) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home.path());
        e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");  // no credential store
        e.remove("GEMINI_API_KEY");
        e.remove("ANTHROPIC_API_KEY");
        for (const auto& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(e);
        p.start(qEnvironmentVariable("ROZODID_CLI"), QStringList{"translate-text"} + args);
        p.write(QByteArray::fromStdString(input));
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput().toStdString();
    }

    // Every file under the private HOME, concatenated.
    std::string home_files() {
        std::string all;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) all += test::read_all(it.next()).toStdString();
        return all;
    }
};

TEST_F(CliTranslate, EachEngine) {
    const std::string in = "一\n二\n";
    EXPECT_EQ(run({}, in), FakeServices::google_of("一") + "\n" + FakeServices::google_of("二") + "\n");
    EXPECT_EQ(run({"--engine", "auto"}, in), FakeServices::google_of("一") + "\n" + FakeServices::google_of("二") + "\n");
    EXPECT_EQ(run({"--engine", "gemini"}, in, {"GEMINI_API_KEY=gem-secret-1"}),
              FakeServices::gemini_of("一") + "\n" + FakeServices::gemini_of("二") + "\n");
    EXPECT_EQ(run({"--engine", "claude"}, in, {"ANTHROPIC_API_KEY=sk-ant-secret-2"}),
              FakeServices::claude_of("一") + "\n" + FakeServices::claude_of("二") + "\n");
    EXPECT_EQ(fake.requests("gemini").front().header("x-goog-api-key"), "gem-secret-1");
    EXPECT_EQ(fake.requests("claude").front().header("x-api-key"), "sk-ant-secret-2");
}

TEST_F(CliTranslate, RefusedClaudeKeyFallsBackAndLeavesNoKeyBehind) {
    fake.set_claude([](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                        "application/json");
    });
    const std::string out = run({"--engine", "claude", "--from", "ja", "--to", "ko"}, "猫\n",
                                {"ANTHROPIC_API_KEY=sk-ant-refused-3"});
    EXPECT_EQ(out, FakeServices::google_of("猫") + "\n");
    const std::string files = home_files();
    EXPECT_NE(files.find("Claude 번역 전체 실패 — 무료 백엔드로 폴백"), std::string::npos) << files;
    EXPECT_EQ(files.find("sk-ant-refused-3"), std::string::npos);
}

TEST_F(CliTranslate, MyMemoryWhenGoogleIsDownAndLineFeedsPrintedAsSpaces) {
    fake.set_google([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    fake.set_mymemory([](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"responseData":{"translatedText":"위\n아래"},"responseStatus":200})", "application/json");
    });
    EXPECT_EQ(run({"--engine", "auto"}, "上\n"), "위 아래\n");
    EXPECT_EQ(fake.requests("mymemory").size(), 1u);
    EXPECT_NE(home_files().find("Google 번역 프로브 실패"), std::string::npos);
}

}  // namespace
}  // namespace rozodid
