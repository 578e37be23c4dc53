/*
 * Lists the subtitles lying beside a video and supplies UTF-8 copies of those in other encodings.
 * sibling_subtitles_for_engine takes the list from engine_sibling_subtitles and passes each path
 * through engine_readable_subtitle, which returns either the same path or that of a copy. That
 * difference is the only sign that a copy was made, so an unchanged file must come back with its
 * path untouched.
 */
#include "subtitles/engine_subtitles.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_search.h"
#include "subtitles/text_decoding.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace rozodid {

namespace fs = std::filesystem;

namespace {

std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

std::string extension_of(const std::string& name) {
    const std::string stem = name_stem(name);
    return stem.size() < name.size() ? name.substr(stem.size()) : std::string();
}

}  // namespace

bool is_utf8_text(const std::string& bytes) {
    std::string out;
    return decode_strict(bytes, "UTF-8", out);
}

std::string engine_readable_subtitle(const std::string& path) {
    const std::string bytes = read_file_bytes(path);
    if (is_utf8_text(bytes)) return path;
    // 16 hex digits are the first 8 bytes of the hash. It covers the path, not the content, so
    // files of the same name in different folders get separate copies.
    const QByteArray key =
        QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha256).toHex().left(16);
    const std::string copy = QDir(QString::fromStdString(private_temp_dir()))
                                 .filePath(QStringLiteral("rozodid_utf8_%1%2")
                                               .arg(QString::fromLatin1(key),
                                                    QString::fromStdString(lower(extension_of(path_name(path))))))
                                 .toStdString();
    write_file_whole(QString::fromStdString(copy), QByteArray::fromStdString(decode_any_encoding(bytes)));
    return copy;
}

std::vector<std::string> engine_sibling_subtitles(const std::string& video) {
    const std::string folder = path_folder(video);
    const std::string stem = lower(name_stem(path_name(video)));
    std::vector<std::string> exact, others;
    std::error_code ec;
    const std::string listed = folder.empty() ? std::string(".") : folder;
    fs::directory_iterator it(fs::path(std::u8string(listed.begin(), listed.end())), ec);
    // A folder that cannot be opened, or a step that fails, ends the loop without throwing; what
    // was found so far is still returned.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::u8string n = it->path().filename().u8string();
        const std::string name(n.begin(), n.end());
        const std::string low = lower(name);
        const std::string ext = extension_of(low);
        if (std::find(SUB_EXTS.begin(), SUB_EXTS.end(), ext) == SUB_EXTS.end()) continue;
        // This is a plain prefix test: for "movie.mkv" it lets through "movie.srt" and
        // "movie.ko.srt", but also "movie2.srt".
        if (low.compare(0, stem.size(), stem) != 0) continue;
        const std::string full =
            folder.empty() ? name : (folder.back() == '/' || folder.back() == '\\' ? folder : folder + "/") + name;
        (name_stem(low) == stem ? exact : others).push_back(full);
    }
    // Only the others are sorted; exact matches, such as "movie.srt" and "movie.smi", keep the
    // order the folder gave.
    std::sort(others.begin(), others.end());
    exact.insert(exact.end(), others.begin(), others.end());
    return exact;
}

std::vector<std::string> sibling_subtitles_for_engine(const std::string& video) {
    const std::vector<std::string> found = engine_sibling_subtitles(video);
    std::vector<std::string> out;
    bool copied = false;
    try {
        for (const std::string& sub : found) {
            out.push_back(engine_readable_subtitle(sub));
            copied = copied || out.back() != sub;
        }
    } catch (const std::exception& e) {
        log_exception(e, "자막 UTF-8 사본 실패");
        // One failure discards the whole list, including paths already prepared.
        return {};
    }
    return copied ? out : std::vector<std::string>{};
}

}  // namespace rozodid
