// Rozodid: the player's entry.
#include "base/log.h"
#include "base/paths.h"
#include "app/rozodid.h"
#include "app/startup.h"
#include "app/vlc_api.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace rozodid;
    try {
        use_packaged_engine(program_dir());
        std::string vlc_import_error;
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
        Rozodid window;
        close_on_terminate(&window);
        window.show();
        const QStringList paths = existing_paths(app.arguments());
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
