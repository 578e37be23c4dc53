// One player per settings folder: a second start hands its files to the
// running window over a local socket. What the socket is called, how the
// files travel, and which of a peer's paths are acted upon.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace rozodid {

// The largest message a running window reads from a second start.
inline constexpr int INSTANCE_MESSAGE_LIMIT = 1 << 20;
// What the running window answers once it has taken the files.
inline constexpr char INSTANCE_ACK = '1';

// The socket in `runtime_dir` (a folder only the user can enter) for the
// program whose settings live in `settings_dir`: two homes, two players.
QString instance_socket_path(const QString& runtime_dir, const QString& settings_dir);

// A 4-byte big-endian length, then the paths in UTF-8, each ended by a NUL
// (which no path can hold).
QByteArray encode_open_message(const QStringList& paths);
// The paths of a whole message; none (nullopt) while more bytes are needed;
// an empty optional list is a valid "just show yourself". `bad` is set for a
// message that is damaged or larger than the limit.
std::optional<QStringList> decode_open_message(const QByteArray& bytes, bool* bad);

// The peer's paths the window may open: absolute, existing files or folders,
// in their order. Anything else is dropped.
QStringList usable_peer_paths(const QStringList& paths);

}  // namespace rozodid
