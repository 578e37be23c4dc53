/*
 * Derives a socket path from the settings directory and converts path lists to and from a framed
 * message: a 4-byte big-endian body length, then UTF-8 paths, each ended by a NUL. Decoding checks
 * only framing and encoding; usable_peer_paths does the disk checks.
 */
#include "app/instance_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace rozodid {

QString instance_socket_path(const QString& runtime_dir, const QString& settings_dir) {
    // Cleaning first makes "/a/b/" and "/a//b" give the same key.
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(settings_dir).toUtf8(), QCryptographicHash::Sha256);
    return QDir(runtime_dir).filePath(QStringLiteral("rozodid-%1.sock").arg(QString::fromLatin1(key.toHex().left(16))));
}

QByteArray encode_open_message(const QStringList& paths) {
    QByteArray body;
    for (const QString& p : paths) body += p.toUtf8() + '\0';
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
    return out + body;
}

// An empty result with *bad false means more bytes are needed; with *bad true, the message is
// malformed.
std::optional<QStringList> decode_open_message(const QByteArray& bytes, bool* bad) {
    *bad = false;
    if (bytes.size() < 4) return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(bytes.constData());
    // Checked before the wait for more bytes, so an oversized length fails at once.
    if (size > static_cast<quint32>(INSTANCE_MESSAGE_LIMIT) || bytes.size() > 4 + static_cast<qsizetype>(size)) {
        *bad = true;
        return std::nullopt;
    }
    if (bytes.size() < 4 + static_cast<qsizetype>(size)) return std::nullopt;
    const QByteArray body = bytes.mid(4);
    if (!body.isEmpty() && !body.endsWith('\0')) {
        *bad = true;
        return std::nullopt;
    }
    QStringList paths;
    qsizetype start = 0;
    while (start < body.size()) {
        // Always found, because the body was checked to end in NUL.
        const qsizetype end = body.indexOf('\0', start);
        const QByteArray one = body.mid(start, end - start);
        const QString path = QString::fromUtf8(one);
        if (one.isEmpty() || path.toUtf8() != one) {  // empty or not UTF-8
            *bad = true;
            return std::nullopt;
        }
        paths << path;
        start = end + 1;
    }
    return paths;
}

QStringList usable_peer_paths(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        // A relative path would resolve against this process's working directory.
        if (QDir::isAbsolutePath(p) && info.exists() && (info.isFile() || info.isDir())) out << QDir::cleanPath(p);
    }
    return out;
}

}  // namespace rozodid
