// Rozodid: the player's entry.
#include "base/log.h"
#include "base/paths.h"
#include "app/rozodid.h"
#include "app/single_instance.h"
#include "app/instance_rules.h"
#include "app/startup.h"
#include "app/vlc_api.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <exception>

// Returns 1 when the engine is missing or an exception gets this far, and 0 when a running window
// took the files; otherwise the event loop's own result.
int main(int argc, char** argv) {
    using namespace rozodid;
    try {
        // Comes before Vlc::load(), which needs the engine's location settled. No QApplication
        // exists yet, so program_dir() takes its /proc/self/exe branch here.
        use_packaged_engine(program_dir());
        std::string vlc_import_error;
        // The result is only noted here, because the message box that reports a failure needs the
        // QApplication made below.
        const bool engine_loaded = Vlc::load(&vlc_import_error);
        log_open();
        _set_dpi_awareness();
        prefer_x11_video_binding();
        install_uncaught_handler();

        if (!engine_loaded) {
            QApplication app(argc, argv);
            use_korean_qt_texts(app);
            QMessageBox::critical(nullptr, "VLC를 찾을 수 없음",
                                  vlc_missing_text(QString::fromStdString(vlc_import_error)));
            return 1;
        }

        RozodidApplication app(argc, argv);
        app.setApplicationName("Rozodid");
        use_korean_qt_texts(app);
        QStringList paths = existing_paths(app.arguments());
        // Made absolute before the hand-off, as the running window may have another working
        // directory and usable_peer_paths() is to keep absolute paths only.
        for (QString& p : paths) p = QFileInfo(p).absoluteFilePath();

        // One player per settings folder: a running one takes the files.
        QString socket;
        // Starts as refused, so if either call below throws, this start neither exits as delivered
        // nor listens on the socket.
        HandOff hand_off = HandOff::refused;
        try {
            socket = instance_socket_path(instance_runtime_dir(), QString::fromStdString(settings_dir()));
            hand_off = hand_to_running(socket, paths, 5000);
        } catch (const std::exception& e) {
            log_exception(e, "단일 실행 확인 실패");  // no private folder: run on its own
        }
        if (hand_off == HandOff::delivered) return 0;

        Rozodid window;
        close_on_terminate(&window);
        // Declared after the window and so destroyed before it: its signal cannot reach a window
        // already gone.
        InstanceServer server;
        if (hand_off != HandOff::refused && server.listen(socket, hand_off == HandOff::stale))
            QObject::connect(&server, &InstanceServer::opened, &window, &Rozodid::open_from_second_start);
        window.show();
        if (!paths.isEmpty())
            window.add_paths(paths, true);
        else
            window._restore_last_playlist();  // shown, not played
        return app.exec();
    } catch (const std::exception& e) {
        report_uncaught(&e);
        return 1;
    }
}
