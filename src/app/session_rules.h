// What the player remembers between runs, as plain values read from and
// written to the settings map: where each video was left, and the volume,
// mute, speed, repeat, shuffle, window and playlist as the user left them.
//
// Each is a settings key of its own (base/config.h). A value that is absent
// takes its default; one that is damaged or edited into something unreadable
// takes its default too and is named in `problems`, so the caller can log it;
// the other values are read as usual.
#pragma once

#include "app/transport_rules.h"
#include "base/config.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rozodid {

// Positions near either end are not worth resuming.
inline constexpr long long RESUME_MARGIN_MS = 10000;
// Videos remembered at most; the oldest go first.
inline constexpr std::size_t RESUME_MAX_VIDEOS = 500;

// Where each video was left, by absolute path, the most recent last.
class ResumeStore {
public:
    // The position to start `path` at, if one is kept.
    std::optional<long long> position(const QString& path) const;
    // Keeps `time_ms` for `path` (as most recent), or forgets the path when
    // the time is within the first or the last RESUME_MARGIN_MS of `length_ms`
    // (length <= 0: unknown, only the start counts).
    void remember(const QString& path, long long time_ms, long long length_ms);
    void forget(const QString& path);
    std::size_t size() const { return entries_.size(); }

    // Settings form: [{"path": ..., "ms": ...}, ...], oldest first.
    Json to_json() const;
    // Reads that form; entries that do not read are skipped and reported.
    static ResumeStore from_json(const Json& value, std::vector<std::string>* problems);

private:
    std::deque<std::pair<QString, long long>> entries_;
};

// The transport, window and playlist as the user left them.
struct RememberedSession {
    int volume = 90;         // 0..150
    bool muted = false;
    double rate = 1.0;       // one of the speed menu's rates
    RepeatMode repeat = RepeatMode::none;
    bool shuffle = false;
    QString window_geometry; // QWidget::saveGeometry(), base64; empty: the default size
    bool window_maximized = false;
    int playlist_width = 320;  // the docked panel's width in the splitter
    bool playlist_visible = true;
    bool playlist_detached = false;
    QStringList last_playlist;  // the rows' paths, in order

    bool operator==(const RememberedSession&) const = default;
};

// The rates of the speed menu.
inline constexpr double SPEED_RATES[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};

// Reads every key; `problems` gets one "key: why" text per unreadable value.
RememberedSession read_session(const Config& config, std::vector<std::string>* problems);
// Sets every key.
void write_session(const RememberedSession& session, Config& config);

// The settings text of a repeat mode ("none", "all", "one") and back.
const char* repeat_key(RepeatMode mode);
std::optional<RepeatMode> repeat_from_key(const std::string& text);

}  // namespace rozodid
