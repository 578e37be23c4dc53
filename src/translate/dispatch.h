// The one entry point for translating a list of lines. It sends the lines to
// the chosen language-model engine, then every line the engine left
// untranslated (or merely echoed) to the free engines; without a model engine
// everything goes to the free engines. It never throws for a failing engine.
// Any thread.
#pragma once

#include "base/config.h"
#include "base/translate_fn.h"
#include "translate/engine_choice.h"

#include <optional>
#include <string>
#include <vector>

namespace rozodid {

TranslationResult translate_texts(const std::vector<std::string>& texts, const std::string& source,
                                  const std::string& target, const ProgressCallback& progress_cb = {},
                                  const std::optional<std::string>& email = std::nullopt,
                                  Engine engine = Engine::free_engines,
                                  const std::optional<std::string>& api_key = std::nullopt,
                                  const std::string& model = DEFAULT_GEMINI_MODEL, const CancelTest& cancel = {});

// The same with an engine choice as read from the settings.
TranslationResult translate_texts(const std::vector<std::string>& texts, const std::string& source,
                                  const std::string& target, const EngineChoice& choice,
                                  const ProgressCallback& progress_cb, const std::optional<std::string>& email,
                                  const CancelTest& cancel);

// Whether a slot still needs the free engines: unset, blank, an echo of the
// source, or (from Japanese) holding kana U+3040..U+30FF.
bool is_untranslated(const std::optional<std::string>& value, const std::string& source_text,
                     const std::string& source_lang);

// Display name of a language-model engine ("Gemini", "Claude"); "무료 엔진" otherwise.
std::string engine_label(Engine engine);

// Japanese to Korean with `choice` and the build's MyMemory address, no progress.
TranslationResult live_translate(const std::vector<std::string>& texts, const EngineChoice& choice,
                                 const CancelTest& cancel);

}  // namespace rozodid
