/*
 * Finds subtitle files beside a video by comparing names. Each search splits the video path into
 * folder and stem, lists the folder once at most and compares lower-cased names, then joins the
 * folder to the name as listed, so results keep their real case. The two searches split the
 * candidates by the ".ko.srt" ending: one skips such files, the other accepts nothing else.
 */
#include "subtitles/subtitle_search.h"

#include "subtitles/subtitle_reader.h"

#include <QString>
#include <filesystem>
#include <vector>

namespace rozodid {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* SEPARATORS = "/\\";
constexpr char JOIN_SEPARATOR = '\\';
#else
constexpr const char* SEPARATORS = "/";
constexpr char JOIN_SEPARATOR = '/';
#endif

// Going through u8string makes the path read the bytes as UTF-8 on every platform; a plain
// std::string would be taken in the native narrow encoding, which on Windows need not be UTF-8.
fs::path fs_path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// QString lowers letters beyond ASCII as well, which film names often need.
std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty folder gives the bare name, so a video given without a folder gets a result of the same
// form.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (std::string_view(SEPARATORS).find(folder.back()) != std::string_view::npos) return folder + name;
    return folder + JOIN_SEPARATOR + name;
}

// Names in the folder as the listing yields them; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(fs_path(folder.empty() ? std::string(".") : folder), ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::u8string n = it->path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops. This
    // check keeps a half-read listing from passing as complete.
    if (ec) return std::nullopt;
    return names;
}

// Lower case, since it is compared with lowered names. find_saved_korean cuts its 7 characters off
// by number, so the two must change together.
const char* KO_SRT = ".ko.srt";

}  // namespace

std::string path_folder(const std::string& path) {
    const std::size_t at = path.find_last_of(SEPARATORS);
    if (at == std::string::npos) return std::string();
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);  // the root keeps its separator
}

std::string path_name(const std::string& path) {
    const std::size_t at = path.find_last_of(SEPARATORS);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string name_stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A name whose only dots lead it, such as ".hidden", is its own stem, while "a.b.mkv" gives
    // "a.b".
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return name;
    return name.substr(0, dot);
}

std::string saved_korean_path(const std::string& video) {
    const std::string name = path_name(video);
    const std::string stem = name_stem(name);
    // Cuts only the extension off the original string, leaving folder and separators as written:
    // "/v/Film.mkv" has 11 characters, name 8 and stem 4, so the first 7 are kept and the result
    // is "/v/Film.ko.srt".
    return video.substr(0, video.size() - name.size() + stem.size()) + KO_SRT;
}

std::optional<std::string> find_sibling_subtitle(const std::string& video) {
    if (video.empty()) return std::nullopt;
    const std::string folder = path_folder(video);
    const auto names = list_names(folder);
    if (!names) return std::nullopt;
    const std::string base = lower(name_stem(path_name(video)));
    std::optional<std::string> loose;
    for (const std::string& name : *names) {
        const std::string low = lower(name);
        bool subtitle = false;
        for (const char* ext : SUB_EXTS) subtitle = subtitle || ends_with(low, ext);
        if (!subtitle || ends_with(low, KO_SRT)) continue;
        const std::string stem = name_stem(low);
        // An exact stem returns at once, even after a looser match. For film.mkv, "film.en.srt" is
        // remembered as loose but gives way to a "film.srt" listed later.
        if (stem == base) return join(folder, name);
        if (!loose && stem.starts_with(base)) loose = join(folder, name);
    }
    return loose;
}

std::optional<std::string> find_saved_korean(const std::string& video) {
    if (video.empty()) return std::nullopt;
    const std::string conventional = saved_korean_path(video);
    std::error_code ec;
    // An error from this test counts as not found, and the search goes on to the listing.
    if (fs::exists(fs_path(conventional), ec)) return conventional;
    const std::string folder = path_folder(video);
    const auto names = list_names(folder);
    if (!names) return std::nullopt;
    const std::string base = lower(name_stem(path_name(video)));
    for (const std::string& name : *names) {
        const std::string low = lower(name);
        if (ends_with(low, KO_SRT) && low.substr(0, low.size() - 7).starts_with(base)) return join(folder, name);
    }
    return std::nullopt;
}

}  // namespace rozodid
