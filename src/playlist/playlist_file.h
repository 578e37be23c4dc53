// Playlist files: M3U (one path per line after "#EXTM3U") and JSON (an array
// of path strings). Both are written as UTF-8 without a byte-order mark, with
// the platform's line breaks (CR LF on Windows), in one step: a failed save
// leaves any earlier file as it was.
//
// Reading takes any UTF-8 M3U or M3U8 (a leading byte-order mark is dropped,
// as Windows editors write one), skipping blank lines and "#" directives, and
// JSON whose top level is an array of strings. Failures throw
// PlaylistFileError with a description a user can read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace rozodid {

class PlaylistFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString description() const { return QString::fromUtf8(what()); }
};

// True when the name ends with ".json" in any letter case (JSON form);
// every other name is M3U.
bool is_json_playlist_name(const QString& path);

// The file contents as written.
QByteArray m3u_bytes(const QStringList& paths);
QByteArray json_playlist_bytes(const QStringList& paths);

// The paths a file's bytes hold, in order.
QStringList parse_m3u(const QByteArray& data);
QStringList parse_json_playlist(const QByteArray& data);

// Writes `paths` to `path` in the form its name asks for, replacing the file.
void write_playlist_file(const QString& path, const QStringList& paths);
// Reads the entries of a playlist file, in the form its name says.
QStringList read_playlist_file(const QString& path);

// The entries that exist now as files or folders (relative ones from the
// working folder).
QStringList existing_entries(const QStringList& entries);

}  // namespace rozodid
