// Starting one row of the playlist on the player.
#include "app/rozodid.h"
#include "playlist/playlist_item.h"

#include <QPushButton>
#include <QToolButton>

namespace rozodid {

void Rozodid::play_index(int index) {
    if (index < 0 || index >= playlist->count()) return;
    _suspend_live();  // only when a session is active

    auto* item = static_cast<PlaylistItem*>(playlist->item(index));
    const auto& vlc = Vlc::api();
    libvlc_media_t* media = vlc.libvlc_media_new_path(instance, item->path.toUtf8().constData());
    if (!media) return;  // out of memory in the engine; nothing to play
    vlc.libvlc_media_player_set_media(player, media);
    vlc.libvlc_media_release(media);  // the player keeps its own reference
    _bind_player_window();
    vlc.libvlc_media_player_play(player);

    current_item = item;
    _played_indices.insert(item->path);
    current_path = item->path;
    last_sub_path.clear();
    _end_handled = false;
    _cur_time_ms = 0;

    _schedule_rearm();  // once, 900 ms from now, while live subtitles are wanted
    _highlight_current(index);
    setWindowTitle(QStringLiteral("Rozodid — %1").arg(item->text()));
    btn_play->setText(QStringLiteral("⏸"));
}

}  // namespace rozodid
