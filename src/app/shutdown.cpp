// Retiring workers that may still run, and ending them all when the window closes.
#include "app/rozodid.h"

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
    _retired_threads.append(th);
    log_info("스레드 은퇴 대기: %s (대기 %d개)", th->class_name(), _retired_threads.size());
    auto clean_up = [this, th] {
        if (_retired_threads.removeOne(th)) th->deleteLater();
    };
    connect(th, &QThread::finished, this, clean_up, Qt::QueuedConnection);
    if (th->isFinished()) clean_up();
}

void Rozodid::closeEvent(QCloseEvent* event) {
    bool speech_stuck = false;
    bool other_stuck = false;
    try {
        timer->stop();

        QList<Worker*> workers;
        for (Worker* w : {live_thread, sub_prep_worker, translate_worker})
            if (w) workers.append(w);
        for (Worker* w : _translate_workers())
            if (w) workers.append(w);
        for (Worker* w : QList<Worker*>(_retired_threads))
            if (w) workers.append(w);

        for (Worker* w : workers)
            if (w->stoppable()) w->stop();

        for (Worker* w : workers) {
            if (!w->isRunning()) continue;
            if (w->wait(2500)) continue;
            // A thread killed while it holds a lock (settings, cache, model)
            // would hang the rest of the shutdown, so none is killed: the
            // process ends at once after the remaining steps instead.
            if (w->class_name() == QLatin1String("SpeechSubtitler")) {
                speech_stuck = true;
            } else {
                log_warning("종료 시 스레드 강제 종료: %s", w->class_name());
                other_stuck = true;
            }
        }

        Vlc::api().libvlc_media_player_stop(player);

        if (playlist_window) {
            _docking = true;
            playlist_window->close();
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
