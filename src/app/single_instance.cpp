/*
 * Lets a second start pass its file paths over a local socket to the window already running. The
 * sender connects, writes one encoded message and waits for a single acknowledging byte; its
 * result tells the caller whether to end, serve or run alone. The server checks each peer, gathers
 * bytes until the message is complete, acknowledges it and then emits the usable paths.
 */
#include "app/single_instance.h"

#include "app/instance_rules.h"
#include "base/log.h"
#include "base/paths.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rozodid {

namespace {
#ifndef _WIN32
// A folder of ours that no one else may enter or list.
bool private_folder(const QString& path) {
    struct stat st {};
    // The mask 077 covers all group and other bits: mode 0700 passes, 0750 leaves 050 and fails.
    // An unset variable arrives as an empty path and fails too.
    return !path.isEmpty() && ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
#endif

// The peer on the other end runs as this user.
bool peer_is_us([[maybe_unused]] QLocalSocket* socket) {
#ifdef __linux__
    // The kernel supplies these credentials, so the answer doesn't depend on anything the peer
    // sends.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
           cred.uid == ::getuid();
#else
    return true;  // the socket's own access rights keep other users out
#endif
}
}  // namespace

QString instance_runtime_dir() {
#ifndef _WIN32
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (private_folder(xdg)) return xdg;
#endif
    return QString::fromStdString(private_temp_dir());
}

// `timeout_ms` bounds each wait separately: connecting, writing and every wait for the reply.
HandOff hand_to_running(const QString& socket_path, const QStringList& paths, int timeout_ms) {
#ifndef _WIN32
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is seen as a link and refused
    // below.
    if (::lstat(socket_path.toLocal8Bit().constData(), &st) != 0) return HandOff::no_socket;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        log_warning("다른 사용자의 소켓이거나 소켓이 아님, 사용하지 않음: %s", socket_path.toUtf8().constData());
        return HandOff::refused;
    }
#endif
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    // Where the file check above isn't compiled in, having no server at all also ends here as
    // stale.
    if (!socket.waitForConnected(timeout_ms)) return HandOff::stale;
    socket.write(encode_open_message(paths));
    if (!socket.waitForBytesWritten(timeout_ms)) return HandOff::stale;
    // Connected but silent (a hung window): this start runs on its own.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeout_ms)) return HandOff::stale;
    char ack = 0;
    return socket.getChar(&ack) && ack == INSTANCE_ACK ? HandOff::delivered : HandOff::stale;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    // Has to be set before listen(), which creates the socket with these access rights.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (!peer_is_us(s)) {
                log_warning("다른 사용자의 연결 거부");
                s->abort();
                continue;
            }
            connect(s, &QLocalSocket::readyRead, this, [this, s] { take(s); });
            // Bytes that came before the connect above raise no new readyRead, so they are taken
            // here.
            if (s->bytesAvailable() > 0) take(s);
        }
    });
}

bool InstanceServer::listen(const QString& socket_path, bool replace_stale) {
    // On Unix a leftover socket file makes listen() fail because the name is in use.
    if (replace_stale) QLocalServer::removeServer(socket_path);
    if (server_->listen(socket_path)) return true;
    log_warning("단일 실행 소켓 열기 실패: %s (%s)", socket_path.toUtf8().constData(),
                server_->errorString().toUtf8().constData());
    return false;
}

void InstanceServer::take(QLocalSocket* socket) {
    // Bytes gather on the socket until the whole message is there.
    const QByteArray bytes = socket->peek(4 + INSTANCE_MESSAGE_LIMIT + 1);
    bool bad = false;
    const std::optional<QStringList> paths = decode_open_message(bytes, &bad);
    if (bad) {
        log_warning("단일 실행 메시지 손상, 무시");
        socket->abort();
        return;
    }
    // Neither bad nor complete: peek consumed nothing, so the next readyRead decodes again from
    // the first byte.
    if (!paths) return;
    // Emptying the buffer keeps this message from being decoded twice. The acknowledgement is
    // flushed before the signal, so the sender needn't wait while the files are opened.
    socket->readAll();
    socket->putChar(INSTANCE_ACK);
    socket->flush();
    Q_EMIT opened(usable_peer_paths(*paths));
}

}  // namespace rozodid
