/*
 * Walks the lines in slices, hands each cleaned slice to the caller's function and writes the
 * answer back to the same positions of the result. The slots of a failed or miscounted slice stay
 * unset, so the caller can fill them by other means. Cancelling ends the walk early and keeps what
 * was translated by then.
 */
#include "translate/batch.h"

#include "base/log.h"
#include "base/text_util.h"

#include <algorithm>
#include <exception>

namespace rozodid {

TranslationResult _batched_translate(const std::vector<std::string>& texts, const BatchFn& batch_fn,
                                     const std::string& label, const ProgressCallback& progress_cb,
                                     const CancelTest& cancel) {
    const std::size_t total = texts.size();
    TranslationResult result(total);
    std::size_t done = 0;
    int consecutive_failures = 0;
    std::exception_ptr last_failure;

    for (std::size_t start = 0; start < total; start += LLM_BATCH_SIZE) {
        if (cancel && cancel()) break;
        // 120 lines give the slices 0..49, 50..99 and 100..119.
        const std::size_t end = std::min(total, start + LLM_BATCH_SIZE);
        std::vector<std::string> batch;
        for (std::size_t i = start; i < end; ++i) {
            std::string line = texts[i];
            std::replace(line.begin(), line.end(), '\n', ' ');
            line = trim(line);
            // An ideographic space holds a blank line's place; dropping the line would shift the
            // answers after it.
            batch.push_back(line.empty() ? std::string("\u3000") : line);
        }
        try {
            const std::vector<std::string> lines = batch_fn(batch);
            // An answer ends the run of failures even when its line count is wrong.
            consecutive_failures = 0;
            if (lines.size() == batch.size()) {
                for (std::size_t k = 0; k < lines.size(); ++k) result[start + k] = lines[k];
            } else {
                log_warning("%s 배치 줄 수 불일치: 입력 %d, 출력 %d — 폴백으로 처리", label, batch.size(), lines.size());
            }
        } catch (const std::exception& e) {
            last_failure = std::current_exception();
            if (++consecutive_failures >= 2) {
                log_warning("%s 연속 실패 — 남은 줄은 폴백으로 처리: %r", label, e);
                break;
            }
        }
        // A failed batch counts too, so progress reaches the total unless the loop ends early.
        done += batch.size();
        if (progress_cb) progress_cb(static_cast<int>(std::min(done, total)), static_cast<int>(total));
    }

    if (last_failure && std::none_of(result.begin(), result.end(), [](const auto& slot) { return slot.has_value(); }))
        std::rethrow_exception(last_failure);
    return result;
}

}  // namespace rozodid
