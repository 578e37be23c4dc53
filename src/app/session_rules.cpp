/*
 * Holds the list of resume positions and converts it and the session settings between JSON and
 * plain values. The list runs from oldest to newest, and both ways of adding to it drop an earlier
 * entry for the same path and trim from the front. Reading a session starts from the defaults and
 * overwrites a field only once its value has passed the checks, so one bad value leaves the others
 * untouched. Problems are collected as text for the caller, who may pass null to ignore them.
 */
#include "app/session_rules.h"

#include <algorithm>
#include <cmath>

namespace rozodid {

// A linear search is enough: the list is capped, and a path occurs in it at most once.
std::optional<long long> ResumeStore::position(const QString& path) const {
    for (const auto& [p, ms] : entries_)
        if (p == path) return ms;
    return std::nullopt;
}

void ResumeStore::forget(const QString& path) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == path; }),
                   entries_.end());
}

void ResumeStore::remember(const QString& path, long long time_ms, long long length_ms) {
    // Dropping the old entry before the checks matters twice: a video now near its end loses its
    // earlier position, and one that is kept again moves to the back, away from trimming.
    forget(path);
    if (time_ms < RESUME_MARGIN_MS) return;
    // Both bounds are inclusive: with a length of 60000, times from 10000 to 50000 are kept. A
    // known length under 20000 leaves no time that passes both checks.
    if (length_ms > 0 && time_ms > length_ms - RESUME_MARGIN_MS) return;
    entries_.emplace_back(path, time_ms);
    while (entries_.size() > RESUME_MAX_VIDEOS) entries_.pop_front();
}

Json ResumeStore::to_json() const {
    Json out = Json::array();
    for (const auto& [path, ms] : entries_) out.push_back({{"path", path.toStdString()}, {"ms", ms}});
    return out;
}

ResumeStore ResumeStore::from_json(const Json& value, std::vector<std::string>* problems) {
    ResumeStore store;
    // Null stands for a key that was never saved, so it gives an empty store without a problem.
    if (value.is_null()) return store;
    if (!value.is_array()) {
        if (problems) problems->push_back(std::string(keys::RESUME_POSITIONS) + ": 목록이 아님");
        return store;
    }
    std::size_t skipped = 0;
    for (const Json& e : value) {
        // The order counts: contains() guards each [] because a const object can't supply a
        // missing key, and the type tests guard each get().
        if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("ms") ||
            !e["ms"].is_number_integer() || e["ms"].get<long long>() < 0) {
            ++skipped;
            continue;
        }
        const QString path = QString::fromStdString(e["path"].get<std::string>());
        // If a path is listed twice, the later entry wins and takes the later place.
        store.forget(path);
        store.entries_.emplace_back(path, e["ms"].get<long long>());
    }
    while (store.entries_.size() > RESUME_MAX_VIDEOS) store.entries_.pop_front();
    // Skipped entries are reported as one text with their count, not one text each.
    if (skipped && problems)
        problems->push_back(std::string(keys::RESUME_POSITIONS) + ": 읽을 수 없는 항목 " + std::to_string(skipped) + "개");
    return store;
}

const char* repeat_key(RepeatMode mode) {
    switch (mode) {
    case RepeatMode::all: return "all";
    case RepeatMode::one: return "one";
    case RepeatMode::none: break;
    }
    // Also reached by a value outside the enumerators, so the saved text is one that
    // repeat_from_key accepts.
    return "none";
}

// Matching is exact and case-sensitive. Unknown text gives nullopt rather than none, so the caller
// can tell a damaged value from a chosen one.
std::optional<RepeatMode> repeat_from_key(const std::string& text) {
    if (text == "none") return RepeatMode::none;
    if (text == "all") return RepeatMode::all;
    if (text == "one") return RepeatMode::one;
    return std::nullopt;
}

namespace {

// Reads one key with `read`; an absent key keeps the default silently.
template <typename Read>
void read_key(const Config& config, const char* key, std::vector<std::string>* problems, Read read) {
    if (!config.contains(key)) return;
    // `read` returns false for a value it can't use. It is called before `problems` is tested, so
    // fields are filled in even when nobody collects problems.
    if (!read(config.get(key)) && problems) problems->push_back(std::string(key) + ": 읽을 수 없는 값 " + config.get(key).dump());
}

}  // namespace

RememberedSession read_session(const Config& config, std::vector<std::string>* problems) {
    RememberedSession s;
    read_key(config, keys::VOLUME, problems, [&](const Json& v) {
        // The range is checked as long long before narrowing: 4294967386 would otherwise wrap to a
        // plausible 90 as an int.
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 150) return false;
        s.volume = v.get<int>();
        return true;
    });
    // Makes a reader bound to one field. The field is held by reference into `s`, which outlives
    // every read_key call here.
    auto boolean = [&](bool& field) {
        return [&field](const Json& v) {
            if (!v.is_boolean()) return false;
            field = v.get<bool>();
            return true;
        };
    };
    read_key(config, keys::MUTED, problems, boolean(s.muted));
    read_key(config, keys::RATE, problems, [&](const Json& v) {
        if (!v.is_number()) return false;
        const double r = v.get<double>();
        // Compares with a small tolerance but stores the table's own value, so later exact
        // comparisons such as `rate != 1.0` hold. A rate between the entries, such as 1.1, is
        // refused rather than rounded.
        const auto* hit = std::find_if(std::begin(SPEED_RATES), std::end(SPEED_RATES),
                                       [&](double x) { return std::abs(x - r) < 1e-9; });
        if (hit == std::end(SPEED_RATES)) return false;
        s.rate = *hit;
        return true;
    });
    read_key(config, keys::REPEAT, problems, [&](const Json& v) {
        const auto mode = v.is_string() ? repeat_from_key(v.get<std::string>()) : std::nullopt;
        if (!mode) return false;
        s.repeat = *mode;
        return true;
    });
    read_key(config, keys::SHUFFLE, problems, boolean(s.shuffle));
    read_key(config, keys::WINDOW_GEOMETRY, problems, [&](const Json& v) {
        if (!v.is_string()) return false;
        if (v.get<std::string>().empty()) return true;  // never saved from a shown window
        const QByteArray bytes = QByteArray::fromStdString(v.get<std::string>());
        // Decoding serves only as a check; the field keeps the base64 text, which is decoded again
        // when the geometry is restored.
        const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty()) return false;
        s.window_geometry = QString::fromLatin1(bytes);
        return true;
    });
    read_key(config, keys::WINDOW_MAXIMIZED, problems, boolean(s.window_maximized));
    read_key(config, keys::PLAYLIST_WIDTH, problems, [&](const Json& v) {
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 10000) return false;
        s.playlist_width = v.get<int>();
        return true;
    });
    read_key(config, keys::PLAYLIST_VISIBLE, problems, boolean(s.playlist_visible));
    read_key(config, keys::PLAYLIST_DETACHED, problems, boolean(s.playlist_detached));
    read_key(config, keys::LAST_PLAYLIST, problems, [&](const Json& v) {
        if (!v.is_array()) return false;
        // Paths gather in a local list first, so one bad element rejects the whole value:
        // ["a.mkv", 5] leaves the playlist empty instead of half filled.
        QStringList paths;
        for (const Json& p : v) {
            if (!p.is_string()) return false;
            paths << QString::fromStdString(p.get<std::string>());
        }
        s.last_playlist = paths;
        return true;
    });
    return s;
}

// Sets the keys even for default values. The resume positions are not among them; they are stored
// separately from ResumeStore::to_json.
void write_session(const RememberedSession& s, Config& config) {
    config.set(keys::VOLUME, s.volume);
    config.set(keys::MUTED, s.muted);
    config.set(keys::RATE, s.rate);
    config.set(keys::REPEAT, repeat_key(s.repeat));
    config.set(keys::SHUFFLE, s.shuffle);
    config.set(keys::WINDOW_GEOMETRY, s.window_geometry.toStdString());
    config.set(keys::WINDOW_MAXIMIZED, s.window_maximized);
    config.set(keys::PLAYLIST_WIDTH, s.playlist_width);
    config.set(keys::PLAYLIST_VISIBLE, s.playlist_visible);
    config.set(keys::PLAYLIST_DETACHED, s.playlist_detached);
    Json paths = Json::array();
    for (const QString& p : s.last_playlist) paths.push_back(p.toStdString());
    config.set(keys::LAST_PLAYLIST, paths);
}

}  // namespace rozodid
