// LiveTranslator: on its own thread, translates the lines of a live subtitle
// session a little ahead of the playback position into the session's cache.
//
// Each round takes up to `batch` uncached lines that have not ended and start
// within `lookahead_ms` of the position (else the first uncached lines
// anywhere), calls the translate function once, and caches every non-blank
// answer; a line that gives nothing three times keeps its source text. It has
// no signals: the GUI side reads the cache. It runs until stop(), also after
// every line is cached (then it only checks every 400 ms). The stop request is
// seen at the top of each round, right after the translate call (that whole
// batch is then dropped), between the lines of a batch, and inside the
// engines through the cancel test; sleeps are not interrupted.
#pragma once

#include "base/translate_fn.h"
#include "base/worker.h"
#include "subtitles/subtitle_entry.h"
#include "translate/live_cache.h"
#include "translate/live_rules.h"

#include <functional>
#include <map>
#include <memory>

namespace rozodid {

class LiveTranslator : public Worker {
    Q_OBJECT
public:
    // `get_time`: playback position in ms, read on this thread (negative: unknown).
    LiveTranslator(std::shared_ptr<const Subtitle> entries, LiveCachePtr cache, std::function<long long()> get_time,
                   LiveTranslateFn translate_fn, long long lookahead_ms = LIVE_LOOKAHEAD_MS,
                   int batch = LIVE_BATCH, QObject* parent = nullptr);

    // Replaces the pauses (400, 300, 2000 and 20 ms) before start(), so tests
    // need not sit through them.
    void set_sleep(std::function<void(int ms)> sleep) { sleep_ = std::move(sleep); }

protected:
    void run() override;

private:
    const std::shared_ptr<const Subtitle> entries_;
    const LiveCachePtr cache_;
    const std::function<long long()> get_time_;
    const LiveTranslateFn translate_fn_;
    const long long lookahead_ms_;
    const int batch_;
    std::function<void(int)> sleep_;
    std::map<int, int> fails_;  // this thread only
};

}  // namespace rozodid
