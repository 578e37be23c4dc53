/*
 * Decides by file extension what counts as media, and turns files and folders into a flat list of
 * media paths. collect_media takes the paths given, keeps matching files and sends folders through
 * walk_media_folder to the recursive walk. The extension tests and the file dialog style patterns
 * draw on the same tables, so a new extension reaches all of them. Nothing here opens a media file
 * or reports an error; paths that do not fit are left out.
 */
#include "playlist/media_files.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace rozodid {

// The 28 must equal the video and audio counts together: with more entries the copies would run
// past the array, with fewer null pointers would remain at its end. The array is filled once, on
// the first call.
const std::array<const char*, 28>& media_exts() {
    static const std::array<const char*, 28> all = [] {
        std::array<const char*, 28> a{};
        std::copy(VIDEO_EXTS.begin(), VIDEO_EXTS.end(), a.begin());
        std::copy(AUDIO_EXTS.begin(), AUDIO_EXTS.end(), a.begin() + VIDEO_EXTS.size());
        return a;
    }();
    return all;
}

namespace {

// Only the name is lowered, so the table entries must be lower case themselves: "Song.MP3" matches
// ".mp3", but an entry ".MP3" would match nothing.
template <class Exts>
bool ends_with_any(const QString& name, const Exts& exts) {
    const QString lower = name.toLower();
    return std::any_of(exts.begin(), exts.end(),
                       [&](const char* ext) { return lower.endsWith(QLatin1String(ext)); });
}

// Appends a folder's own files in sorted order, then goes into its subfolders one by one, so files
// come before anything deeper. An unreadable folder adds nothing and the walk goes on.
void walk(const QString& folder, QStringList& out) {
    QDir dir(folder);
    if (!dir.isReadable()) return;
    // Unsorted keeps the listing order for subfolders; files are sorted below.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::vector<QByteArray> files;  // UTF-8 sorts the same as code points
    QStringList subfolders;
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            // Linked folders are skipped; a link back to a parent would otherwise make the
            // recursion endless.
            if (!e.isSymLink()) subfolders.append(e.fileName());
        } else {
            files.push_back(e.fileName().toUtf8());
        }
    }
    // The order is by bytes, not by language or number: "B.mp4" comes before "a.mp4", and "10.mp4"
    // before "2.mp4".
    std::sort(files.begin(), files.end());
    for (const QByteArray& f : files) {
        const QString name = QString::fromUtf8(f);
        if (has_media_ext(name)) out.append(join_path(folder, name));
    }
    for (const QString& sub : subfolders) walk(join_path(folder, sub), out);
}

}  // namespace

bool has_media_ext(const QString& name) { return ends_with_any(name, media_exts()); }
bool has_audio_ext(const QString& name) { return ends_with_any(name, AUDIO_EXTS); }

QString media_patterns() {
    QStringList parts;
    for (const char* ext : media_exts()) parts.append(QStringLiteral("*") + QLatin1String(ext));
    return parts.join(QLatin1Char(' '));
}

QString join_path(const QString& dir, const QString& name) {
    // An empty folder gives the bare name; adding a separator would turn a relative name into a
    // path from the root.
    if (dir.isEmpty()) return name;
    const QChar last = dir.back();
#ifdef _WIN32
    // A colon counts as an ending too: "C:" with "a.mp4" gives "C:a.mp4", relative to that drive's
    // current folder, where a backslash would point to the drive's root.
    if (last == QLatin1Char('/') || last == QLatin1Char('\\') || last == QLatin1Char(':')) return dir + name;
    return dir + QLatin1Char('\\') + name;
#else
    if (last == QLatin1Char('/')) return dir + name;
    return dir + QLatin1Char('/') + name;
#endif
}

QStringList walk_media_folder(const QString& folder) {
    QStringList out;
    walk(folder, out);
    return out;
}

// Keeps the order of the paths given and does not remove duplicates, so a file named both directly
// and through its folder appears twice. A linked folder named here is walked, since links are
// skipped only among subfolders.
QStringList collect_media(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) {
        if (p.isEmpty()) continue;
        const QFileInfo info(p);
        if (info.isDir()) {
            out.append(walk_media_folder(p));
        } else if (info.isFile() && has_media_ext(p)) {
            out.append(p);
        }
    }
    return out;
}

}  // namespace rozodid
