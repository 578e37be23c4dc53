// The engine a translating command uses: --engine when given, else the one the
// player's settings choose; keys from GEMINI_API_KEY / ANTHROPIC_API_KEY when
// set, else from the credential store (asked only when a key is still needed).
#pragma once

#include "translate/engine_choice.h"

#include <optional>
#include <string>

namespace rozodid::cli {

// "auto", "gemini" or "claude".
bool known_engine_arg(const std::string& arg);

EngineChoice command_engine_choice(const std::optional<std::string>& engine_arg);

}  // namespace rozodid::cli
