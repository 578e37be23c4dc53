/*
 * Computes the transport's decisions and texts from plain values, so the playback code reads the
 * engine, asks here and applies the answer. Rows are counted from 0, with -1 for none playing or
 * none to play. end_of_media_step() builds on next_row() and _shuffle_pick(), the same choices the
 * next button makes. Chance enters through the random argument, which is called with a positive
 * count and must return an index below it.
 */
#include "app/transport_rules.h"

#include <algorithm>

#include "app/player.h"

#include <QRandomGenerator>

namespace rozodid {

int system_random_index(int n) { return static_cast<int>(QRandomGenerator::global()->bounded(n)); }

QString fmt_time(long long ms) {
    if (ms < 0) ms = 0;
    const long long total = ms / 1000;
    const long long h = total / 3600;
    // 3725000 ms is 3725 s: 1 h, 62 % 60 = 2 min and 5 s, shown as "1:02:05"; 65000 ms gives
    // "01:05".
    const long long m = total / 60 % 60;
    const long long s = total % 60;
    const auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(two(m), two(s));
    return two(m) + QLatin1Char(':') + two(s);
}

bool prev_restarts(long long time_ms) { return time_ms > RESTART_THRESHOLD_MS; }

int next_row(int playing, int count) {
    if (count <= 0) return -1;
    if (playing < 0) return 0;
    const int row = playing + 1;
    return row >= count ? 0 : row;
}

int prev_row(int playing, int count) {
    if (count <= 0) return -1;
    if (playing < 0) return count - 1;
    const int row = playing - 1;
    return row < 0 ? count - 1 : row;
}

int _shuffle_pick(int playing, int count, const RandomIndex& random) {
    std::vector<int> candidates;
    for (int r = 0; r < count; ++r)
        if (r != playing) candidates.push_back(r);
    // The only row in the list plays again, and an empty list gives row 0, so callers test count
    // first.
    if (candidates.empty()) return playing >= 0 ? playing : 0;
    return candidates[random(static_cast<int>(candidates.size()))];
}

EndStep end_of_media_step(RepeatMode repeat_mode, bool shuffle, int playing, int count,
                          const std::vector<int>& unplayed, const RandomIndex& random) {
    // "next" as the next button does it: nothing at all on an empty list.
    const auto next = [&]() -> EndStep {
        if (count <= 0) return {EndStep::Nothing, -1};
        return {EndStep::Play, shuffle ? _shuffle_pick(playing, count, random) : next_row(playing, count)};
    };
    if (repeat_mode == RepeatMode::one) {
        if (playing >= 0) return {EndStep::Play, playing};
        return {EndStep::Stop, -1};
    }
    if (repeat_mode == RepeatMode::all) return next();
    if (shuffle) {
        // No row is left unplayed: the caller forgets the played ones and stops, so the next
        // shuffle round starts full.
        if (unplayed.empty()) return {EndStep::ClearPlayedAndStop, -1};
        return {EndStep::Play, unplayed[random(static_cast<int>(unplayed.size()))]};
    }
    // With 3 rows, 0 and 1 move on and 2 stops. A playing of -1 starts row 0, unless the list is
    // empty, where -1 < -1 fails.
    if (playing < count - 1) return next();
    return {EndStep::Stop, -1};
}

int seek_slider_value(long long time_ms, long long length_ms) {
    if (length_ms <= 0 || time_ms < 0) return 0;
    // 90000 of 360000 ms gives 250; doubles keep the fraction that integer division would drop.
    return static_cast<int>(static_cast<double>(time_ms) / static_cast<double>(length_ms) * 1000.0);
}

long long seek_preview_ms(long long length_ms, int value) {
    return static_cast<long long>(static_cast<double>(length_ms) * value / 1000.0);
}

int seek_value_at(int x, int track_start, int track_span, int maximum) {
    if (track_span <= 0 || maximum <= 0) return 0;
    // A point left or right of the track counts as its end. With a span of 300 and a maximum of
    // 100, offset 2 gives (200 + 150) / 300 = 1, where plain division would give 0.
    const long long offset = std::clamp<long long>(static_cast<long long>(x) - track_start, 0, track_span);
    // Nearest value, as the handle's centre would stand on it.
    return static_cast<int>((offset * maximum + track_span / 2) / track_span);
}

QString volume_icon(int value) {
    if (value <= 0) return QStringLiteral("🔇");
    if (value >= 60) return QStringLiteral("🔊");
    return QStringLiteral("🔉");
}

QString mute_icon(int engine_mute_state) {
    return engine_mute_state != 0 ? QStringLiteral("🔇") : QStringLiteral("🔊");
}

QString rate_text(double rate) {
    // Shortest form that reads back as the same number, then at least ".0".
    QString t = QString::number(rate, 'g', 17);
    // 1.5 fails at one digit ("2") and passes at two; 1.0 passes as "1" and gets ".0".
    for (int prec = 1; prec <= 17; ++prec) {
        const QString candidate = QString::number(rate, 'g', prec);
        if (candidate.toDouble() == rate) {
            t = candidate;
            break;
        }
    }
    if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e'))) t += QStringLiteral(".0");
    return QStringLiteral("배속 %1x").arg(t);
}

RepeatMode next_repeat_mode(RepeatMode mode) {
    switch (mode) {
    case RepeatMode::none: return RepeatMode::all;
    case RepeatMode::all: return RepeatMode::one;
    case RepeatMode::one: break;
    }
    return RepeatMode::none;
}

QString repeat_label(RepeatMode mode) {
    if (mode == RepeatMode::all) return QStringLiteral("반복: 전체");
    if (mode == RepeatMode::one) return QStringLiteral("반복: 한 곡");
    return QStringLiteral("반복: 끔");
}

QString repeat_icon(RepeatMode mode) { return mode == RepeatMode::one ? QStringLiteral("🔂") : QStringLiteral("🔁"); }

QString play_button_for(PlayerState state) {
    switch (state) {
    case PlayerState::playing: return QStringLiteral("⏸");
    case PlayerState::paused:
    case PlayerState::stopped:
    case PlayerState::ended: return QStringLiteral("▶");
    // Empty means leave the button as it is: the tick skips it, so opening or buffering does not
    // flicker the icon.
    default: return {};
    }
}

bool play_restarts_file(PlayerState state) {
    return state == PlayerState::stopped || state == PlayerState::ended || state == PlayerState::error ||
           state == PlayerState::idle;
}

}  // namespace rozodid
