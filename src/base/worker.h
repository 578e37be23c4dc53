// What every worker thread shares: it is a QThread whose run() does one job,
// reports only through queued signals, and (when stoppable) watches an atomic
// stop flag that stop() sets from the GUI thread.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QThread>
#include <atomic>
#include <functional>

namespace rozodid {

class Worker : public QThread {
    Q_OBJECT
public:
    explicit Worker(QObject* parent = nullptr);

    // QThread hands the end of run() to wait(), isFinished() and deleteLater()
    // through Qt's own locks, which ThreadSanitizer cannot see (Qt is not built
    // with it); these also pass it through an atomic, so that freeing a worker
    // after its end is ordered after everything run() did. Call them through a
    // Worker, not a QThread.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long ms);
    bool isFinished() const;
    bool isRunning() const;

    // False for jobs that cannot be told to stop (they run to their end).
    virtual bool stoppable() const { return true; }
    // Sets the flag and returns at once; the work ends at its next check.
    void stop() { stop_flag_.store(true); }
    bool stop_requested() const { return stop_flag_.load(); }
    // The cancel test handed to long operations (requests, child processes).
    std::function<bool()> cancel_test() const {
        return [this] { return stop_flag_.load(); };
    }
    // True for a job that may sit inside native code that cannot be told to
    // stop (speech recognition): shutdown then ends the process instead of
    // waiting for it.
    virtual bool may_hang_in_native_code() const { return false; }
    // Class name without namespace, for log records.
    QString class_name() const;

protected:
    bool event(QEvent* e) override;

private:
    void seen_end() const { (void)ended_.load(std::memory_order_acquire); }

    std::atomic<bool> stop_flag_{false};
    std::atomic<bool> ended_{false};
};

// A subsystem that starts workers lists the ones it holds now, so shutdown
// and retirement find them without knowing the subsystem.
class WorkerOwner {
public:
    virtual ~WorkerOwner() = default;
    virtual QList<Worker*> workers() const = 0;
};

}  // namespace rozodid
