// The 250 ms tick: follows the playback position, handles the end of a file
// once, and runs the duties that must follow playback.
#include "base/log.h"
#include "app/rozodid.h"
#include "app/sleep_inhibitor.h"
#include "app/sleep_rules.h"
#include "app/transport_rules.h"
#include "playlist/playlist_item.h"

#include <QFileInfo>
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
    // Follows what the engine reports, so a pause, a stop or an end from any
    // path gives the hold back within a tick.
    sleep_->set_held(holds_off_sleep(player.state()));
    if (player.state() == PlayerState::ended && !playback.end_handled) {
        playback.end_handled = true;
        _handle_end();
        return;
    }
    if (!playback.seeking) {
        const long long length = player.length();
        const long long now = player.time();
        if (now >= 0) playback_clock->time_ms = now;
        playback_clock->rate = player.rate();
        if (length > 0) {
            controls.seek->setValue(seek_slider_value(now, length));
            controls.dur_label->setText(fmt_time(length));
        }
        controls.time_label->setText(fmt_time(now));
    }
    _refresh_live_subtitle();
    _update_speech_caption();
    if (isFullScreen()) _fs_update_controls();
    // The engine pauses and starts in its own time; follow what it reports.
    const QString icon = play_button_for(player.state());
    if (!icon.isEmpty()) controls.btn_play->setText(icon);
}

void Rozodid::_handle_end() {
    // Seen to its end: next time it starts from the beginning.
    session.resume.forget(QFileInfo(playback.current_path).absoluteFilePath());
    if (_store_resume_positions()) _save_config();
    const int count = playlist.list->count();
    std::vector<int> unplayed;
    if (playback.shuffle)
        for (int r = 0; r < count; ++r)
            if (!playback.played_paths.contains(static_cast<PlaylistItem*>(playlist.list->item(r))->path)) unplayed.push_back(r);
    const EndStep step = end_of_media_step(playback.repeat, playback.shuffle, _current_row(), count, unplayed, system_random_index);
    switch (step.kind) {
    case EndStep::Play: play_index(step.row); break;
    case EndStep::Stop: stop(); break;
    case EndStep::ClearPlayedAndStop:
        playback.played_paths.clear();
        stop();
        break;
    case EndStep::Nothing: break;
    }
}

}  // namespace rozodid
