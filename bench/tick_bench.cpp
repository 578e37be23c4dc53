// Cost of one tick (_tick_impl) while a file plays on the real engine.
//   bench_tick [CALLS]        (dummy outputs unless ROZODID_VLC_EXTRA_ARGS says otherwise)
// Prints the median and the 99th percentile in microseconds.
#include "base/credentials.h"
#include "app/rozodid.h"
#include "app/vlc_api.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace rozodid;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ROZODID_VLC_EXTRA_ARGS")) qputenv("ROZODID_VLC_EXTRA_ARGS", "--vout=dummy --aout=dummy");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(10, atoi(argv[1])) : 4000;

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

    Rozodid w(nullptr, std::make_unique<MemoryCredentialStore>());
    w.show();
    w.view.timer->stop();  // the benchmark calls the tick itself
    w.add_paths({media_dir + "/long_d.mkv"}, true);
    QElapsedTimer wait;
    wait.start();
    while (!w.player.is_playing() && wait.elapsed() < 10000) app.processEvents();
    if (!w.player.is_playing()) {
        std::fprintf(stderr, "the file does not play\n");
        return 1;
    }

    std::vector<double> us;
    us.reserve(calls);
    QElapsedTimer t;
    for (int i = 0; i < calls; ++i) {
        t.start();
        w._tick_impl();
        us.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
        app.processEvents();  // let the labels repaint between ticks, as the event loop would
    }
    w.player.stop();
    std::sort(us.begin(), us.end());
    std::printf("tick (_tick_impl, file playing): median %.1f us, p99 %.1f us over %d calls\n", us[us.size() / 2],
                us[us.size() * 99 / 100], calls);
    return 0;
}
