// rozodid-cli extract: a video's embedded text subtitle (Japanese first), as SRT.
#include "base/json_limits.h"
#include "base/paths.h"
#include "cli/command.h"
#include "subtitles/embedded_subtitles.h"
#include "subtitles/ffmpeg_proc.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_writer.h"
#include "subtitles/text_decoding.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace rozodid::cli {

namespace {

const char* const HELP =
    "usage: rozodid-cli extract VIDEO [OUT.srt]\n"
    "\n"
    "Converts the first Japanese text subtitle stream of VIDEO (else its first\n"
    "text subtitle stream) to SRT with the ffmpeg program, the way the player\n"
    "does, and writes it to OUT.srt, or to standard output without OUT.srt.\n"
    "ffmpeg is the one the player uses: ffmpeg_path in ~/.rozodid/config.json,\n"
    "bin/ffmpeg beside the program, or ffmpeg on PATH.\n";

// The player's configured ffmpeg; a missing or damaged settings file is no error here.
std::string configured_ffmpeg() {
    try {
        const auto text = read_file_bytes(settings_dir() + "/config.json");
        // Too deeply nested a file is treated like a missing one, before the parser sees it.
        if (!json_depth_within(text)) return {};
        // With exceptions turned off, a syntax error gives a discarded value; is_object() is false
        // for it, so damaged JSON ends in the empty result below.
        const auto config = nlohmann::json::parse(text, nullptr, false);
        if (config.is_object() && config.contains("ffmpeg_path") && config["ffmpeg_path"].is_string())
            return config["ffmpeg_path"].get<std::string>();
    } catch (const std::exception&) {
    }
    // An empty string means that no path is configured.
    return {};
}

// Why the video cannot be read, or nothing. Checked before ffmpeg runs: a
// video ffmpeg cannot open would come back as one without text subtitles.
std::optional<std::string> unreadable_reason(const std::string& video) {
    const QFileInfo info(QString::fromStdString(video));
    // QFileInfo only answers yes or no, so fixed error codes supply the system's usual wording.
    if (!info.exists()) return std::string(std::strerror(ENOENT));
    if (info.isDir()) return std::string(std::strerror(EISDIR));
    // Refused before the open below, which on Unix would block on a named pipe until something
    // wrote to it.
    if (!info.isFile()) return std::string("not a regular file");
    QFile file(info.filePath());
    // Actually opens the file instead of judging by permission bits; the QFile closes it again
    // when the function returns.
    if (!file.open(QIODevice::ReadOnly)) return file.errorString().toStdString();
    return std::nullopt;
}

int run_extract(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (args.empty() || args.size() > 2) {
        std::fputs(HELP, stderr);
        return 1;
    }
    const std::string& video = args[0];
    // The video is checked before ffmpeg is looked for, so a mistyped path is reported as such
    // even where ffmpeg is not installed.
    if (const auto reason = unreadable_reason(video)) {
        std::fprintf(stderr, "rozodid-cli extract: cannot read %s: %s\n", video.c_str(), reason->c_str());
        return 1;
    }
    const auto ffmpeg = find_ffmpeg(configured_ffmpeg());
    if (!ffmpeg) {
        std::fprintf(stderr, "rozodid-cli extract: 내장 자막 추출에는 ffmpeg가 필요합니다 (winget install Gyan.FFmpeg)\n");
        return 1;
    }
    // An unset path means failure, with the reason in message; the reason may be unset too, hence
    // the value_or below.
    const auto [path, message] = extract_embedded_subtitle(video, *ffmpeg);
    if (!path) {
        std::fprintf(stderr, "rozodid-cli extract: %s: %s\n", video.c_str(), message.value_or("").c_str());
        return 1;
    }
    Subtitle entries;
    try {
        // The extracted file goes through the same reader as any other subtitle, so what is
        // written later is built from parsed entries and is not a copy of ffmpeg's output.
        entries = parse_subtitle(*path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli extract: cannot read %s: %s\n", path->c_str(), e.what());
        return 1;
    }
    // A stream can exist and still hold no text; stopping here leaves an existing output file
    // untouched.
    if (entries.empty()) {
        std::fprintf(stderr, "rozodid-cli extract: %s: the subtitle stream holds no text\n", video.c_str());
        return 1;
    }
    // Without OUT.srt standard output carries the SRT and nothing else, so it can be piped; errors
    // go to stderr and the entry count is printed only when a file was written.
    if (args.size() == 1) {
        const std::string srt = entries_to_srt(entries);
        // Writes by length, so the text is neither read as a format string nor cut at a zero byte.
        std::fwrite(srt.data(), 1, srt.size(), stdout);
        return 0;
    }
    try {
        save_srt_file(args[1], entries);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli extract: cannot write %s\n", e.what());
        return 1;
    }
    std::printf("%s: %zu entries\n", args[1].c_str(), entries.size());
    return 0;
}

// Registers the command as a side effect of static initialization, so no other code here calls
// run_extract directly.
const bool registered = register_command(
    {"extract", "extract VIDEO [OUT.srt]", "write a video's embedded text subtitle as SRT (Japanese first)", run_extract});

}  // namespace

}  // namespace rozodid::cli
