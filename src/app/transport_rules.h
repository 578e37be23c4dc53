// The decisions of transport control, as plain functions over row numbers and
// engine readings, so they can be checked without a player.
//
// Rows: `playing` is the row of the playing item, -1 when none is playing (or
// it has left the list); `count` is the number of rows. A returned row of -1
// means "nothing to play".
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace rozodid {

// Picks a whole number uniformly from 0 to n-1 (n >= 1).
using RandomIndex = std::function<int(int n)>;
// The process's generator (QRandomGenerator::global()).
int system_random_index(int n);

// Minutes and seconds ("03:07"), with hours in front from one hour on
// ("1:02:03"). Negative times count as 0.
QString fmt_time(long long ms);

// Restarting instead of going back: more than this many ms played.
inline constexpr long long RESTART_THRESHOLD_MS = 5000;
// True when "previous" restarts the file (time -1 means no time).
bool prev_restarts(long long time_ms);

// The row after / before the playing one, wrapping around; -1 with no rows.
int next_row(int playing, int count);
int prev_row(int playing, int count);

// A random row other than the playing one; the playing row (or 0) when there
// is no other.
int _shuffle_pick(int playing, int count, const RandomIndex& random);

// The repeat button's three states, in the order it cycles through them.
enum class RepeatMode { none, all, one };
RepeatMode next_repeat_mode(RepeatMode mode);

// What the end of a file leads to.
struct EndStep {
    enum Kind {
        Nothing,             // no rows to go to
        Play,                // play `row`
        Stop,                // stop the player
        ClearPlayedAndStop,  // a shuffle round is over: forget what was played, stop
    };
    Kind kind = Nothing;
    int row = -1;
    bool operator==(const EndStep&) const = default;
};

// First match wins: repeat one replays the playing row (stops when it left the
// list); repeat all goes on like "next"; shuffle picks among `unplayed` rows
// (row numbers, in row order) and ends the round when none is left; otherwise
// the next row plays until the last one has ended.
EndStep end_of_media_step(RepeatMode repeat, bool shuffle, int playing, int count,
                          const std::vector<int>& unplayed, const RandomIndex& random);

// The seek slider's value 0..1000 for a time within a length (length > 0).
int seek_slider_value(long long time_ms, long long length_ms);
// The time a slider value 0..1000 stands for, in whole ms.
long long seek_preview_ms(long long length_ms, int value);
// The slider value under pixel `x` of a track that starts at `track_start`
// and runs `track_span` pixels (the handle's centre travels that far), within
// 0..`maximum`; 0 for a track without room.
int seek_value_at(int x, int track_start, int track_span, int maximum);

// "🔇" for 0, "🔉" for 1..59, "🔊" for 60 and above.
QString volume_icon(int value);
// The mute button after a mute toggle: "🔇" for any engine mute state but 0.
QString mute_icon(int engine_mute_state);
// "배속 1.25x": shortest decimal form, at least one digit after the point.
QString rate_text(double rate);

// The engine's state as the player object reports it (app/player.h).
enum class PlayerState;
// The play button for what the engine reports: "⏸" while playing, "▶" when
// paused, stopped or ended; empty (keep what it shows) while the engine is
// opening, buffering or failed.
QString play_button_for(PlayerState state);
// Starting from here plays the file from its start again, so its end has to
// be handled anew.
bool play_restarts_file(PlayerState state);

// The repeat mode's status text and button icon.
QString repeat_label(RepeatMode mode);
QString repeat_icon(RepeatMode mode);

}  // namespace rozodid
