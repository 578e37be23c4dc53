// The screen saver is held off while a real file plays: a small stand-in for
// the desktop's org.freedesktop.ScreenSaver service answers on a private
// session bus (the test runs inside its own dbus-run-session), on a
// connection and a thread of its own, so the window's calls cross the real
// bus daemon.
#include "app/sleep_inhibitor.h"
#include "playlist/window_fixture.h"

#include <QDBusConnection>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace rozodid::test {
namespace {

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // What the service was asked, in order: "Inhibit <app> -> <cookie>", "UnInhibit <cookie>".
    QStringList calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
public Q_SLOTS:
    uint Inhibit(const QString& application, const QString& reason) {
        QMutexLocker lock(&mutex_);
        ++next_;
        calls_ << QStringLiteral("Inhibit %1 -> %2").arg(application).arg(next_);
        reasons_ << reason;
        return next_;
    }
    void UnInhibit(uint cookie) {
        QMutexLocker lock(&mutex_);
        calls_ << QStringLiteral("UnInhibit %1").arg(cookie);
    }

private:
    mutable QMutex mutex_;
    QStringList calls_, reasons_;
    uint next_ = 40;
};

class Sleep : public WindowTest {
protected:
    QThread thread;
    FakeScreenSaver* service = nullptr;

    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        service = new FakeScreenSaver;
        service->moveToThread(&thread);
        thread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-screensaver");
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/ScreenSaver", service, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        {
            QDBusConnection bus("fake-screensaver");
            bus.unregisterService("org.freedesktop.ScreenSaver");
            bus.unregisterObject("/org/freedesktop/ScreenSaver");
        }
        QDBusConnection::disconnectFromBus("fake-screensaver");
        thread.quit();
        thread.wait();
        delete service;
    }
    bool calls_become(const QStringList& expected) {
        return wait_for([&] { return service->calls() == expected; });
    }
};

TEST_F(Sleep, HeldWhilePlayingAndGivenBackOnPauseStopEndAndClose) {
    w->add_paths({test_media("restart/minute.mkv"), test_media("clip_a.mp4")}, true);
    ASSERT_TRUE(wait_playing());
    EXPECT_TRUE(calls_become({"Inhibit Rozodid -> 41"})) << service->calls().join(" | ").toStdString();
    EXPECT_TRUE(w->sleep_inhibitor().held());

    w->toggle_play();  // pause
    ASSERT_TRUE(wait_for([&] { return state() == PlayerState::paused; }));
    EXPECT_TRUE(calls_become({"Inhibit Rozodid -> 41", "UnInhibit 41"})) << service->calls().join(" | ").toStdString();

    w->toggle_play();  // on again
    ASSERT_TRUE(wait_playing());
    EXPECT_TRUE(calls_become({"Inhibit Rozodid -> 41", "UnInhibit 41", "Inhibit Rozodid -> 42"}))
        << service->calls().join(" | ").toStdString();

    w->stop();
    EXPECT_TRUE(calls_become({"Inhibit Rozodid -> 41", "UnInhibit 41", "Inhibit Rozodid -> 42", "UnInhibit 42"}))
        << service->calls().join(" | ").toStdString();
    EXPECT_FALSE(w->sleep_inhibitor().held());

    // The last file plays to its end (repeat off): the hold goes with it.
    w->play_index(1);
    ASSERT_TRUE(wait_playing());
    ASSERT_TRUE(calls_become({"Inhibit Rozodid -> 41", "UnInhibit 41", "Inhibit Rozodid -> 42", "UnInhibit 42",
                              "Inhibit Rozodid -> 43"}));
    EXPECT_TRUE(calls_become({"Inhibit Rozodid -> 41", "UnInhibit 41", "Inhibit Rozodid -> 42", "UnInhibit 42",
                              "Inhibit Rozodid -> 43", "UnInhibit 43"}))
        << service->calls().join(" | ").toStdString();

    // Closing the window while playing gives the hold back before it goes.
    w->play_index(0);
    ASSERT_TRUE(wait_playing());
    ASSERT_TRUE(wait_for([&] { return service->calls().size() == 7; }));
    w->close();
    EXPECT_TRUE(wait_for([&] { return service->calls().size() == 8; }));
    EXPECT_EQ(service->calls().value(7), "UnInhibit 44");
}

}  // namespace
}  // namespace rozodid::test

#include "sleep_test.moc"
