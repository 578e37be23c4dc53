/*
 * Builds the whole SRT text in memory and then hands it to the file writer in one call, so an
 * error while formatting leaves the target untouched.
 */
#include "subtitles/subtitle_writer.h"

#include "base/file_io.h"
#include "subtitles/subtitle_times.h"

#include <stdexcept>

namespace rozodid {

std::string entries_to_srt(const Subtitle& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SubtitleEntry& e = entries[i];
        // Put before an entry, not after it, so the last one leaves no blank line behind.
        if (i) out += '\n';
        out += std::to_string(i + 1);
        out += '\n';
        out += _ms_to_srt_time(e.start);
        out += " --> ";
        out += _ms_to_srt_time(e.end);
        out += '\n';
        out += e.text;
        out += '\n';
    }
    return out;
}

void save_srt_file(const std::string& path, const Subtitle& entries) {
    // Text mode turns LF into CR LF on Windows only.
    write_file_whole(QString::fromStdString(path), QByteArray::fromStdString(entries_to_srt(entries)), true);
}

}  // namespace rozodid
