// The shape every translation function of the program shares, kept at the
// ground so that speech captions can take a translate function without
// knowing the engines behind it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rozodid {

// One slot per input line, in input order; unset when nothing was produced.
using TranslationResult = std::vector<std::optional<std::string>>;

// Asked between steps; yes means stop and return what is filled so far.
using CancelTest = std::function<bool()>;

// Told (lines done, lines in total).
using ProgressCallback = std::function<void(int done, int total)>;

// Japanese to Korean with the engine chosen at the moment of each call.
using LiveTranslateFn = std::function<TranslationResult(const std::vector<std::string>& texts,
                                                        const CancelTest& cancel)>;

}  // namespace rozodid
