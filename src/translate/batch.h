// The batch loop the language-model engines share: batches of 50 prepared
// lines, two failed batches in a row end the work, a batch answered with the
// wrong number of lines costs only its own lines.
#pragma once

#include "base/translate_fn.h"

#include <functional>
#include <string>
#include <vector>

namespace rozodid {

inline constexpr std::size_t LLM_BATCH_SIZE = 50;

// Takes a batch of non-empty one-line texts, returns the model's lines or throws.
using BatchFn = std::function<std::vector<std::string>(const std::vector<std::string>& batch)>;

// Unset slots for lines no batch translated. Rethrows the last batch failure
// when a failure happened and no line at all was translated.
TranslationResult _batched_translate(const std::vector<std::string>& texts, const BatchFn& batch_fn,
                                     const std::string& label, const ProgressCallback& progress_cb = {},
                                     const CancelTest& cancel = {});

}  // namespace rozodid
