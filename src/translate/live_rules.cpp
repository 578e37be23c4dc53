/*
 * Decides what is translated next and when the result is shown. A batch is taken from the lines
 * around the playback position and, when none is waiting there, from the start of the file, so
 * translation first serves the viewer and then fills the gaps. Callers pass in the cache flags,
 * the failure counts and the time.
 */
#include "translate/live_rules.h"

#include "base/text_util.h"

namespace rozodid {

bool in_live_window(const SubtitleEntry& e, long long t, long long lookahead_ms) {
    // Both ends are inclusive: at t = 10000 with a look-ahead of 25000, a line ending at 10000 and
    // one starting at 35000 are wanted, one starting at 35001 is not.
    return e.end >= t && e.start <= t + lookahead_ms;
}

std::vector<int> live_window_pass(const Subtitle& entries, const std::vector<bool>& cached,
                                  std::optional<long long> t, long long lookahead_ms, int batch) {
    std::vector<int> out;
    if (!t || *t < 0) return out;
    for (std::size_t i = 0; i < entries.size() && static_cast<int>(out.size()) < batch; ++i) {
        // A flag list shorter than the entries is allowed; lines beyond its end count as uncached.
        if (i < cached.size() && cached[i]) continue;
        if (in_live_window(entries[i], *t, lookahead_ms)) out.push_back(static_cast<int>(i));
    }
    return out;
}

std::vector<int> live_fallback_pass(const std::vector<bool>& cached, int batch) {
    std::vector<int> out;
    for (std::size_t i = 0; i < cached.size() && static_cast<int>(out.size()) < batch; ++i)
        if (!cached[i]) out.push_back(static_cast<int>(i));
    return out;
}

std::vector<int> live_next_batch(const Subtitle& entries, const std::vector<bool>& cached,
                                 std::optional<long long> t, long long lookahead_ms, int batch) {
    std::vector<int> taken = live_window_pass(entries, cached, t, lookahead_ms, batch);
    if (taken.empty()) taken = live_fallback_pass(cached, batch);
    return taken;
}

std::optional<std::string> live_settle_line(const std::optional<std::string>& answer, const std::string& source,
                                            int& fails) {
    if (answer && !is_blank(*answer)) return answer;
    if (++fails >= LIVE_MAX_FAILS) return source;
    return std::nullopt;
}

std::optional<std::string> live_answer_at(const std::optional<TranslationResult>& result, std::size_t k) {
    if (!result || result->size() <= k) return std::nullopt;
    return (*result)[k];
}

LiveReload live_reload_decision(int n, int c, const LiveReloadState& s, double now) {
    if (n <= 0 || c <= 0) return LiveReload::none;
    if (c >= n) {
        if (s.full_loaded) return LiveReload::none;
        if (s.last_write_failed && now - s.last_reload < LIVE_RELOAD_GAP_S) return LiveReload::none;
        return LiveReload::complete;
    }
    // The first load ignores the time gap. A subtitle of 8 lines can't reach 10 and is first shown
    // by the complete branch above.
    if (s.loaded_at == 0 && c >= LIVE_FIRST_LOAD) return LiveReload::first;
    // Both conditions must hold: after a load at 10 lines the next comes at 40 or more, and no
    // sooner than 12 seconds later.
    if (c - s.loaded_at >= LIVE_GROWTH && now - s.last_reload >= LIVE_RELOAD_GAP_S) return LiveReload::growth;
    return LiveReload::none;
}

bool mostly_hangul(const std::vector<std::string>& lines) { return hangul_share_at_least(lines, LIVE_SAVE_PERCENT); }

std::vector<std::string> live_shown_texts(const Subtitle& entries, const std::map<int, std::string>& cache) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto it = cache.find(static_cast<int>(i));
        out.push_back(it != cache.end() && !it->second.empty() ? it->second : entries[i].text);
    }
    return out;
}

}  // namespace rozodid
