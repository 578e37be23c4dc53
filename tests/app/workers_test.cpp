// Retiring workers, and the window's shutdown with workers that do and do not
// stop when told.
#include "base/log.h"
#include "app/rozodid.h"
#include "support/printers.h"
#include "base/worker.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <optional>
#include <gtest/gtest.h>

namespace rozodid::test {

// Ends soon after it is told to stop.
class LiveTranslator : public Worker {
    Q_OBJECT
public:
    int ignore_ms = 0;  // keeps running this long after the stop, as if in a request
    // Polls the flag every 2 ms and then sleeps for ignore_ms, so the thread ends at least
    // ignore_ms after the stop. With 400, a wait of 80 ms runs out while it is still busy.
    void run() override {
        while (!stop_requested()) msleep(2);
        msleep(static_cast<unsigned long>(ignore_ms));
    }
};

// Notes when it saw its stop flag.
class SubPrepWorker : public Worker {
    Q_OBJECT
public:
    // -1 means that the flag has not been seen yet. It is atomic because the worker thread writes
    // it and the test thread reads it.
    std::atomic<qint64> saw_stop_at{-1};
    // Belongs to the test. It must be set before start() and running before the stop is requested,
    // because run() reads it as soon as it sees the flag.
    QElapsedTimer* clock = nullptr;
    void run() override {
        while (!stop_requested()) msleep(1);
        saw_stop_at = clock->elapsed();
    }
};

// Never looks at the flag: runs until `release` is set.
class TranslateWorker : public Worker {
    Q_OBJECT
public:
    std::atomic<bool> release{false};
    // Tells the window in advance that a stop request has no effect on this worker, in line with
    // run(), which waits for release alone.
    bool stoppable() const override { return false; }
    void run() override {
        while (!release) msleep(5);
    }
};

// Reports that it may be stuck inside native code, as speech recognition can be.
class NativeCallWorker : public Worker {
    Q_OBJECT
public:
    bool may_hang_in_native_code() const override { return true; }
    void run() override {
        for (;;) msleep(50);  // stuck inside native code
    }
};

// A subsystem holding workers, as the window's subsystem objects do.
struct Owner : WorkerOwner {
    // Plain pointers without ownership. The window reads the list through workers(), so a test
    // must clear it before deleting a worker that is in it.
    QList<Worker*> held;
    QList<Worker*> workers() const override { return held; }
};

}  // namespace rozodid::test

using namespace rozodid;
using rozodid::test::TempHome;

namespace {

// Reads the log file anew at each call, so a check sees the records written up to that moment.
QString log_text() { return QString::fromUtf8(test::read_all(QString::fromStdString(log_path()))); }

struct Fixture : ::testing::Test {
    TempHome home;
    test::Owner live_owner, prep_owner;  // outlive the window
    std::unique_ptr<Rozodid> w;
    // The log is opened before the window is built so that records from its construction are kept.
    // The temporary home is a member and therefore exists by now. Both owners are registered while
    // still empty, and tests fill their lists later.
    void SetUp() override {
        log_open();
        w = std::make_unique<Rozodid>(std::make_unique<test::ScriptedDialogs>(),
                                      std::make_unique<MemoryCredentialStore>());
        w->add_worker_owner(&live_owner);
        w->add_worker_owner(&prep_owner);
    }
    // The window goes first, while the log is still open for anything its destruction records.
    void TearDown() override {
        w.reset();
        log_close();
    }
    // Runs the event loop by hand until done() holds or ms have passed. Running out of time is not
    // reported as a failure, so callers check the condition again afterwards.
    void pump_until(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Deferred deletions are not run by processEvents outside exec().
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

}  // namespace

// Covers the three cases with nothing to wait for: a null pointer, a worker that has already ended
// and one that was never started. None of them may enter the retired list or leave a record in the
// log.
TEST_F(Fixture, RetiringAnEmptyOrFinishedWorkerKeepsNothing) {
    w->_retire_thread(nullptr);
    auto* done = new test::LiveTranslator;
    done->start();
    done->stop();
    ASSERT_TRUE(done->wait(2000));
    // A QPointer turns null when its object is destroyed, so it shows the deletion without
    // touching freed memory.
    QPointer<Worker> guard(done);
    w->_retire_thread(done);
    auto* never_started = new test::LiveTranslator;
    w->_retire_thread(never_started);
    EXPECT_TRUE(w->workers.retired.isEmpty());
    pump_until([&] { return guard.isNull(); }, 1000);
    EXPECT_TRUE(guard.isNull()) << "a finished worker is let go";
    EXPECT_FALSE(log_text().contains("스레드 은퇴 대기"));
}

TEST_F(Fixture, WorkerEndingWithin80msIsLetGoWithoutRecord) {
    auto* th = new test::LiveTranslator;
    th->ignore_ms = 10;
    th->start();
    // Retiring also tells the worker to stop: nothing else here does so, and its loop would
    // otherwise run on. It ends about 12 ms later, at most 2 for the poll and 10 for the sleep.
    w->_retire_thread(th);
    EXPECT_TRUE(w->workers.retired.isEmpty());
    EXPECT_FALSE(log_text().contains("스레드 은퇴 대기"));
}

TEST_F(Fixture, SlowWorkerIsListedAndRemovedWhenItEnds) {
    auto* th = new test::LiveTranslator;
    // 400 ms is longer than retiring is willing to wait, so the worker has to be kept in the list
    // until it ends.
    th->ignore_ms = 400;
    th->start();
    QElapsedTimer t;
    t.start();
    w->_retire_thread(th);
    EXPECT_LT(t.elapsed(), 300) << "retiring waits only briefly";
    ASSERT_EQ(w->workers.retired.size(), 1);
    EXPECT_TRUE(log_text().contains(QString::fromUtf8(" INFO 스레드 은퇴 대기: LiveTranslator (대기 1개)\n")));

    auto* second = new test::LiveTranslator;
    // 200 ms also outlasts the brief wait, and the first worker is still in its 400 ms, so the
    // record must count two waiting.
    second->ignore_ms = 200;
    second->start();
    w->_retire_thread(second);
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("스레드 은퇴 대기: LiveTranslator (대기 2개)")));

    QPointer<Worker> guard(th);
    // Waits for both conditions, since leaving the list and being destroyed need not happen in the
    // same turn of the event loop.
    pump_until([&] { return w->workers.retired.isEmpty() && guard.isNull(); });
    EXPECT_TRUE(w->workers.retired.isEmpty());
    EXPECT_TRUE(guard.isNull()) << "a finished retired worker is destroyed";
}

TEST_F(Fixture, CloseStopsEveryWorkerWaitsAndStopsThePlayer) {
    auto* live = new test::LiveTranslator;
    live->ignore_ms = 300;  // ends within the 2500 ms allowed
    auto* retired = new test::LiveTranslator;
    retired->ignore_ms = 500;
    live->start();
    retired->start();
    w->_retire_thread(retired);
    // Makes sure the worker is still running and listed, so that the close has a retired worker to
    // wait for besides the one held by an owner.
    ASSERT_EQ(w->workers.retired.size(), 1);
    live_owner.held = {live};

    QCloseEvent close;
    QElapsedTimer t;
    t.start();
    w->closeEvent(&close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_FALSE(w->view.timer->isActive()) << "no tick during or after the shutdown";
    EXPECT_TRUE(live->isFinished());
    EXPECT_TRUE(retired->isFinished());
    // The two delays overlap, as the retired worker was told to stop before the close began. Its
    // 500 ms and the other's 300 ms fit well below the limit.
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_FALSE(log_text().contains("강제 종료"));
    // The list is emptied before live is deleted, because the window lives until TearDown and
    // would otherwise still reach a dangling pointer through the owner.
    live_owner.held.clear();
    pump_until([&] { return w->workers.retired.isEmpty(); });
    delete live;
}

// Tells stopping all workers first apart from stopping and waiting one by one. The first worker
// needs 400 ms after its stop, so in the second case the other one would see its flag only after
// about 400 ms, beyond the limit of 300.
TEST_F(Fixture, CloseTellsEveryWorkerBeforeWaitingForAny) {
    QElapsedTimer clock;
    auto* live = new test::LiveTranslator;
    live->ignore_ms = 400;  // waited for first
    auto* prep = new test::SubPrepWorker;
    prep->clock = &clock;
    live->start();
    prep->start();
    live_owner.held = {live};
    prep_owner.held = {prep};
    QCloseEvent close;
    // Started right before the close, so the elapsed time in saw_stop_at counts from the beginning
    // of the shutdown.
    clock.start();
    w->closeEvent(&close);
    ASSERT_TRUE(prep->isFinished());
    // Rules out the initial -1, which would pass the upper limit below without the flag ever
    // having been seen.
    EXPECT_GE(prep->saw_stop_at.load(), 0);
    EXPECT_LT(prep->saw_stop_at.load(), 300) << "told to stop before the first wait ended";
    EXPECT_GE(clock.elapsed(), 400) << "the first worker was waited for";
    live_owner.held.clear();
    prep_owner.held.clear();
    delete live;
    delete prep;
}

TEST_F(Fixture, CloseStopsPlaybackAndClosesTheDetachedPlaylistWithoutDocking) {
    w->show();
    w->add_paths({test::test_media("long_d.mkv")}, true);
    pump_until([&] { return w->player.state() == PlayerState::playing; });
    // Checked again because pump_until also returns when its time has run out.
    ASSERT_EQ(w->player.state(), PlayerState::playing);
    w->detach_playlist();
    ASSERT_NE(w->playlist.window, nullptr);
    // Kept for after the close, to show that the playlist's window was hidden and is still the
    // same one, not replaced or cleared by docking.
    QWidget* window = w->playlist.window;
    ASSERT_TRUE(window->isVisible());

    QCloseEvent close;
    w->closeEvent(&close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(w->playlist.window, window) << "not docked back";
    // The panel's top-level window is still not the main one, so the panel itself was not moved
    // back either.
    EXPECT_NE(w->playlist.panel->window(), w.get());
    const PlayerState state = w->player.state();
    EXPECT_TRUE(state == PlayerState::stopped || state == PlayerState::idle) << state;
}

TEST_F(Fixture, CloseWithoutWorkersDoesNotWait) {
    QCloseEvent close;
    QElapsedTimer t;
    t.start();
    w->closeEvent(&close);
    EXPECT_TRUE(close.isAccepted());
    // With both owner lists empty and nothing retired, the close has no thread to wait for and
    // must not use up a fixed delay.
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_FALSE(w->view.timer->isActive());
}

// A stuck worker ends the process at once after the other steps; each case
// runs in a child process (the test binary run again), which shares the
// parent's HOME through the environment.
namespace {

// Runs body and then the close in a child process, and returns the log it left behind. The child
// runs this function from its start again, so the variable ROZODID_CHILD_HOME tells it that a home
// exists: only the parent creates one, and the child writes its log there. The parent reads that
// log while own still keeps the folder.
template <class Body>
QString run_close_in_child(Body body) {
    // The threadsafe style starts the test binary afresh instead of continuing in a bare fork,
    // which matters because threads may already be running in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<TempHome> own;
    if (qEnvironmentVariableIsEmpty("ROZODID_CHILD_HOME")) {
        own.emplace();
        qputenv("ROZODID_CHILD_HOME", own->path().toUtf8());
    }
    // Passes only if the process ends with code 0 during closeEvent. If the close returns,
    // _Exit(3) gives another code and the check fails.
    EXPECT_EXIT(
        {
            log_open();
            Rozodid w(std::make_unique<test::ScriptedDialogs>(), std::make_unique<MemoryCredentialStore>());
            body(w);
            QCloseEvent close;
            w.closeEvent(&close);
            std::_Exit(3);  // not reached: the close ends the process
        },
        ::testing::ExitedWithCode(0), "");
    // Removed so that the next call in the parent makes a home of its own and does not read this
    // log again.
    qunsetenv("ROZODID_CHILD_HOME");
    return QString::fromUtf8(test::read_all(QString::fromStdString(log_path())));
}

}  // namespace

TEST(CloseStuck, WorkerIgnoringItsFlagEndsTheProcessWithWarning) {
    const QString text = run_close_in_child([](Rozodid& w) {
        // Static because the lambda returns before the close begins, while the window still uses
        // the owner it was given. A local one would be gone by then.
        static test::Owner owner;
        auto* job = new test::TranslateWorker;
        job->start();
        // The worker is never released or deleted: its thread has to be running still when the
        // close reaches it, and the end of the child process disposes of it.
        owner.held = {job};
        w.add_worker_owner(&owner);
    });
    EXPECT_TRUE(text.contains(QString::fromUtf8(" WARNING 종료 시 스레드 강제 종료: TranslateWorker\n"))) << text.toStdString();
    // The two stuck cases have separate records, and each test checks that the other's text is
    // absent.
    EXPECT_FALSE(text.contains(QString::fromUtf8("음성 인식이 끝나지 않아")));
}

TEST(CloseStuck, WorkerInNativeCodeEndsTheProcessWithInfoRecord) {
    const QString text = run_close_in_child([](Rozodid& w) {
        static test::Owner owner;
        auto* speech = new test::NativeCallWorker;
        speech->start();
        // This worker differs from the one above in may_hang_in_native_code(), and the expected
        // record is an INFO line in place of a WARNING.
        owner.held = {speech};
        w.add_worker_owner(&owner);
    });
    EXPECT_TRUE(text.contains(QString::fromUtf8(" INFO 음성 인식이 끝나지 않아 프로세스를 바로 종료\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromUtf8("강제 종료")));
}

#include "workers_test.moc"
