// The decisions of live subtitles, as plain functions over plain values:
// which lines the look-ahead translator asks for next, what a batch's answer
// puts into the cache, when the shown subtitle is reloaded, and when a
// finished translation counts as Korean. No state, no clock, any thread.
#pragma once

#include "base/translate_fn.h"
#include "subtitles/subtitle_entry.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rozodid {

inline constexpr long long LIVE_LOOKAHEAD_MS = 25000;
inline constexpr int LIVE_BATCH = 40;
inline constexpr int LIVE_MAX_FAILS = 3;        // attempts before a line keeps its source text
inline constexpr int LIVE_FIRST_LOAD = 10;      // cached lines before anything is shown
inline constexpr int LIVE_GROWTH = 30;          // more lines before the next reload
inline constexpr double LIVE_RELOAD_GAP_S = 12.0;
inline constexpr int LIVE_SAVE_PERCENT = 95;    // share of Korean lines for a save beside the video

// A line is wanted at position t when it has not ended and starts within the look-ahead.
bool in_live_window(const SubtitleEntry& e, long long t, long long lookahead_ms);

// The next batch: lines of the window at t (when t is known and not negative)
// that are not cached, in index order; when there are none, the first uncached
// lines wherever they lie. At most `batch` indices. `cached[i]` tells line i.
std::vector<int> live_window_pass(const Subtitle& entries, const std::vector<bool>& cached,
                                  std::optional<long long> t, long long lookahead_ms, int batch);
std::vector<int> live_fallback_pass(const std::vector<bool>& cached, int batch);
std::vector<int> live_next_batch(const Subtitle& entries, const std::vector<bool>& cached,
                                 std::optional<long long> t, long long lookahead_ms = LIVE_LOOKAHEAD_MS,
                                 int batch = LIVE_BATCH);

// What one line's answer puts into the cache: the answer when it is not blank;
// else the failure count goes up, and at LIVE_MAX_FAILS the line's source text.
std::optional<std::string> live_settle_line(const std::optional<std::string>& answer, const std::string& source,
                                            int& fails);

// The k-th answer of a result, or nothing when the result is missing or short.
std::optional<std::string> live_answer_at(const std::optional<TranslationResult>& result, std::size_t k);

enum class LiveReload { none, first, growth, complete };

struct LiveReloadState {
    int loaded_at = 0;         // cached lines at the last reload
    double last_reload = 0.0;  // monotonic seconds
    bool full_loaded = false;  // the complete translation is on the player
    bool last_write_failed = false;  // the last attempt could write no file at all
};

// Whether this tick reloads, for n lines of which c are cached. A complete
// translation whose last attempt wrote nothing waits the reload gap before
// trying again, so a full disk is not hit four times a second.
LiveReload live_reload_decision(int n, int c, const LiveReloadState& state, double now);

// The finished subtitle counts as Korean when at least LIVE_SAVE_PERCENT of
// its lines hold Hangul (a network failure midway leaves the rest in Japanese).
bool mostly_hangul(const std::vector<std::string>& lines);

// The shown text of every line: its cached value when not empty, else its source.
std::vector<std::string> live_shown_texts(const Subtitle& entries, const std::map<int, std::string>& cache);

}  // namespace rozodid
