// Subtitle files as the playback engine can read them.
//
// The engine takes a subtitle file's text as UTF-8; Shift_JIS, EUC-KR or
// UTF-16 files then show as blank or as mojibake. So the engine gets what our
// own reading cascade (text_decoding.h) reads: the file itself when it is
// UTF-8 already, else a UTF-8 copy in the private temporary folder.
// Paths are UTF-8. Any thread (files only; no engine calls here).
#pragma once

#include <string>
#include <vector>

namespace rozodid {

// True when the bytes are UTF-8 (a byte-order mark is allowed).
bool is_utf8_text(const std::string& bytes);

// The path to hand the engine for `path`: `path` itself when it is UTF-8,
// else the copy "rozodid_utf8_{key}{ext}" in the private temporary folder,
// {key} taken from the path so that loading the same file again rewrites the
// same copy, {ext} the file's own extension (the engine picks its reader by
// it). Throws std::runtime_error when the file cannot be read or the copy
// cannot be written.
std::string engine_readable_subtitle(const std::string& path);

// The subtitle files the engine would pick up beside `video` by itself: those
// with a subtitle extension whose lower-cased stem starts with the video's
// lower-cased stem, the one named exactly like the video first, the others
// in name order.
std::vector<std::string> engine_sibling_subtitles(const std::string& video);

// When one of those needs a UTF-8 copy: all of them as the engine should get
// them (copies where needed), in that order, for the player to show instead
// of its own search. Empty when the engine can read them all as they are, or
// when a file cannot be read or copied (the engine then searches as usual).
std::vector<std::string> sibling_subtitles_for_engine(const std::string& video);

}  // namespace rozodid
