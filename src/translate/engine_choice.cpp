#include "translate/engine_choice.h"

namespace rozodid {

EngineChoice translate_engine_choice(const Config& config) {
    const std::string claude_key = config.text(keys::CLAUDE_API_KEY);
    if (config.flag(keys::USE_CLAUDE) && !claude_key.empty())
        return {"claude", claude_key, config.text(keys::CLAUDE_MODEL, DEFAULT_CLAUDE_MODEL), "Claude"};
    const std::string gemini_key = config.text(keys::GEMINI_API_KEY);
    if (config.flag(keys::USE_GEMINI) && !gemini_key.empty())
        return {"gemini", gemini_key, config.text(keys::GEMINI_MODEL, DEFAULT_GEMINI_MODEL), "Gemini"};
    return {"auto", std::nullopt, DEFAULT_GEMINI_MODEL, "무료 엔진"};
}

}  // namespace rozodid
