/*
 * Hands a subtitle file to the engine through the calls in SubtitleEngineCalls, as a plain path or
 * as a file URI. load_subtitle_replacing tries the path first and the URI second, and reports
 * whether one was accepted; load_subtitle_adding prefers the URI and reports nothing. Both get the
 * URI from file_uri, which applies the running platform's path rules.
 */
#include "subtitles/subtitle_loading.h"

#include "base/log.h"

#include <stdexcept>

namespace rozodid {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encoded(const std::string& path) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3);
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. A space becomes "%20",
    // and "%" becomes "%25", so the path must not be encoded already.
    for (unsigned char c : path) {
        if (unreserved(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> file_uri_for(const std::string& path, bool windows) {
    if (!windows) {
        if (path.empty() || path[0] != '/') return std::nullopt;
        return "file://" + percent_encoded(path);
    }
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && p[2] == '/')
        return "file:///" + p.substr(0, 2) + percent_encoded(p.substr(2));
    if (p.size() > 2 && p[0] == '/' && p[1] == '/' && p[2] != '/') {
        const std::size_t slash = p.find('/', 2);
        if (slash == std::string::npos || slash == 2) return std::nullopt;
        return "file://" + percent_encoded(p.substr(2, slash - 2)) + percent_encoded(p.substr(slash));
    }
    return std::nullopt;
}

std::optional<std::string> file_uri(const std::string& path) {
#ifdef _WIN32
    return file_uri_for(path, true);
#else
    return file_uri_for(path, false);
#endif
}

bool load_subtitle_replacing(const SubtitleEngineCalls& engine, const std::string& path) {
    try {
        // A false result and an exception both lead on to add_slave.
        if (engine.set_subtitle_file(path)) return true;
    } catch (const std::exception& e) {
        log_exception(e, "video_set_subtitle_file 실패");
    }
    try {
        const auto uri = file_uri(path);
        if (!uri) throw std::invalid_argument("파일 URI를 만들 수 없는 경로: " + path);
        if (!engine.add_slave) throw std::runtime_error("엔진에 add_slave 없음");
        engine.add_slave(*uri);
        return true;
    } catch (const std::exception& e) {
        log_exception(e, "add_slave 실패");
        return false;
    }
}

void load_subtitle_adding(const SubtitleEngineCalls& engine, const std::string& path) {
    try {
        if (engine.add_slave)
            engine.add_slave(file_uri(path).value_or(path));
        else
            engine.set_subtitle_file(path);
    } catch (const std::exception&) {
        // Handing over is best effort here; the track request below still runs.
    }
    try {
        engine.set_spu(1);
    } catch (const std::exception&) {
    }
}

}  // namespace rozodid
