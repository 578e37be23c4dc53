#include "base/config.h"

#include "base/credentials.h"
#include "base/file_io.h"
#include "base/json_limits.h"
#include "base/log.h"

#include <QFile>
#include <QString>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace rozodid {

namespace fs = std::filesystem;

// ---- the map ----

Config::Config(Json object) : map_(object.is_object() ? std::move(object) : Json::object()) {}

Config::Config(const Config& other) : map_(other.snapshot()) {}

Config& Config::operator=(const Config& other) {
    if (this == &other) return *this;
    Json copy = other.snapshot();
    std::lock_guard lock(mutex_);
    map_ = std::move(copy);
    return *this;
}

bool Config::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return map_.contains(key);
}

Json Config::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(key);
    return it == map_.end() ? Json() : *it;
}

void Config::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    map_[key] = std::move(value);  // a known key keeps its place
}

void Config::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    map_.erase(key);
}

Json Config::snapshot() const {
    std::lock_guard lock(mutex_);
    return map_;
}

bool Config::flag(const std::string& key) const {
    const Json v = get(key);
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return true;
}

std::optional<long long> Config::integer(const std::string& key) const {
    const Json v = get(key);
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    return std::nullopt;
}

std::string Config::text(const std::string& key, const std::string& fallback) const {
    const Json v = get(key);
    return v.is_string() ? v.get<std::string>() : fallback;
}

// ---- the file ----

std::string config_to_text(const Json& map) {
    // A text that is not valid UTF-8 must not cost the whole save.
    return map.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

const char* const SECRET_KEYS[] = {keys::CLAUDE_API_KEY, keys::GEMINI_API_KEY};

// Paths are UTF-8 text in this program; fs::path needs to be told so.
fs::path to_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string from_path(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string config_path(const std::string& dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(to_path(dir), ec);
    if (ec) abs = to_path(dir);
    return from_path(abs / "config.json");
}

// Paths whose config.json was damaged when read and has not yet been kept as
// config.json.broken. Only the GUI thread loads and saves, but tests and the
// window may use several folders in one process.
std::mutex g_damaged_mutex;
std::set<std::string> g_damaged;

void mark_damaged(const std::string& path, bool damaged) {
    std::lock_guard lock(g_damaged_mutex);
    if (damaged)
        g_damaged.insert(path);
    else
        g_damaged.erase(path);
}

bool is_marked_damaged(const std::string& path) {
    std::lock_guard lock(g_damaged_mutex);
    return g_damaged.count(path) != 0;
}

// API keys that config.json held when it was read and that have not reached the
// store since, per file: the file keeps them until then, so a run without a
// store does not lose them.
std::map<std::string, std::map<std::string, std::string>> g_file_keys;

void remember_file_key(const std::string& path, const std::string& name, const Json& value) {
    std::lock_guard lock(g_damaged_mutex);
    if (value.is_string() && !value.get_ref<const std::string&>().empty())
        g_file_keys[path][name] = value.get<std::string>();
    else
        g_file_keys[path].erase(name);
}

bool is_file_key(const std::string& path, const std::string& name, const std::string& value) {
    std::lock_guard lock(g_damaged_mutex);
    const auto file = g_file_keys.find(path);
    if (file == g_file_keys.end()) return false;
    const auto it = file->second.find(name);
    return it != file->second.end() && it->second == value;
}

void forget_file_key(const std::string& path, const std::string& name) {
    std::lock_guard lock(g_damaged_mutex);
    if (const auto file = g_file_keys.find(path); file != g_file_keys.end()) file->second.erase(name);
}

// The parser's message without the text it last read: an old file may hold
// an API key there, and its bytes need not be UTF-8. Neither belongs in the log.
std::string parse_error_text(const Json::parse_error& e) {
    std::string text = e.what();
    const auto read = text.find("; last read: ");
    if (read != std::string::npos) {
        const auto expected = text.rfind("; expected ");
        text = text.substr(0, read) + (expected != std::string::npos && expected > read ? text.substr(expected) : "");
    }
    return QString::fromUtf8(text).toStdString();
}

// The file's object, or nothing when it does not exist. Throws when it cannot
// be read or is not a JSON object in UTF-8 without a byte-order mark.
std::optional<Json> read_config_object(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(to_path(path), ec);
    if (st.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) throw std::runtime_error(ec.message());
    if (st.type() == fs::file_type::directory) throw std::runtime_error("Is a directory");

    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) return std::nullopt;
        throw std::runtime_error(file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw std::runtime_error(file.errorString().toStdString());
    // The parser would skip a byte-order mark silently; the file is written without one.
    if (bytes.startsWith("\xEF\xBB\xBF")) throw std::runtime_error("Unexpected UTF-8 BOM at the start of the file");
    // The parser checks UTF-8 inside strings; any other non-ASCII byte is a syntax error.
    if (!json_depth_within(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        throw std::runtime_error("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    Json parsed;
    try {
        parsed = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(parse_error_text(e));
    } catch (const Json::exception& e) {
        // A number out of range; its message would quote the number's text.
        throw std::runtime_error("a number is out of range (JSON error " + std::to_string(e.id) + ")");
    }
    if (!parsed.is_object())
        throw std::runtime_error(std::string("top level is ") + parsed.type_name() + ", not an object");
    return parsed;
}

// Moves the damaged file aside before the first save replaces it. A rename
// needs no read access and never leaves a half-copied file; should the write
// that follows fail, a missing config.json reads as defaults just as the
// damaged one did.
void keep_broken(const std::string& path) {
    const fs::path from = to_path(path);
    const fs::path to = to_path(path + ".broken");
    std::error_code ec;
    if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) return;  // gone meanwhile
    fs::rename(from, to, ec);
    if (ec) throw std::runtime_error("cannot move the damaged file to " + from_path(to) + ": " + ec.message());
}


}  // namespace

Config load_config_file(const std::string& dir, CredentialStore& store) {
    const std::string path = config_path(dir);
    Json map = Json::object();
    try {
        if (auto parsed = read_config_object(path)) map = std::move(*parsed);
        mark_damaged(path, false);
    } catch (const std::exception& e) {
        log_exception(e, "config.json 읽기 실패(손상 가능) — 기본값 사용: %s", path);
        mark_damaged(path, true);
        map = Json::object();
    }
    // The keys are not in the file, so its damage does not cost them.
    for (const char* name : SECRET_KEYS) {
        const auto in_file = map.find(name);
        remember_file_key(path, name, in_file == map.end() ? Json() : *in_file);
        if (auto stored = store.read(name)) map[name] = *stored;
    }
    return Config(std::move(map));
}

bool save_config_file(const std::string& dir, const Config& config, CredentialStore& store,
                      KeySaveReport* report_out) {
    const std::string path = config_path(dir);
    Json map = config.snapshot();
    KeySaveReport report;
    // Keys first: an old key moving out of the file is in the store before the file loses it.
    for (const char* name : SECRET_KEYS) {
        const auto it = map.find(name);
        if (it == map.end()) continue;  // never set: leave the store as it is
        if (it->is_string()) {
            const std::string value = it->get<std::string>();
            const bool ok = value.empty() ? store.remove(name) : store.write(name, value);
            if (!ok) report.stored = false;
            if (!ok && !value.empty() && is_file_key(path, name, value)) {
                report.kept_in_file = true;  // where it already was, as it was
                continue;
            }
            if (!ok) report.memory_only = true;
            // Stored, replaced or removed: the file's old copy has no use left.
            forget_file_key(path, name);
        }
        map.erase(name);
    }
    if (report_out) *report_out = report;
    const bool keys_stored = report.stored;

    try {
        if (is_marked_damaged(path)) {
            keep_broken(path);
            mark_damaged(path, false);
        }
        write_file_whole(QString::fromStdString(path), QByteArray::fromStdString(config_to_text(map)));
    } catch (const std::exception& e) {
        log_exception(e, "config.json 저장 실패: %s", path);
        return false;
    }
    return keys_stored;
}

}  // namespace rozodid
