#include "base/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <QFileInfo>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <cstring>
#include <mach-o/dyld.h>
#endif

namespace rozodid {

std::string home_dir() {
#ifdef _WIN32
    // qgetenv gives the ANSI code page there; every path here is UTF-8.
    const QByteArray home = qEnvironmentVariable("HOME").toUtf8();
#else
    const QByteArray home = qgetenv("HOME");
#endif
    if (!home.isEmpty()) return home.toStdString();
    return QDir::homePath().toStdString();
}

std::string settings_dir() {
    const std::string home = home_dir();
    const std::u8string dir = (std::filesystem::path(std::u8string(home.begin(), home.end())) / ".rozodid").u8string();
    return std::string(dir.begin(), dir.end());
}

std::string private_temp_dir() {
    const std::filesystem::path base = QDir::tempPath().toStdString();
#ifdef _WIN32
    // The Windows temporary folder is already per user.
    const std::filesystem::path dir = base / "rozodid";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("임시 폴더를 만들 수 없습니다: " + dir.string());
    return dir.string();
#else
    const std::filesystem::path dir = base / ("rozodid-" + std::to_string(getuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("임시 폴더를 만들 수 없습니다: " + dir.string());
    struct stat st {};
    // Someone else's folder (or a link planted under our name) is never used.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw std::runtime_error("임시 폴더를 사용할 수 없습니다: " + dir.string());
    if ((st.st_mode & 0777) != 0700) chmod(dir.c_str(), 0700);
    return dir.string();
#endif
}

std::string program_dir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    // Before the application object exists (the engine is located first) ask
    // the system; the working folder is not the program's folder.
#if defined(_WIN32)
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return ".";
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);  // truncated: try a longer buffer
    }
    return QFileInfo(QString::fromStdWString(exe)).absolutePath().toStdString();
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string exe(size, '\0');
    if (_NSGetExecutablePath(exe.data(), &size) != 0) return ".";
    exe.resize(std::strlen(exe.c_str()));
    return std::filesystem::path(exe).parent_path().string();
#else
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
#endif
}

}  // namespace rozodid
