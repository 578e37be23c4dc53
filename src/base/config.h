// The settings map and config.json.
//
// Config is the map itself: key -> JSON value, in the order keys first entered
// it. Only the GUI thread changes it; worker threads read it. Every access takes
// the one lock, and readers copy what they need.
//
// On disk: ~/.rozodid/config.json, two-space indented, UTF-8 unescaped, unknown
// keys kept in their order. The two API keys never go to the file: they live in
// the credential store (credentials.h) and are members of the map in memory.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace rozodid {

class CredentialStore;

using Json = nlohmann::ordered_json;

class Config {
public:
    Config() = default;
    explicit Config(Json object);
    Config(const Config& other);
    Config& operator=(const Config& other);

    bool contains(const std::string& key) const;
    // The value, or null when absent.
    Json get(const std::string& key) const;
    void set(const std::string& key, Json value);
    void erase(const std::string& key);
    // A copy of the whole map.
    Json snapshot() const;

    // Lenient flag: absent, null, false, 0 and "" are off; anything else is on.
    bool flag(const std::string& key) const;
    // A whole number, or nothing when absent or not one.
    std::optional<long long> integer(const std::string& key) const;
    // A text value, or `fallback` when absent or not text.
    std::string text(const std::string& key, const std::string& fallback = {}) const;

private:
    mutable std::mutex mutex_;
    Json map_ = Json::object();
};

// The text of config.json for `map` (no line break after the closing brace).
std::string config_to_text(const Json& map);

// Reads <dir>/config.json (missing: empty map; damaged: ERROR record, empty map)
// and takes the API keys from `store` (an old key still in the file is used and
// moves to the store at the next save).
Config load_config_file(const std::string& dir, CredentialStore& store);

// What became of the API keys at a save.
struct KeySaveReport {
    bool stored = true;         // every key reached the store
    bool kept_in_file = false;  // a key the file held at load stays there: the store did not take it
    bool memory_only = false;   // a key set in this run lives in memory only: the store did not take it
};

// Writes <dir>/config.json in one step (temporary file, then rename) without the
// API keys, which go to `store`. A key that the file held when it was read stays
// in the file, unchanged, until the store accepts it; a key set since then never
// goes to the file. A damaged file found at load time is first kept as
// config.json.broken. Failures: ERROR record "config.json 저장 실패: %s".
// Returns false when the file or a key could not be stored.
bool save_config_file(const std::string& dir, const Config& config, CredentialStore& store,
                      KeySaveReport* report = nullptr);

// Names of the settings and the defaults their readers use.
namespace keys {
inline constexpr const char* LIVE_TRANSLATE = "live_translate";
inline constexpr const char* USE_CLAUDE = "use_claude";
inline constexpr const char* CLAUDE_API_KEY = "claude_api_key";
inline constexpr const char* CLAUDE_MODEL = "claude_model";
inline constexpr const char* USE_GEMINI = "use_gemini";
inline constexpr const char* GEMINI_API_KEY = "gemini_api_key";
inline constexpr const char* GEMINI_MODEL = "gemini_model";
inline constexpr const char* SUB_SIZE = "sub_size";
inline constexpr const char* SUB_COLOR = "sub_color";
inline constexpr const char* WHISPER_MODEL = "whisper_model";
inline constexpr const char* WHISPER_LANGUAGE = "whisper_language";
inline constexpr const char* FFMPEG_PATH = "ffmpeg_path";
// Remembered between runs (app/session_rules.h).
inline constexpr const char* RESUME_POSITIONS = "resume_positions";
inline constexpr const char* VOLUME = "volume";
inline constexpr const char* MUTED = "muted";
inline constexpr const char* RATE = "rate";
inline constexpr const char* REPEAT = "repeat";
inline constexpr const char* SHUFFLE = "shuffle";
inline constexpr const char* WINDOW_GEOMETRY = "window_geometry";
inline constexpr const char* WINDOW_MAXIMIZED = "window_maximized";
inline constexpr const char* PLAYLIST_WIDTH = "playlist_width";
inline constexpr const char* PLAYLIST_VISIBLE = "playlist_visible";
inline constexpr const char* PLAYLIST_DETACHED = "playlist_detached";
inline constexpr const char* LAST_PLAYLIST = "last_playlist";
}  // namespace keys

inline constexpr const char* DEFAULT_CLAUDE_MODEL = "claude-sonnet-5-5";
inline constexpr const char* DEFAULT_GEMINI_MODEL = "gemini-2.5-flash";
inline constexpr const char* DEFAULT_WHISPER_MODEL = "small";
inline constexpr const char* DEFAULT_WHISPER_LANGUAGE = "ja";
inline constexpr long long DEFAULT_SUB_SIZE = 0;           // automatic
inline constexpr long long DEFAULT_SUB_COLOR = 16777215;   // white

}  // namespace rozodid
