// What the window knows about playback, grouped by who uses it.
#pragma once

#include "app/transport_rules.h"

#include <QPoint>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>

namespace rozodid {

class PlaylistItem;

// The playing file and the transport modes. GUI thread.
struct PlaybackState {
    PlaylistItem* current_item = nullptr;  // the row last started, or none
    QString current_path;                  // its file
    QSet<QString> played_paths;            // files played in this shuffle round
    RepeatMode repeat = RepeatMode::none;
    bool shuffle = false;
    bool seeking = false;                  // the seek slider is held
    bool end_handled = false;              // the current end was acted upon
};

// Position and rate as last read by the tick, for workers that follow
// playback. Shared by pointer; each value is atomic on its own.
struct PlaybackClock {
    std::atomic<long long> time_ms{0};
    std::atomic<double> rate{1.0};
};
using PlaybackClockPtr = std::shared_ptr<PlaybackClock>;

// Full screen: the idle count that hides the controls, and what to restore.
struct FullScreenState {
    int idle_ticks = 0;
    QPoint last_cursor;
    bool was_playlist_visible = true;
};

}  // namespace rozodid
