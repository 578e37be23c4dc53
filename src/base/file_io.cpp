#include "base/file_io.h"

#include <QSaveFile>
#include <stdexcept>

namespace rozodid {

void write_file_whole(const QString& path, const QByteArray& bytes, bool text_mode) {
    QSaveFile file(path);
    const QIODevice::OpenMode mode = text_mode ? QIODevice::WriteOnly | QIODevice::Text : QIODevice::WriteOnly;
    if (!file.open(mode) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}

}  // namespace rozodid
