// The 250 ms tick: follows the playback position, handles the end of a file
// once, and runs the duties that must follow playback.
#include "base/log.h"
#include "app/rozodid.h"
#include "app/transport_rules.h"
#include "playlist/playlist_item.h"

#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace rozodid {

void Rozodid::_on_tick() {
    try {
        _tick_impl();
    } catch (const std::exception& e) {
        log_exception(e, "_on_tick 오류");
    }
}

void Rozodid::_tick_impl() {
    const auto& vlc = Vlc::api();
    if (vlc.libvlc_media_player_get_state(player) == libvlc_Ended && !_end_handled) {
        _end_handled = true;
        _handle_end();
        return;
    }
    if (!is_seeking) {
        const libvlc_time_t length = vlc.libvlc_media_player_get_length(player);
        const libvlc_time_t now = vlc.libvlc_media_player_get_time(player);
        if (now >= 0) _cur_time_ms = now;
        _cur_rate = vlc.libvlc_media_player_get_rate(player);
        if (length > 0) {
            seek->setValue(seek_slider_value(now, length));
            dur_label->setText(fmt_time(length));
        }
        time_label->setText(fmt_time(now));
    }
    _refresh_live_subtitle();  // only while a Japanese subtitle is being translated
    if (live_speech) _update_speech_caption();
    if (isFullScreen()) _fs_update_controls();
    if (vlc.libvlc_media_player_is_playing(player)) btn_play->setText(QStringLiteral("⏸"));
}

void Rozodid::_handle_end() {
    const int count = playlist->count();
    std::vector<int> unplayed;
    if (shuffle)
        for (int r = 0; r < count; ++r)
            if (!_played_indices.contains(static_cast<PlaylistItem*>(playlist->item(r))->path)) unplayed.push_back(r);
    const EndStep step = end_of_media_step(repeat_mode, shuffle, _current_row(), count, unplayed, system_random_index);
    switch (step.kind) {
    case EndStep::Play: play_index(step.row); break;
    case EndStep::Stop: stop(); break;
    case EndStep::ClearPlayedAndStop:
        _played_indices.clear();
        stop();
        break;
    case EndStep::Nothing: break;
    }
}

}  // namespace rozodid
