/*
 * Works out the folders the program uses. settings_dir() only composes a path on top of
 * home_dir(), where a non-empty HOME wins over Qt's answer, so changing HOME moves the settings
 * too. private_temp_dir() also creates its folder and throws when it cannot be had.
 */
#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rozodid {

std::string home_dir() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return home.toStdString();
    return QDir::homePath().toStdString();
}

std::string settings_dir() { return (std::filesystem::path(home_dir()) / ".rozodid").string(); }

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
    // EEXIST is no failure, as the folder may remain from an earlier run; lstat() then checks what
    // is there.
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
    std::error_code ec;
    // Before a QCoreApplication exists, the link to the running binary gives the folder; where it
    // cannot be read, the answer is the current folder.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace rozodid
