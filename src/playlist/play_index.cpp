// Starting one row of the playlist on the player.
#include "app/rozodid.h"
#include "playlist/playlist_item.h"
#include "subtitles/engine_subtitles.h"

#include <QFileInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

namespace rozodid {

void Rozodid::play_index(int index) {
    if (index < 0 || index >= playlist.list->count()) return;
    _suspend_live();  // only when a session is active

    auto* item = static_cast<PlaylistItem*>(playlist.list->item(index));
    if (_remember_position()) _save_config();  // the file switched away from
    const long long resume_ms = session.resume.position(QFileInfo(item->path).absoluteFilePath()).value_or(0);
    // Subtitles beside the file that the engine would misread go to it as UTF-8.
    if (!player.open(item->path, sibling_subtitles_for_engine(item->path.toStdString()), resume_ms))
        return;  // out of memory in the engine; nothing to play
    _bind_player_window();
    player.play();
    _reset_subtitle_delay();  // a timing fixed for one file is wrong for the next

    playback.current_item = item;
    playback.played_paths.insert(item->path);
    playback.current_path = item->path;
    subtitles.last_sub_path.clear();
    playback.end_handled = false;
    playback_clock->time_ms = 0;

    _schedule_rearm();  // once, 900 ms from now, while live subtitles are wanted
    _highlight_current(index);
    setWindowTitle(QStringLiteral("Rozodid — %1").arg(item->text()));
    controls.btn_play->setText(QStringLiteral("⏸"));
    if (resume_ms > 0) statusBar()->showMessage(QStringLiteral("이어서 재생: %1").arg(fmt_time(resume_ms)), 3000);
}

}  // namespace rozodid
