// Time from checking "⚡ 실시간 자막 번역 (일→한)" to the first load of the
// growing subtitle, on a 1000-line Japanese SRT beside a playing video, with a
// loopback Google endpoint (HTTPS) that answers each request after 300 ms.
//   bench_live_first_load [RUNS] [DELAY_MS]
// Real engine with dummy outputs unless ROZODID_VLC_EXTRA_ARGS says otherwise.
// Prints every run, the median and the slowest; the goal is under 1.5 s.
#include "app/rozodid.h"
#include "app/vlc_api.h"
#include "base/credentials.h"
#include "translate/fake_services.h"
#include "translate/live_session.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace rozodid;

namespace {

// Splits a millisecond count into the four SRT fields by division and remainder: 1501200 gives 25
// minutes, 1 second and 200 ms, written 00:25:01,200.
std::string srt_time(long long ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

// Cue i starts at i x 1.5 s and lasts 1.2 s, so a 300 ms gap follows it and cues do not overlap.
// The number inside the text keeps all thousand lines different from one another.
QByteArray thousand_lines() {
    std::string out;
    for (int i = 1; i <= 1000; ++i) {
        const long long start = i * 1500LL;
        out += std::to_string(i) + "\n" + srt_time(start) + " --> " + srt_time(start + 1200) + "\n第" +
               std::to_string(i) + "話の台詞です\n\n";
    }
    return QByteArray::fromStdString(out);
}

// Keeps the Qt event loop running on this thread while it waits, so that timers, signals and the
// window go on working. The condition is tested before the clock, so one that already holds
// succeeds whatever the limit.
template <class Done>
bool spin(QApplication& app, Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        app.processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when QApplication is constructed, so the variable has to be
    // set before that. A value given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ROZODID_VLC_EXTRA_ARGS")) qputenv("ROZODID_VLC_EXTRA_ARGS", "--vout=dummy --aout=dummy");
    QTemporaryDir home, folder;
    qputenv("HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    QApplication app(argc, argv);
    // atoi yields 0 for text that is not a number. The lower bound of one run keeps the list of
    // times non-empty for the median and the maximum below.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int delay_ms = argc > 2 ? std::max(0, atoi(argv[2])) : 300;

    const QString media_dir = QStringLiteral(ROZODID_BENCH_BUILD_DIR) + "/test-media";
    if (QProcess::execute(QStringLiteral(ROZODID_SOURCE_DIR) + "/scripts/make-test-media", {media_dir}) != 0) {
        std::fprintf(stderr, "make-test-media failed\n");
        return 1;
    }
    std::string error;
    if (!Vlc::load(&error)) {
        std::fprintf(stderr, "libVLC: %s\n", error.c_str());
        return 1;
    }
    const QString video = folder.filePath("episode.mkv");
    QFile srt(folder.filePath("episode.srt"));
    // The subtitle gets the video's folder and base name. Only the video's path is handed to the
    // window later.
    if (!QFile::copy(media_dir + "/long_d.mkv", video) || !srt.open(QIODevice::WriteOnly) ||
        srt.write(thousand_lines()) < 0) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(folder.path()));
        return 1;
    }
    // Closing flushes QFile's buffer, so the whole subtitle is on disk before the window is given
    // the video.
    srt.close();

    test::FakeServices services;  // points the program at itself
    services.set_google([delay_ms](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        test::FakeServices::google_ok(req, res);
    });

    Rozodid w(nullptr, std::make_unique<MemoryCredentialStore>());
    w.show();
    w.add_paths({video}, true);
    if (!spin(app, [&] { return w.player.is_playing(); }, 10000)) {
        std::fprintf(stderr, "the file does not play\n");
        return 1;
    }

    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        // Read before the action is switched on, so that a load finishing inside setChecked still
        // counts as new.
        const int seq = w.live_session().load_seq();
        services.clear_requests();
        QElapsedTimer t;
        t.start();
        // A QAction signals a toggle only when its state changes, which is why each run ends by
        // unchecking it. The clock is already running, so work done directly in the connected
        // slots is measured too.
        w.live.action->setChecked(true);
        if (!spin(app, [&] { return w.live_session().load_seq() > seq; }, 30000)) {
            std::fprintf(stderr, "run %d: no subtitle loaded within 30 s\n", run + 1);
            return 1;
        }
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        std::printf("run %d: %.0f ms\n", run + 1, ms.back());
        w.live.action->setChecked(false);  // the next run starts a fresh session
    }
    w.player.stop();
    std::sort(ms.begin(), ms.end());
    std::printf("live first load (1000 lines, server answers after %d ms): median %.0f ms, slowest %.0f ms over %d runs"
                " (goal < 1500 ms)\n",
                delay_ms, ms[ms.size() / 2], ms.back(), runs);
    return 0;
}
