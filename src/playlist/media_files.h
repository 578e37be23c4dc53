// Which files the playlist takes, and how folders are walked for them.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace rozodid {

// Lower case, with the dot, in their fixed order.
inline constexpr std::array<const char*, 20> VIDEO_EXTS = {
    ".avi", ".mpg", ".mpeg", ".mp4", ".m4v", ".mkv", ".mov", ".wmv", ".flv", ".webm",
    ".ts",  ".m2ts", ".vob", ".3gp", ".ogv", ".mts", ".divx", ".rmvb", ".asf", ".f4v"};
inline constexpr std::array<const char*, 8> AUDIO_EXTS = {".mp3", ".flac", ".aac", ".wav",
                                                          ".ogg", ".m4a", ".wma", ".opus"};
// The video extensions followed by the audio ones.
const std::array<const char*, 28>& media_exts();

// True when the lower-cased name ends with one of the media extensions.
bool has_media_ext(const QString& name);
bool has_audio_ext(const QString& name);

// "*.avi *.mpg ... *.opus": every media extension as a dialog pattern.
QString media_patterns();

// `dir` joined with `name` by one separator.
QString join_path(const QString& dir, const QString& name);

// The media files of a folder tree: the folder's own files first, sorted by
// code point (case-sensitive), then each subfolder in listing order, depth
// first. Links to folders are not followed; unreadable folders are skipped.
QStringList walk_media_folder(const QString& folder);

// Expands `paths` as the playlist adds them: folders are walked, media files
// are kept as given, everything else (missing paths, other files) is dropped.
QStringList collect_media(const QStringList& paths);

}  // namespace rozodid
