// The process's first steps: where the engine lies, the log, DPI awareness,
// the handler for uncaught errors, and the message shown when the engine is
// missing.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <string>

namespace rozodid {

// A packaged program carries its engine in "vlc_engine" beside it. When that
// folder holds the engine library, it becomes the library to load (unless
// ROZODID_LIBVLC names one), its "plugins" the plug-in folder (unless
// VLC_PLUGIN_PATH names one), and the folder joins the library search path.
// Without it nothing changes. `program_dir` is the program's own folder.
void use_packaged_engine(const std::string& program_dir);

// The engine draws into an X11 window: on a Wayland desktop that offers
// XWayland, the window is made an X11 one (unless QT_QPA_PLATFORM says
// otherwise). Call before the Qt application exists.
void prefer_x11_video_binding();

// Windows: per-monitor DPI awareness, trying the three system functions in
// turn. Elsewhere it does nothing.
void _set_dpi_awareness();

// The six lines of the "VLC를 찾을 수 없음" box.
QString vlc_missing_text(const QString& error);

// Logs "Uncaught exception" with the error attached and prints it on stderr.
void report_uncaught(const std::exception* error);

// The Qt application: an error escaping an event handler is reported and ends
// only that handler; the event loop goes on.
class RozodidApplication : public QApplication {
public:
    RozodidApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Qt's own texts (dialog buttons, file dialogs, context menus of text
// fields) in Korean, from Qt's translation folder; the program's own texts
// are Korean already. False when Qt's Korean translation is not installed.
bool use_korean_qt_texts(QCoreApplication& app);

// Installs the process-wide handler (std::terminate) for errors nothing caught.
void install_uncaught_handler();

// SIGTERM and SIGINT (a logout, `kill`, Ctrl+C in a terminal) close `window`
// as its close button does, so what it remembers is saved. Elsewhere than on
// Unix it does nothing. Call once, after the window exists.
void close_on_terminate(QWidget* window);

// Command-line words after the program's name that name an existing file or
// folder, in their order.
QStringList existing_paths(const QStringList& arguments);

}  // namespace rozodid
