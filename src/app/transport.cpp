// Transport control: play and pause, stop, next and previous, skipping, speed,
// volume and mute, repeat, shuffle and the seek slider. The decisions are in
// transport_rules.h; these only read the engine and apply them.
#include "app/player_media.h"
#include "app/rozodid.h"
#include "app/transport_rules.h"
#include "playlist/playlist_item.h"

#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>
#include <algorithm>

namespace rozodid {

void Rozodid::toggle_play() {
    const auto& vlc = Vlc::api();
    if (!player_has_media(player)) {
        if (playlist->count() > 0) {
            const int row = playlist->currentRow();
            play_index(row >= 0 ? row : 0);
        } else {
            add_files();
        }
        return;
    }
    if (vlc.libvlc_media_player_is_playing(player)) {
        vlc.libvlc_media_player_pause(player);
        btn_play->setText(QStringLiteral("▶"));
    } else {
        vlc.libvlc_media_player_play(player);
        btn_play->setText(QStringLiteral("⏸"));
    }
}

void Rozodid::stop() {
    Vlc::api().libvlc_media_player_stop(player);
    btn_play->setText(QStringLiteral("▶"));
    seek->setValue(0);
    time_label->setText(QStringLiteral("00:00"));
}

void Rozodid::play_next() {
    const int count = playlist->count();
    if (count == 0) return;
    play_index(shuffle ? _shuffle_pick(_current_row(), count, system_random_index) : next_row(_current_row(), count));
}

void Rozodid::play_prev() {
    const int count = playlist->count();
    if (count == 0) return;
    const auto& vlc = Vlc::api();
    if (prev_restarts(vlc.libvlc_media_player_get_time(player))) {
        vlc.libvlc_media_player_set_time(player, 0);
        return;
    }
    play_index(shuffle ? _shuffle_pick(_current_row(), count, system_random_index) : prev_row(_current_row(), count));
}

void Rozodid::nudge(int ms) {
    const auto& vlc = Vlc::api();
    const libvlc_time_t now = vlc.libvlc_media_player_get_time(player);
    if (now < 0) return;
    vlc.libvlc_media_player_set_time(player, std::max<libvlc_time_t>(0, now + ms));
}

void Rozodid::set_rate(double rate) {
    Vlc::api().libvlc_media_player_set_rate(player, static_cast<float>(rate));
    btn_speed->setText(rate_text(rate));
}

void Rozodid::set_volume(int value) {
    Vlc::api().libvlc_audio_set_volume(player, value);
    btn_mute->setText(volume_icon(value));
}

void Rozodid::toggle_mute() {
    const auto& vlc = Vlc::api();
    vlc.libvlc_audio_toggle_mute(player);
    btn_mute->setText(mute_icon(vlc.libvlc_audio_get_mute(player)));
}

void Rozodid::cycle_repeat() {
    repeat_mode = (repeat_mode + 1) % 3;
    btn_repeat->setText(repeat_icon(repeat_mode));
    btn_repeat->setToolTip(repeat_label(repeat_mode));
    statusBar()->showMessage(repeat_label(repeat_mode), 1500);
}

void Rozodid::toggle_shuffle() {
    shuffle = !shuffle;
    btn_shuffle->setStyleSheet(shuffle ? QStringLiteral("color:#2d6cdf;") : QString());
    statusBar()->showMessage(shuffle ? QStringLiteral("셔플 켜짐") : QStringLiteral("셔플 꺼짐"), 1500);
}

void Rozodid::_seek_moved(int value) {
    const libvlc_time_t length = Vlc::api().libvlc_media_player_get_length(player);
    if (length > 0) time_label->setText(fmt_time(seek_preview_ms(length, value)));
}

void Rozodid::_seek_released() {
    is_seeking = false;
    Vlc::api().libvlc_media_player_set_position(player, static_cast<float>(seek->value()) / 1000.0f);
}

}  // namespace rozodid
