// What the player remembers survives a real restart: the program itself is
// started under a real X server with its own home folder, driven by real key
// presses and closed by SIGTERM (which closes the window as its close button
// does); the next start reads what the last one wrote.
#include "app/instance_rules.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rozodid::test {
namespace {

class Restart : public ::testing::Test {
protected:
    TempHome home;
    QTemporaryDir runtime;  // the user's private runtime folder (0700)
    QProcess program;
    QString window;

    QProcessEnvironment environment() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home.path());
        e.insert("XDG_RUNTIME_DIR", runtime.path());
        return e;
    }
    QString socket_path() const { return instance_socket_path(runtime.path(), home.path() + "/.rozodid"); }
    // A second start: how it ended, or -1 when it had not ended in time.
    int second_start(const QStringList& args, const QString& folder = {}) {
        QProcess second;
        if (!folder.isEmpty()) second.setWorkingDirectory(folder);
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(build_dir() + "/rozodid", args);
        if (!second.waitForFinished(20000)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
    nlohmann::json last_playlist() const { return config().value("last_playlist", nlohmann::json()); }

    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }
    // Starts the program and waits for its window.
    bool start(const QStringList& args) {
        program.setProcessEnvironment(environment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(build_dir() + "/rozodid", args);
        if (!program.waitForStarted(10000)) return false;
        window.clear();
        (void)QTest::qWaitFor(
            [&] {
                QProcess find;
                // Top-level only: the window's native children carry its first title too.
                find.start("xdotool", {"search", "--maxdepth", "1", "--onlyvisible", "--pid",
                                       QString::number(program.processId()), "--name", "^Rozodid"});
                find.waitForFinished(5000);
                window = QString::fromUtf8(find.readAllStandardOutput()).trimmed().section('\n', 0, 0);
                return !window.isEmpty() || program.state() == QProcess::NotRunning;
            },
            20000);
        return !window.isEmpty();
    }
    // Waits until the window's title names `file`: the window asked the engine
    // to play it (the title is set then), so keys no longer come before that.
    bool titled(const QString& file) {
        return QTest::qWaitFor(
            [&] {
                QProcess prop;
                prop.start("xprop", {"-id", window, "_NET_WM_NAME"});
                prop.waitForFinished(5000);
                return QString::fromUtf8(prop.readAllStandardOutput()).contains(QString::fromUtf8("Rozodid — ") + file);
            },
            20000);
    }
    void keys(const QStringList& names) {
        ASSERT_EQ(QProcess::execute("xdotool", {"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(QProcess::execute("xdotool", QStringList{"key", "--delay", "30"} + names), 0);
    }
    // Closes the program as a logout does; it must end on its own, with 0.
    void close() {
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
    nlohmann::json config() const {
        return nlohmann::json::parse(read_all(home.path() + "/.rozodid/config.json").toStdString(), nullptr, false);
    }
    std::optional<long long> resume_of(const QString& video) const {
        const nlohmann::json c = config();
        if (!c.is_object() || !c.contains("resume_positions")) return {};
        for (const auto& e : c["resume_positions"])
            if (e.value("path", "") == QFileInfo(video).absoluteFilePath().toStdString()) return e.value("ms", -1LL);
        return {};
    }
};

TEST_F(Restart, SettingsAndTheKeptPositionSurviveRestartingTheProgram) {
    const QString video = test_media("restart/minute.mkv"), other = test_media("clip_b.mkv");

    // 15 s in, then stopped: the position is kept. Keys that reach the window
    // before the engine plays do nothing, so a run that kept nothing is ended
    // and the program started again.
    // Volume down by 10, repeat one step on, shuffle flipped in each run; these
    // keys come first, so they have been handled once the stop has written the file.
    int runs = 0;
    for (int attempt = 0; attempt < 5 && !resume_of(video); ++attempt, ++runs) {
        ASSERT_TRUE(start({video, other}));
        ASSERT_TRUE(titled(QFileInfo(video).fileName()));
        keys({"Down", "Down", "r", "h", "Right", "Right", "Right", "s"});
        (void)QTest::qWaitFor([&] { return resume_of(video).has_value(); }, 4000);
        if (!resume_of(video)) close();
    }
    const std::optional<long long> kept = resume_of(video);
    ASSERT_TRUE(kept) << "no position kept in five runs";
    EXPECT_GE(*kept, 10000);
    EXPECT_LE(*kept, 20000);
    close();
    const char* const repeat_after[] = {"none", "all", "one"};
    const int volume = 90 - 10 * runs;
    const std::string repeat = repeat_after[runs % 3];
    const bool shuffle = runs % 2 == 1;
    nlohmann::json c = config();
    EXPECT_EQ(c["volume"], volume);
    EXPECT_EQ(c["repeat"], repeat);
    EXPECT_EQ(c["shuffle"], shuffle);
    const nlohmann::json playlist = nlohmann::json::array({video.toStdString(), other.toStdString()});
    EXPECT_EQ(c["last_playlist"], playlist);

    // Started without files: the last playlist comes back (and is written back
    // as it was), with the settings.
    ASSERT_TRUE(start({}));
    close();
    c = config();
    EXPECT_EQ(c["last_playlist"], playlist);
    EXPECT_EQ(c["volume"], volume);
    EXPECT_EQ(c["repeat"], repeat);
    EXPECT_EQ(c["shuffle"], shuffle);
    EXPECT_EQ(resume_of(video), kept) << "nothing played, nothing moved";
}

TEST_F(Restart, ASecondStartHandsItsFilesToTheRunningWindow) {
    const QString first = test_media("restart/minute.mkv"), added = test_media("clip_b.mkv");
    ASSERT_TRUE(start({first}));
    ASSERT_TRUE(QFileInfo(socket_path()).exists()) << "the window listens before it is shown";

    // Started in another folder with a relative path: the running window gets
    // the whole path, and this start ends at once without a window of its own.
    EXPECT_EQ(second_start({QFileInfo(added).fileName(), "no such file.mkv"}, QFileInfo(added).absolutePath()), 0);
    // Without files it only brings the running window forward.
    EXPECT_EQ(second_start({}), 0);
    EXPECT_EQ(program.state(), QProcess::Running);
    close();
    EXPECT_EQ(last_playlist(), nlohmann::json::array({first.toStdString(), added.toStdString()}));
}

TEST_F(Restart, ASocketNobodyAnswersIsReplacedByTheNewWindow) {
    const QString first = test_media("restart/minute.mkv"), added = test_media("clip_b.mkv");
    // What a crashed player leaves: the socket file, no one listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = socket_path().toLocal8Bit();
    ASSERT_LT(path.size(), static_cast<qsizetype>(sizeof addr.sun_path));
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo(socket_path()).exists());

    ASSERT_TRUE(start({added})) << "the stale socket kept the player from starting";
    EXPECT_EQ(second_start({first}), 0);
    close();
    EXPECT_EQ(last_playlist(), nlohmann::json::array({added.toStdString(), first.toStdString()}));
}

}  // namespace
}  // namespace rozodid::test
