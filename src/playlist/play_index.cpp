// Starting one row of the playlist on the player.
#include "app/rozodid.h"
#include "playlist/playlist_item.h"

#include <QPushButton>
#include <QToolButton>

namespace rozodid {

void Rozodid::play_index(int index) {
    if (index < 0 || index >= playlist.list->count()) return;
    _suspend_live();  // only when a session is active

    auto* item = static_cast<PlaylistItem*>(playlist.list->item(index));
    if (!player.open(item->path)) return;  // out of memory in the engine; nothing to play
    _bind_player_window();
    player.play();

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
}

}  // namespace rozodid
