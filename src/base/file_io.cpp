/*
 * Stores bytes under a path so that no half-written file appears under that name. write_file_whole
 * lets QSaveFile replace the target at commit; write_file_new fills a temporary file of its own
 * and then gives it the final name with a call that refuses an existing target.
 */
#include "base/file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rozodid {

void write_file_whole(const QString& path, const QByteArray& bytes, bool text_mode) {
    QSaveFile file(path);
    const QIODevice::OpenMode mode = text_mode ? QIODevice::WriteOnly | QIODevice::Text : QIODevice::WriteOnly;
    if (!file.open(mode) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}

bool write_file_new(const QString& path, const QByteArray& bytes, bool text_mode) {
    auto fail = [&](const QString& reason) {
        return std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString());
    };
    // exists() follows links, so a dangling symbolic link would look like a free name; isSymLink()
    // catches it.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return false;
    QByteArray data = bytes;
#ifdef _WIN32
    if (text_mode) data.replace("\n", "\r\n");
#else
    (void)text_mode;
#endif
    // In the target's own directory, since neither a rename nor a hard link can cross file
    // systems.
    QTemporaryFile tmp(path + QStringLiteral(".XXXXXX"));
    if (!tmp.open() || tmp.write(data) != data.size() || !tmp.flush()) throw fail(tmp.errorString());
    tmp.close();
    const QByteArray from = QFile::encodeName(tmp.fileName());
    const QByteArray to = QFile::encodeName(path);
#ifdef _WIN32
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(tmp.fileName().utf16()),
                     reinterpret_cast<const wchar_t*>(path.utf16()), MOVEFILE_WRITE_THROUGH)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) return false;
        throw fail(QStringLiteral("rename failed"));
    }
    tmp.setAutoRemove(false);
    return true;
#else
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the no-replace rename: a hard link is just as exclusive.
        rc = ::link(from.constData(), to.constData());
        if (rc == 0) return true;  // the temporary name is removed with `tmp`
    } else if (rc == 0) {
        // The temporary name is gone after the rename, so there is nothing left for `tmp` to
        // remove.
        tmp.setAutoRemove(false);
        return true;
    }
    // Set by whichever call ran last. It covers a file that appeared after the check at the top,
    // which counts as "exists", not as a failure.
    if (errno == EEXIST) return false;
    throw fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

}  // namespace rozodid
