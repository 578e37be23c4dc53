// Which translation engine the settings choose, read afresh at every call.
#pragma once

#include "base/config.h"

#include <optional>
#include <string>
#include <string_view>

namespace rozodid {

// The language-model engines, or the free web engines when none is chosen.
enum class Engine { free_engines, gemini, claude };

// "auto", "gemini", "claude": the ids the log and the command line use.
std::string_view engine_id(Engine engine);
// The inverse; anything unknown ("auto" included) is the free engines.
Engine engine_from_id(std::string_view id);

struct EngineChoice {
    Engine engine = Engine::free_engines;
    std::optional<std::string> api_key;  // none for the free engines
    std::string model;
    std::string label;                   // display name
};

// Claude when chosen with a key, else Gemini when chosen with a key, else the free engines.
EngineChoice translate_engine_choice(const Config& config);

}  // namespace rozodid
