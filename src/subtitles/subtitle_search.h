// Finding a video's subtitles in its folder.
//
// Naming convention of saved Korean subtitles: for folder/base.ext it is
// folder/base.ko.srt (the video's path with its last extension replaced by
// ".ko.srt"; base keeps its case). The sibling search never takes a
// "*.ko.srt" file as the source to translate.
//
// Both searches only list the folder and test for existence: they open no
// file, show and log nothing, and give nothing on any file-system error.
// Names are compared lower-cased; the listing order is the directory's own.
// Paths are UTF-8.
#pragma once

#include <optional>
#include <string>

namespace rozodid {

// folder/base.ko.srt for folder/base.ext.
std::string saved_korean_path(const std::string& video);

// A subtitle (SUB_EXTS, not "*.ko.srt") beside the video: the first whose stem
// equals the video's lower-cased stem, else the first whose stem starts with it.
std::optional<std::string> find_sibling_subtitle(const std::string& video);

// The convention's path when anything exists there; else the first listed
// "*.ko.srt" whose name without ".ko.srt" starts with the video's stem.
std::optional<std::string> find_saved_korean(const std::string& video);

// Path pieces used above: everything before the last separator, the name
// after it, and a name without its last extension (a leading dot starts none).
std::string path_folder(const std::string& path);
std::string path_name(const std::string& path);
std::string name_stem(const std::string& name);

}  // namespace rozodid
