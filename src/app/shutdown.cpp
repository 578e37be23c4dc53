// Retiring workers that may still run, and ending them all when the window closes.
#include "app/rozodid.h"
#include "app/sleep_inhibitor.h"

#include "base/log.h"
#include "base/worker.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace rozodid {

void Rozodid::_retire_thread(Worker* th) {
    if (!th) return;
    if (th->stoppable()) th->stop();
    if (th->wait(80)) {  // ended, or never started
        th->deleteLater();
        return;
    }
    _keep_until_finished(th);
    log_info("스레드 은퇴 대기: %s (대기 %d개)", th->class_name(), workers.retired.size());
}

void Rozodid::_keep_until_finished(Worker* th) {
    workers.retired.append(th);
    // Looked for from here rather than told by the worker's `finished`: a
    // connection made from this thread to a running worker's signal is handed
    // over inside Qt, out of sight of the thread checker.
    if (!workers.sweep) {
        workers.sweep = new QTimer(this);
        workers.sweep->setInterval(100);
        connect(workers.sweep, &QTimer::timeout, this, [this] {
            for (Worker* w : QList<Worker*>(workers.retired))
                if (w->isFinished() && workers.retired.removeOne(w)) w->deleteLater();
            if (workers.retired.isEmpty()) workers.sweep->stop();
        });
    }
    workers.sweep->start();
}

void Rozodid::add_worker_owner(const WorkerOwner* owner) {
    if (owner) workers.owners.push_back(owner);
}

void Rozodid::closeEvent(QCloseEvent* event) {
    bool speech_stuck = false;
    bool other_stuck = false;
    try {
        view.timer->stop();
        _remember_session();

        // Every worker is told before any is waited for.
        QList<Worker*> all;
        for (const WorkerOwner* owner : workers.owners)
            for (Worker* w : owner->workers())
                if (w && !all.contains(w)) all.append(w);
        for (Worker* w : QList<Worker*>(workers.retired))
            if (w && !all.contains(w)) all.append(w);

        for (Worker* w : all)
            if (w->stoppable()) w->stop();

        for (Worker* w : all) {
            if (!w->isRunning()) continue;
            if (w->wait(2500)) continue;
            // A thread killed while it holds a lock (settings, cache, model)
            // would hang the rest of the shutdown, so none is killed: the
            // process ends at once after the remaining steps instead.
            if (w->may_hang_in_native_code()) {
                speech_stuck = true;
            } else {
                log_warning("종료 시 스레드 강제 종료: %s", w->class_name());
                other_stuck = true;
            }
        }

        player.stop();
        sleep_->release_now();

        if (playlist.window) {
            playlist.docking = true;
            playlist.window->close();
        }
    } catch (const std::exception& e) {
        log_exception(e, "종료 처리 오류");
    }
    if (speech_stuck || other_stuck) {
        if (speech_stuck) log_info("음성 인식이 끝나지 않아 프로세스를 바로 종료");
        log_close();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    event->accept();
}

}  // namespace rozodid
