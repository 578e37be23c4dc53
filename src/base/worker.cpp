/*
 * Ties the end of a worker thread to whoever observes it through one atomic, ended_. The finished
 * signal stores it with release order, and each wrapper here that sees the thread not running
 * loads it with acquire order before it returns or lets deletion proceed.
 */
#include "base/worker.h"

#include <QEvent>
#include <limits>

namespace rozodid {

// The connection must be direct: a queued one would run the store later, in the event loop of the
// thread this object belongs to, possibly after wait() had returned.
Worker::Worker(QObject* parent) : QThread(parent) {
    // finished is emitted on the worker's own thread once run() has returned.
    connect(this, &QThread::finished, this, [this] { ended_.store(true, std::memory_order_release); },
            Qt::DirectConnection);
}

bool Worker::wait(QDeadlineTimer deadline) {
    const bool ended = QThread::wait(deadline);
    if (ended) seen_end();
    return ended;
}

bool Worker::wait(unsigned long ms) {
    // The largest unsigned long stands for no time limit, as in QThread::wait.
    return wait(ms == std::numeric_limits<unsigned long>::max() ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                 : QDeadlineTimer(static_cast<qint64>(ms)));
}

bool Worker::isFinished() const {
    const bool finished = QThread::isFinished();
    if (finished) seen_end();
    return finished;
}

bool Worker::isRunning() const {
    const bool running = QThread::isRunning();
    if (!running) seen_end();
    return running;
}

bool Worker::event(QEvent* e) {
    if (e->type() == QEvent::DeferredDelete) seen_end();
    return QThread::event(e);
}

QString Worker::class_name() const {
    const QString full = QString::fromLatin1(metaObject()->className());
    // For "rozodid::Worker" the last "::" is at 7, so the name is taken from 9.
    const qsizetype at = full.lastIndexOf(QLatin1String("::"));
    return at < 0 ? full : full.mid(at + 2);
}

}  // namespace rozodid
