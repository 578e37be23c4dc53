/*
 * Works through the subtitle in rounds on the worker's thread: it asks the shared cache which
 * lines are missing, picks a batch near the playback position, translates it in one call and
 * settles each answer back into the cache. A stored line is not picked again, so the cache is also
 * the record of progress from round to round. Stop requests are looked for between these steps and
 * inside the default pauses.
 */
#include "translate/live_translator.h"

#include "base/log.h"

#include <algorithm>

namespace rozodid {

LiveTranslator::LiveTranslator(std::shared_ptr<const Subtitle> entries, LiveCachePtr cache,
                               std::function<long long()> get_time, LiveTranslateFn translate_fn,
                               long long lookahead_ms, int batch, QObject* parent)
    : Worker(parent), entries_(std::move(entries)), cache_(std::move(cache)), get_time_(std::move(get_time)),
      translate_fn_(std::move(translate_fn)), lookahead_ms_(lookahead_ms), batch_(batch),
      // In short steps: a retired translator ends within one step, not after a
      // two-second pause following a failed batch.
      sleep_([this](int ms) {
          // With ms = 50 the steps are 20, 20 and 10, and the stop request is read before each of
          // them.
          for (int left = ms; left > 0 && !stop_requested(); left -= 20)
              QThread::msleep(static_cast<unsigned long>(std::min(left, 20)));
      }) {}

void LiveTranslator::run() {
    const Subtitle& entries = *entries_;
    const int n = static_cast<int>(entries.size());
    log_info("LiveTranslator 시작: %d줄", n);
    while (!stop_requested()) {
        const std::vector<bool> cached = cache_->cached_flags(n);
        if (std::find(cached.begin(), cached.end(), false) == cached.end()) {
            sleep_(400);
            continue;
        }
        const long long t = get_time_ ? get_time_() : -1;
        const std::vector<int> taken = live_next_batch(entries, cached, t, lookahead_ms_, batch_);
        if (taken.empty()) {
            sleep_(300);
            continue;
        }
        std::vector<std::string> texts;
        texts.reserve(taken.size());
        for (int i : taken) texts.push_back(entries[i].text);

        std::optional<TranslationResult> result;
        bool raised = false;
        try {
            result = translate_fn_(texts, cancel_test());
        } catch (const std::exception& e) {
            // The result stays empty here, yet the settling loop below still runs, so every line
            // of the batch is settled as having no answer.
            log_exception(e, "실시간 번역 배치 실패");
            raised = true;
        }
        if (stop_requested()) return;  // a late batch belongs to nobody now

        for (std::size_t k = 0; k < taken.size(); ++k) {
            if (stop_requested()) return;
            const int line = taken[k];
            // A line seen for the first time starts with a failure count of 0. When no value comes
            // back the line stays uncached, and a later round can pick it again.
            if (auto value = live_settle_line(live_answer_at(result, k), entries[line].text, fails_[line]))
                cache_->insert(line, *value);
        }
        log_info("실시간 번역 진행 %d/%d", cache_->size(), n);
        // Only an exception brings the long pause; a call that returned without usable answers
        // goes on after 20 ms.
        sleep_(raised ? 2000 : 20);
    }
}

}  // namespace rozodid
