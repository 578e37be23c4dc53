// Files the program stores are written whole, in one step: a temporary file
// beside the target, renamed over it once complete, so a failed write leaves
// any earlier file as it was.
#pragma once

#include <QByteArray>
#include <QString>

namespace rozodid {

// `text_mode`: line feeds become CR LF on Windows. Throws std::runtime_error
// "{path}: {reason}" on failure.
void write_file_whole(const QString& path, const QByteArray& bytes, bool text_mode = false);

}  // namespace rozodid

namespace rozodid {

// Like write_file_whole, but never replaces anything: the bytes go to a
// temporary file beside `path`, which is then linked into place only if
// nothing stands there yet, in one step. False (and nothing written) when
// `path` exists; throws std::runtime_error on any other failure.
bool write_file_new(const QString& path, const QByteArray& bytes, bool text_mode = false);

}  // namespace rozodid
