/*
 * Works out which translation engine, key and model a command uses. Stored settings are loaded
 * only if needed, environment keys are then laid over them, and the choice is read from the merged
 * Config.
 */
#include "cli/engine_keys.h"

#include "base/config.h"
#include "base/credentials.h"
#include "base/paths.h"

#include <cstdlib>
#include <memory>

namespace rozodid::cli {

namespace {

std::optional<std::string> env_key(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value && *value) return std::string(value);
    return std::nullopt;
}

}  // namespace

bool known_engine_arg(const std::string& arg) { return arg == "auto" || arg == "gemini" || arg == "claude"; }

EngineChoice command_engine_choice(const std::optional<std::string>& engine_arg) {
    const auto gemini_env = env_key("GEMINI_API_KEY");
    const auto claude_env = env_key("ANTHROPIC_API_KEY");
    Config config;
    // "auto" never opens the store here, nor does a named engine whose key is in the environment.
    // In those cases config holds no stored settings, so a named engine gets its default model.
    const bool need_store = !engine_arg || (*engine_arg == "gemini" && !gemini_env) || (*engine_arg == "claude" && !claude_env);
    if (need_store) {
        auto store = make_system_credential_store();
        config = load_config_file(settings_dir(), *store);
    }
    if (gemini_env) config.set(keys::GEMINI_API_KEY, *gemini_env);
    if (claude_env) config.set(keys::CLAUDE_API_KEY, *claude_env);

    if (!engine_arg) return translate_engine_choice(config);
    if (*engine_arg == "gemini")
        return {Engine::gemini, config.text(keys::GEMINI_API_KEY), config.text(keys::GEMINI_MODEL, DEFAULT_GEMINI_MODEL),
                "Gemini"};
    if (*engine_arg == "claude")
        return {Engine::claude, config.text(keys::CLAUDE_API_KEY), config.text(keys::CLAUDE_MODEL, DEFAULT_CLAUDE_MODEL),
                "Claude"};
    // Reached for "auto" and unknown names: a default-constructed choice.
    return {};
}

}  // namespace rozodid::cli
