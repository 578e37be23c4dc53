/*
 * Builds the Korean texts of the key dialogs and applies a typed key to the settings map. The
 * enter functions change only the map: saving it and starting the key test are left to the caller.
 * When the test answers, key_still_current decides whether that answer still counts.
 */
#include "translate/engine_settings_rules.h"

#include "base/text_util.h"
#include "translate/key_tests.h"

namespace rozodid {

std::string gemini_key_prompt() {
    return std::string("Google AI Studio에서 발급받은 API 키를 입력하세요.\n(") + GEMINI_KEY_PAGE + " · 무료)";
}

std::string claude_key_prompt() {
    return std::string("Claude Console에서 발급받은 API 키를 입력하세요.\n(") + CLAUDE_CONSOLE + " · API 크레딧에서 차감)";
}

std::string key_test_success_text(const std::string& engine, const std::string& sample) {
    return std::string("테스트 번역:\n") + KEY_TEST_SENTENCE + "\n→ " + sample + "\n\n이제 자막 번역에 " + engine +
           "가 사용됩니다.";
}

std::string gemini_test_failure_text(const std::string& error) {
    return "키가 올바르지 않거나 네트워크 문제일 수 있습니다.\n자막 번역 시 무료 엔진으로 자동 대체됩니다.\n\n" + error;
}

std::string enter_gemini_key(Config& config, const std::string& typed, bool claude_checked) {
    const std::string key = trim(typed);
    config.set(keys::GEMINI_API_KEY, key);
    if (!config.contains(keys::GEMINI_MODEL)) config.set(keys::GEMINI_MODEL, DEFAULT_GEMINI_MODEL);
    // Nothing here clears USE_GEMINI: an empty key, or Claude being checked, leaves the earlier
    // value standing.
    if (!key.empty() && !claude_checked) config.set(keys::USE_GEMINI, true);
    return key;
}

std::string enter_claude_key(Config& config, const std::string& typed) {
    const std::string key = trim(typed);
    config.set(keys::CLAUDE_API_KEY, key);
    config.set(keys::USE_CLAUDE, false);
    if (!config.contains(keys::CLAUDE_MODEL)) config.set(keys::CLAUDE_MODEL, DEFAULT_CLAUDE_MODEL);
    return key;
}

bool key_still_current(const Config& config, const char* key_name, const std::string& tested) {
    // An exact comparison with the stored, trimmed key, so `tested` must be the string the enter
    // function returned.
    return config.text(key_name) == tested;
}

}  // namespace rozodid
