// Saving the playlist to a file and appending a file's entries to it.
#include "app/rozodid.h"
#include "playlist/playlist_file.h"
#include "playlist/playlist_item.h"

#include <QDir>

namespace rozodid {

// Writes the rows' paths in list order. An empty list ends with a notice before the file dialog
// opens, and an empty path from the dialog ends the save without a message. The ending of the
// returned name decides between M3U and JSON.
void Rozodid::save_playlist() {
    if (playlist.list->count() == 0) {
        dialogs().message(this, UserDialogs::Icon::Information, QStringLiteral("저장"),
                          QStringLiteral("저장할 항목이 없습니다."));
        return;
    }
    const QString path = dialogs().save_file(this, QStringLiteral("재생목록 저장"),
                                             QDir(settings_dir_).filePath("playlist.m3u"),
                                             QStringLiteral("M3U 재생목록 (*.m3u);;JSON (*.json)"), nullptr);
    if (path.isEmpty()) return;
    try {
        write_playlist_file(path, _all_paths());
    } catch (const std::exception& e) {
        dialogs().message(this, UserDialogs::Icon::Warning, QStringLiteral("저장 실패"), QString::fromUtf8(e.what()));
    }
}

void Rozodid::load_playlist() {
    const QString path = dialogs().open_file(this, QStringLiteral("재생목록 불러오기"), settings_dir_,
                                             QStringLiteral("재생목록 (*.m3u *.m3u8 *.json);;모든 파일 (*.*)"));
    if (path.isEmpty()) return;
    try {
        // Entries that no longer exist go first; add_paths then walks folders and keeps media
        // files. `false` leaves loaded media playing, but with none loaded the first new row still
        // starts.
        add_paths(existing_entries(read_playlist_file(path)), false);
    } catch (const std::exception& e) {
        dialogs().message(this, UserDialogs::Icon::Warning, QStringLiteral("불러오기 실패"),
                          QString::fromUtf8(e.what()));
    }
}

}  // namespace rozodid
