// Transport control: play and pause, stop, next and previous, skipping, speed,
// volume and mute, repeat, shuffle and the seek slider. The decisions are in
// transport_rules.h; these only read the engine and apply them.
#include "app/rozodid.h"
#include "app/transport_rules.h"
#include "playlist/playlist_item.h"

#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>
#include <algorithm>

namespace rozodid {

// Without media it starts the list's current row, or row 0 when none is current, and asks for
// files when the list is empty. Otherwise it toggles between pause and play.
void Rozodid::toggle_play() {
    if (!player.has_media()) {
        if (playlist.list->count() > 0) {
            const int row = playlist.list->currentRow();
            play_index(row >= 0 ? row : 0);
        } else {
            add_files();
        }
        return;
    }
    if (player.is_playing()) {
        player.pause();
        // Shown at once; the engine changes state in its own time, and a later tick sets the icon
        // from what it reports.
        controls.btn_play->setText(QStringLiteral("▶"));
    } else {
        // After an end or a stop this plays the file from its start: its end
        // is a new one to handle.
        if (play_restarts_file(player.state())) playback.end_handled = false;
        // The state is tested before this call, since playing moves the engine out of its ended or
        // stopped state.
        player.play();
        controls.btn_play->setText(QStringLiteral("⏸"));
    }
}

void Rozodid::stop() {
    // Comes before player.stop(), while the engine still has a position to remember.
    if (_remember_position()) _save_config();
    player.stop();
    controls.btn_play->setText(QStringLiteral("▶"));
    controls.seek->setValue(0);
    controls.time_label->setText(QStringLiteral("00:00"));
}

void Rozodid::play_next() {
    const int count = playlist.list->count();
    if (count == 0) return;
    // Shuffle here picks among all other rows and does not look at played_paths, unlike the end of
    // a file with repeat off.
    play_index(playback.shuffle ? _shuffle_pick(_current_row(), count, system_random_index) : next_row(_current_row(), count));
}

void Rozodid::play_prev() {
    const int count = playlist.list->count();
    if (count == 0) return;
    // Far enough into the file, a first press goes back to its start, and a second one soon after
    // changes the file.
    if (prev_restarts(player.time())) {
        player.set_time(0);
        return;
    }
    play_index(playback.shuffle ? _shuffle_pick(_current_row(), count, system_random_index) : prev_row(_current_row(), count));
}

void Rozodid::nudge(int ms) {
    const long long now = player.time();
    // A negative time means there is no position to skip from.
    if (now < 0) return;
    // Ten seconds back from 4000 ms gives -6000, which becomes 0.
    player.set_time(std::max<long long>(0, now + ms));
    _feedback(FeedbackKind::transport,
              ms >= 0 ? QStringLiteral("▶ %1초 앞으로").arg(ms / 1000) : QStringLiteral("◀ %1초 뒤로").arg(-ms / 1000), 800);
}

void Rozodid::set_rate(double rate) {
    player.set_rate(rate);
    controls.btn_speed->setText(rate_text(rate));
    _feedback(FeedbackKind::transport, rate_text(rate), 800);
}

void Rozodid::set_volume(int value) {
    player.set_volume(value);
    controls.btn_mute->setText(volume_icon(value));
    _feedback(FeedbackKind::transport, QStringLiteral("🔊 음량 %1%").arg(value), 800);
}

void Rozodid::toggle_mute() {
    player.toggle_mute();
    // Read back from the engine instead of kept as a flag here, so icon and text follow its state.
    controls.btn_mute->setText(mute_icon(player.muted() ? 1 : 0));
    _feedback(FeedbackKind::transport, player.muted() ? QStringLiteral("🔇 음소거") : QStringLiteral("🔊 음소거 해제"), 800);
}

void Rozodid::cycle_repeat() {
    playback.repeat = next_repeat_mode(playback.repeat);
    controls.btn_repeat->setText(repeat_icon(playback.repeat));
    controls.btn_repeat->setToolTip(repeat_label(playback.repeat));
    statusBar()->showMessage(repeat_label(playback.repeat), 1500);
}

void Rozodid::toggle_shuffle() {
    playback.shuffle = !playback.shuffle;
    controls.btn_shuffle->setStyleSheet(playback.shuffle ? QStringLiteral("color:#2d6cdf;") : QString());
    statusBar()->showMessage(playback.shuffle ? QStringLiteral("셔플 켜짐") : QStringLiteral("셔플 꺼짐"), 1500);
}

// Changes the label only; the seek waits for _seek_released(), and the tick leaves slider and
// label alone while playback.seeking is set.
void Rozodid::_seek_moved(int value) {
    const long long length = player.length();
    if (length > 0) controls.time_label->setText(fmt_time(seek_preview_ms(length, value)));
}

void Rozodid::_seek_released() {
    playback.seeking = false;
    // The slider counts thousandths: 250 seeks to 0.25 of the file.
    player.set_position(static_cast<float>(controls.seek->value()) / 1000.0f);
    const long long length = player.length();
    if (length > 0)
        _feedback(FeedbackKind::transport,
                  QStringLiteral("%1 / %2").arg(fmt_time(seek_preview_ms(length, controls.seek->value())), fmt_time(length)), 800);
}

}  // namespace rozodid
