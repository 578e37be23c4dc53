// Limits on the JSON texts this program reads from outside (settings,
// playlists, web service replies).
#pragma once

#include <string_view>

namespace rozodid {

// Deeper texts are refused before they are parsed: copying, printing and
// comparing a parsed value recurse once per level, so a hostile file could
// exhaust the stack long after the parser accepted it.
inline constexpr int MAX_JSON_DEPTH = 100;

// True when no array or object in `text` opens more than `limit` levels deep.
// Brackets inside strings do not count; the text need not be valid JSON.
// Linear, any thread.
bool json_depth_within(std::string_view text, int limit = MAX_JSON_DEPTH);

}  // namespace rozodid
