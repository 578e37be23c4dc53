// The free engines over a list of lines: Google by packed requests when its
// probe answers, else MyMemory line by line. Never throws for a failing
// request: such lines keep their source text. Any thread.
#pragma once

#include "base/translate_fn.h"

#include <optional>
#include <string>
#include <vector>

namespace rozodid {

TranslationResult _free_translate(const std::vector<std::string>& texts, const std::string& source,
                                  const std::string& target, const ProgressCallback& progress_cb = {},
                                  const std::optional<std::string>& email = std::nullopt,
                                  const CancelTest& cancel = {});

// How many of the prepared lines from `start` go into one Google request:
// lines are added while the running length (each line's length plus one) is
// below 4000, so the line that crosses it is still included.
std::size_t google_pack_count(const std::vector<std::string>& prepared, std::size_t start);

// A line as sent to Google: line feeds as spaces, trimmed, U+3000 when empty.
std::string google_prepare_line(const std::string& text);

}  // namespace rozodid
