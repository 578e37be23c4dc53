/*
 * Converts engines to text ids and back, and picks an engine with its key and model from the
 * settings. Claude is looked at before Gemini, and the free engines are what remains.
 */
#include "translate/engine_choice.h"

namespace rozodid {

std::string_view engine_id(Engine engine) {
    switch (engine) {
    case Engine::gemini: return "gemini";
    case Engine::claude: return "claude";
    case Engine::free_engines: break;
    }
    return "auto";
}

// An unknown or empty id gives the free engines, so "auto" needs no test of its own.
Engine engine_from_id(std::string_view id) {
    if (id == "gemini") return Engine::gemini;
    if (id == "claude") return Engine::claude;
    return Engine::free_engines;
}

EngineChoice translate_engine_choice(const Config& config) {
    const std::string claude_key = config.text(keys::CLAUDE_API_KEY);
    // A flag without a key selects nothing, so Gemini can still be chosen below.
    if (config.flag(keys::USE_CLAUDE) && !claude_key.empty())
        return {Engine::claude, claude_key, config.text(keys::CLAUDE_MODEL, DEFAULT_CLAUDE_MODEL), "Claude"};
    const std::string gemini_key = config.text(keys::GEMINI_API_KEY);
    if (config.flag(keys::USE_GEMINI) && !gemini_key.empty())
        return {Engine::gemini, gemini_key, config.text(keys::GEMINI_MODEL, DEFAULT_GEMINI_MODEL), "Gemini"};
    return {Engine::free_engines, std::nullopt, DEFAULT_GEMINI_MODEL, "무료 엔진"};
}

}  // namespace rozodid
