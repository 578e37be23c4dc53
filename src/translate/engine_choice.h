// Which translation engine the settings choose, read afresh at every call.
#pragma once

#include "base/config.h"

#include <optional>
#include <string>

namespace rozodid {

struct EngineChoice {
    std::string engine;                  // "claude", "gemini" or "auto"
    std::optional<std::string> api_key;  // none for "auto"
    std::string model;
    std::string label;                   // display name
};

// Claude when chosen with a key, else Gemini when chosen with a key, else the free engines.
EngineChoice translate_engine_choice(const Config& config);

}  // namespace rozodid
