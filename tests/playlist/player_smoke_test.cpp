// The real program started with a folder, as a user starts it, under a real X
// server: it lists the folder's media, plays the first, and moves on at each
// end as the repeat and shuffle modes say. The window title names the file
// playing; keys go in through the X server.
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace rozodid::test {
namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class Player {
public:
    explicit Player(const QString& home, const QStringList& args) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home);
        e.insert("QT_QPA_PLATFORM", "xcb");
        proc_.setProcessEnvironment(e);
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(build_dir() + "/rozodid", args);
        EXPECT_TRUE(proc_.waitForStarted(5000));
    }
    ~Player() {
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished();
        }
    }
    // Without an event loop the state only moves inside a wait.
    bool running() { return !proc_.waitForFinished(0) && proc_.state() == QProcess::Running; }

    // The main window's id, once it is shown. Top-level only: its native
    // children (video, panels) carry a copy of its first title, never updated.
    QString window() {
        if (id_.isEmpty()) {
            const QString ids = run("xdotool", {"search", "--maxdepth", "1", "--onlyvisible", "--pid",
                                                QString::number(proc_.processId()), "--name", "^Rozodid"});
            if (!ids.isEmpty()) id_ = ids.split('\n').first();
        }
        return id_;
    }
    // The file name in the title "Rozodid — {name}", or empty.
    QString playing() {
        if (window().isEmpty()) return {};
        const QString prop = run("xprop", {"-id", id_, "_NET_WM_NAME"});
        static const QRegularExpression re(QString::fromUtf8("= \"Rozodid — (.*)\"$"));
        const auto m = re.match(prop);
        return m.hasMatch() ? m.captured(1) : QString();
    }
    void press(const QString& key) {
        ASSERT_FALSE(window().isEmpty());
        QProcess::execute("xdotool", {"windowfocus", "--sync", id_});
        QProcess::execute("xdotool", {"key", key});
    }
    // The names seen in the title, in order, until `enough` or the time is up.
    QStringList titles_until(const std::function<bool(const QStringList&)>& enough, int ms) {
        QStringList seen;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && running() && !enough(seen)) {
            const QString now = playing();
            if (!now.isEmpty() && (seen.isEmpty() || seen.last() != now)) seen << now;
            QThread::msleep(100);
        }
        return seen;
    }

private:
    QProcess proc_;
    QString id_;
};

const QStringList FOLDER_ORDER = {"A clip.mp4", "b clip.mkv", "한글 영상.MP4", "c tone.mp3"};

TEST(PlayerSmoke, PlaysTheFolderInOrderAndWrapsWithRepeatAll) {
    TempHome home;
    Player player(home.path(), {test_media("folder")});
    const QStringList first = player.titles_until([](const QStringList& s) { return !s.isEmpty(); }, 60000);
    ASSERT_EQ(first, QStringList{"A clip.mp4"});
    player.press("r");  // repeat all
    const QStringList seen = player.titles_until([](const QStringList& s) { return s.size() >= 5; }, 30000);
    EXPECT_EQ(seen, FOLDER_ORDER + QStringList{"A clip.mp4"});
    EXPECT_TRUE(player.running());
}

TEST(PlayerSmoke, ShufflePlaysEveryFileOnceThenStops) {
    TempHome home;
    Player player(home.path(), {test_media("folder")});
    ASSERT_FALSE(player.titles_until([](const QStringList& s) { return !s.isEmpty(); }, 60000).isEmpty());
    player.press("h");  // shuffle, repeat off
    const QStringList seen = player.titles_until([](const QStringList&) { return false; }, 16000);
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()), QSet<QString>(FOLDER_ORDER.begin(), FOLDER_ORDER.end()));
    EXPECT_EQ(seen.size(), 4) << seen.join(", ").toStdString();
    EXPECT_EQ(seen.first(), "A clip.mp4");
    EXPECT_TRUE(player.running());
}

}  // namespace
}  // namespace rozodid::test
