// The settings a translating command reads: the player's config with its keys
// from the credential store, and GEMINI_API_KEY / ANTHROPIC_API_KEY from the
// environment over them.
#pragma once

#include "base/config.h"

namespace rozodid::cli {

// `ask_store`: read the settings file and the credential store (off when the
// environment already holds every key the command needs).
Config translation_settings(bool ask_store);
bool has_env_key(const char* name);

}  // namespace rozodid::cli
