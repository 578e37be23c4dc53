/*
 * Sets up the process before and around the Qt application. The engine folder, the Qt platform and
 * DPI awareness are settled through environment variables and system calls, which count only if
 * made before the engine or Qt reads them. Errors take two roads to report_uncaught():
 * RozodidApplication::notify() catches those from event handlers and carries on, while the
 * terminate handler takes the rest and aborts. Termination signals travel through a socket pair
 * into the event loop, where the window is closed.
 */
#include "app/startup.h"

#include "base/log.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace rozodid {

void use_packaged_engine(const std::string& program_dir) {
    namespace fs = std::filesystem;
    const fs::path engine = fs::path(program_dir) / "vlc_engine";
#ifdef _WIN32
    const fs::path lib = engine / "libvlc.dll";
#elif defined(__APPLE__)
    const fs::path lib = engine / "libvlc.dylib";
#else
    const fs::path lib = engine / "libvlc.so.5";
#endif
    std::error_code ec;
    // The error_code overloads return false instead of throwing, so a missing or unreadable folder
    // leaves the environment untouched.
    if (!fs::is_regular_file(lib, ec)) return;
    if (!std::getenv("ROZODID_LIBVLC")) qputenv("ROZODID_LIBVLC", QByteArray::fromStdString(lib.string()));
    if (fs::is_directory(engine / "plugins", ec) && !std::getenv("VLC_PLUGIN_PATH"))
        qputenv("VLC_PLUGIN_PATH", QByteArray::fromStdString((engine / "plugins").string()));
#ifdef _WIN32
    SetDllDirectoryW(engine.wstring().c_str());  // a failure here is harmless
#else
    // dlopen finds libvlc's own dependencies through the loaded set, so the
    // core library beside it is loaded first.
    for (const char* core : {"libvlccore.so.9", "libvlccore.dylib"}) {
        const fs::path p = engine / core;
        if (fs::is_regular_file(p, ec)) dlopen(p.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }
#endif
}

void prefer_x11_video_binding() {
#if !defined(_WIN32) && !defined(__APPLE__)
    // An unset variable counts as empty here. With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the
    // platform becomes xcb; without DISPLAY there is no X server to reach and Qt chooses for
    // itself.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
#endif
}

void _set_dpi_awareness() {
#ifdef _WIN32
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        using SetCtx = BOOL(WINAPI*)(HANDLE);
        // Looked up at run time, so the program still starts on a Windows that lacks the function.
        // The first one found ends the search, whatever its call returns.
        if (auto fn = reinterpret_cast<SetCtx>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"))) {
            fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
            return;
        }
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAw = HRESULT(WINAPI*)(int);
        if (auto fn = reinterpret_cast<SetAw>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
            fn(2);
            return;
        }
    }
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        using SetAware = BOOL(WINAPI*)();
        if (auto fn = reinterpret_cast<SetAware>(GetProcAddress(user32, "SetProcessDPIAware"))) fn();
    }
#endif
}

QString vlc_missing_text(const QString& error) {
    return QStringLiteral(
               "재생 엔진(libVLC) 또는 64비트 VLC가 설치되어 있지 않습니다.\n"
               "\n"
               "1) https://www.videolan.org/vlc/ 에서 VLC 64bit 설치\n"
               "2) Debian/Ubuntu: sudo apt install vlc libvlc5 vlc-plugin-base vlc-plugin-video-output "
               "(Windows: VLC 폴더를 프로그램 옆 vlc_engine 폴더로 복사)\n"
               "\n"
               "오류: %1")
        .arg(error);
}

void report_uncaught(const std::exception* error) {
    try {
        if (error)
            log_exception(*error, "Uncaught exception");
        else
            log_error("Uncaught exception");
    } catch (...) {
        // Writing the record must never raise a second error.
    }
    if (error)
        std::fprintf(stderr, "Uncaught exception\n%s: %s\n", error_type_name(*error).c_str(), error->what());
    else
        std::fprintf(stderr, "Uncaught exception (unknown type)\n");
    std::fflush(stderr);
}

RozodidApplication::RozodidApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Qt does not support exceptions passing through its event loop, so they stop here; false tells
// the caller that the event was not handled.
bool RozodidApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report_uncaught(&e);
    } catch (...) {
        report_uncaught(nullptr);
    }
    return false;
}

bool use_korean_qt_texts(QCoreApplication& app) {
    // Qt does not take ownership of an installed translator; as a child of the application it
    // lives as long as the texts are needed.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ko"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        log_warning("Qt 한국어 번역 없음: %s", QLibraryInfo::path(QLibraryInfo::TranslationsPath).toUtf8().constData());
        delete translator;
        return false;
    }
    return app.installTranslator(translator);
}

void install_uncaught_handler() {
    std::set_terminate([] {
        // Null when terminate was reached without an exception, such as by destroying a joinable
        // thread; then nothing is reported before the abort.
        if (std::exception_ptr p = std::current_exception()) {
            try {
                std::rethrow_exception(p);
            } catch (const std::exception& e) {
                report_uncaught(&e);
            } catch (...) {
                report_uncaught(nullptr);
            }
        }
        log_close();
        std::abort();
    });
}

#ifndef _WIN32
namespace {
int terminate_pipe[2] = {-1, -1};
// Only a write is safe inside a signal handler; the window is closed from the
// event loop when the byte arrives.
void on_terminate_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(terminate_pipe[0], &byte, 1);
}
}  // namespace

void close_on_terminate(QWidget* window) {
    // A second call finds the pair open and returns. If the pair cannot be made, no handler is
    // installed and the signals keep their default action.
    if (terminate_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminate_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(terminate_pipe[1], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte = 0;
        // Takes the byte out, or the notifier would fire again and again.
        [[maybe_unused]] const ssize_t n = ::read(terminate_pipe[1], &byte, 1);
        if (window->close()) QCoreApplication::quit();  // also when the floating playlist is still open
    });
    // Installed last, when the pair and its reader are ready for a first signal.
    struct sigaction action {};
    action.sa_handler = on_terminate_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#else
void close_on_terminate(QWidget*) {}
#endif

QStringList existing_paths(const QStringList& arguments) {
    QStringList out;
    // Starts at 1 to skip the program's name. Relative paths are tested against the current folder
    // and returned as typed; duplicates stay.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (QFileInfo::exists(arguments[i])) out << arguments[i];
    return out;
}

}  // namespace rozodid
