// The local socket between a second start and the running window.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace rozodid {

// The folder for the socket: $XDG_RUNTIME_DIR when it is a folder of ours
// that only we may enter, else the program's private temporary folder.
QString instance_runtime_dir();

enum class HandOff {
    delivered,  // the running window took the files: this start ends
    no_socket,  // nobody runs: serve
    stale,      // a socket that nobody answers (a crash left it): replace it, serve
    refused,    // not ours, or not a socket: touch nothing, run without serving
};

// Hands `paths` (absolute) to the window listening at `socket_path`, waiting
// at most `timeout_ms` for its answer.
HandOff hand_to_running(const QString& socket_path, const QStringList& paths, int timeout_ms);

// The running window's end: listens (user-only access) and reports each
// second start's usable paths.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    // `replace_stale`: remove a dead socket of ours first.
    bool listen(const QString& socket_path, bool replace_stale);

Q_SIGNALS:
    void opened(const QStringList& paths);

private:
    void take(QLocalSocket* socket);
    QLocalServer* server_;
};

}  // namespace rozodid
