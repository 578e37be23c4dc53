/*
 * Turns lists of paths into M3U or JSON bytes and back. Writing and reading choose the format with
 * the same test on the file name, so a list saved under one name is read back by the matching
 * parser. Both parsers drop a leading byte-order mark, then check the UTF-8, and only then look at
 * the content. Failures to open, read or parse a file come out as PlaylistFileError, and a runtime
 * error from the write is turned into one.
 */
#include "playlist/playlist_file.h"

#include "base/file_io.h"
#include "base/json_limits.h"
#include "base/text_util.h"

#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace rozodid {

namespace {

#ifdef _WIN32
constexpr std::string_view LINE_BREAK = "\r\n";
#else
constexpr std::string_view LINE_BREAK = "\n";
#endif

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The returned view points into `data`, so the byte array has to outlive it.
std::string_view without_bom(const QByteArray& data) {
    std::string_view s(data.constData(), static_cast<std::size_t>(data.size()));
    if (s.substr(0, UTF8_BOM.size()) == UTF8_BOM) s.remove_prefix(UTF8_BOM.size());
    return s;
}

void require_utf8(std::string_view s) {
    if (!is_valid_utf8(s)) throw PlaylistFileError("UTF-8 텍스트가 아닙니다");
}

}  // namespace

bool is_json_playlist_name(const QString& path) { return path.toLower().endsWith(QLatin1String(".json")); }

QByteArray m3u_bytes(const QStringList& paths) {
    std::string out = "#EXTM3U";
    out += LINE_BREAK;
    for (const QString& p : paths) {
        out += p.toStdString();
        out += LINE_BREAK;
    }
    return QByteArray::fromStdString(out);
}

QByteArray json_playlist_bytes(const QStringList& paths) {
    std::string out = "[";
    out += LINE_BREAK;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        out += "  ";
        // dump() adds the quotes and escapes what JSON needs escaped: C:\a.mkv is written as
        // "C:\\a.mkv".
        out += nlohmann::json(paths[i].toStdString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (i + 1 < paths.size()) out += ",";
        out += LINE_BREAK;
    }
    out += "]";
    return QByteArray::fromStdString(out);
}

QStringList parse_m3u(const QByteArray& data) {
    const std::string_view text = without_bom(data);
    require_utf8(text);
    QStringList out;
    std::size_t start = 0;
    // With no break left, `end` is the text's size and `start` becomes one more, which ends the
    // loop. "a\r\nb" splits into "a", "" and "b"; the empty piece between CR and LF is dropped
    // below.
    while (start <= text.size()) {
        // CR LF, LF and a lone CR all end a line, as text mode reads them.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        // The line is trimmed first, so an indented "#" line counts as a directive too.
        if (!line.empty() && line[0] != '#') out.append(QString::fromStdString(line));
        start = end + 1;
    }
    return out;
}

QStringList parse_json_playlist(const QByteArray& data) {
    const std::string_view text = without_bom(data);
    require_utf8(text);
    // Checked before parsing, so input nested too deeply never reaches the parser.
    if (!json_depth_within(text))
        throw PlaylistFileError("올바른 JSON이 아닙니다: nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                                " levels");
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // syntax, and numbers such as 1e400
        throw PlaylistFileError(std::string("올바른 JSON이 아닙니다: ") + e.what());
    }
    const char* expected = "JSON 재생목록은 경로 문자열의 배열이어야 합니다";
    if (!value.is_array()) throw PlaylistFileError(std::string(expected) + " (최상위 값: " + value.type_name() + ")");
    QStringList out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // One entry of another type fails the whole file. The message counts from 1, so index 0 is
        // reported as entry 1.
        if (!value[i].is_string())
            throw PlaylistFileError(std::string(expected) + " (" + std::to_string(i + 1) +
                                    "번째 항목: " + value[i].type_name() + ")");
        out.append(QString::fromStdString(value[i].get<std::string>()));
    }
    return out;
}

void write_playlist_file(const QString& path, const QStringList& paths) {
    const QByteArray bytes = is_json_playlist_name(path) ? json_playlist_bytes(paths) : m3u_bytes(paths);
    try {
        write_file_whole(path, bytes);  // line breaks are already the platform's
    } catch (const std::runtime_error& e) {
        throw PlaylistFileError(e.what());
    }
}

QStringList read_playlist_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlaylistFileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    const QByteArray data = file.readAll();
    // readAll returns what it has even when reading fails partway; only the error state tells a
    // cut-off read from a short file.
    if (file.error() != QFileDevice::NoError)
        throw PlaylistFileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    return is_json_playlist_name(path) ? parse_json_playlist(data) : parse_m3u(data);
}

QStringList existing_entries(const QStringList& entries) {
    QStringList out;
    for (const QString& e : entries)
        if (QFileInfo::exists(e)) out.append(e);
    return out;
}

}  // namespace rozodid
