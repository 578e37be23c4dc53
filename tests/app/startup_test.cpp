// The real program started as a user starts it, under a real X server: the
// failure boxes, their texts and the exit codes. xdotool presses Return on the
// box once it is shown.
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace rozodid;

namespace {

struct ProcessRun {
    int exit_code = -1;
    bool box_seen = false;
    double seconds = 0;  // until the program ended
    QString log;
};

// Starts rozodid with `env` added, waits for a window titled `box_title`,
// presses Return on it, and waits for the process to end.
ProcessRun run_until_box(const QString& home, const QStringList& env, const QString& box_title) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home);
    e.insert("QT_QPA_PLATFORM", "xcb");
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    // Its output goes to the test's own: pipes nobody reads would stop the
    // program once they fill.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(test::build_dir() + "/rozodid", {});
    EXPECT_TRUE(p.waitForStarted(5000));
    ProcessRun run;
    QElapsedTimer t;
    t.start();
    // A loaded machine, or a checker build, is slow to show the box.
    while (t.elapsed() < 60000 && p.state() == QProcess::Running) {
        QProcess find;
        find.start("xdotool", {"search", "--onlyvisible", "--name", box_title});
        find.waitForFinished(5000);
        const QString ids = QString::fromUtf8(find.readAllStandardOutput()).trimmed();
        if (!ids.isEmpty()) {
            run.box_seen = true;
            const QString id = ids.split('\n').first();
            // Focus, then press and release through the server's own keyboard:
            // a press sent to a window that closes on it leaves the release
            // unsent, and the key held down repeats into the next program's box.
            QProcess::execute("xdotool", {"windowfocus", "--sync", id});
            QProcess::execute("xdotool", {"key", "Return"});
            if (p.waitForFinished(3000)) break;
        }
        // Also how the end is noticed: without an event loop the state only
        // moves inside a wait.
        if (p.waitForFinished(100)) break;
    }
    run.seconds = t.elapsed() / 1000.0;
    if (p.state() == QProcess::Running) {
        p.kill();
        p.waitForFinished();
    }
    run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.log = QString::fromUtf8(test::read_all(home + "/.rozodid/rozodid.log"));
    return run;
}

}  // namespace

TEST(Startup, MissingEngineShowsTheBoxAndExitsWithOne) {
    test::TempHome home;
    const ProcessRun run = run_until_box(home.path(), {"ROZODID_LIBVLC=" + home.path() + "/no/libvlc.so"},
                                  QString::fromUtf8("VLC를 찾을 수 없음"));
    EXPECT_TRUE(run.box_seen);
    EXPECT_EQ(run.exit_code, 1);
    // The log was set up before the check, and nothing was written about it.
    EXPECT_TRUE(QFile::exists(home.path() + "/.rozodid/rozodid.log"));
    EXPECT_EQ(run.log, "");
    EXPECT_FALSE(QFile::exists(home.path() + "/.rozodid/config.json"));
}

TEST(Startup, EngineThatCannotBeCreatedShowsItsBoxAndExitsWithOne) {
    test::TempHome home;
    const ProcessRun run = run_until_box(home.path(), {"ROZODID_VLC_EXTRA_ARGS=--no-such-engine-option-at-all"},
                                  QString::fromUtf8("VLC 엔진 초기화 실패"));
    EXPECT_TRUE(run.box_seen) << "ended after " << run.seconds << " s; log:\n" << run.log.toStdString();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.log.contains(QString::fromUtf8(" ERROR VLC 초기화 실패\n"))) << run.log.toStdString();
    EXPECT_TRUE(run.log.contains(QString::fromUtf8("VLC 인스턴스/플레이어 생성 실패")));
}
