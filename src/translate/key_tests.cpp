/*
 * Sends one fixed Japanese sentence through the Claude or Gemini translation call and reports the
 * outcome by the `done` signal. An empty answer is thrown as an error, so it takes the same way
 * out as a failed call: no sample, and an error text that has passed through redact together with
 * the key.
 */
#include "translate/key_tests.h"

#include "base/log.h"
#include "translate/claude.h"
#include "translate/gemini.h"
#include "translate/services.h"

namespace rozodid {

void ClaudeKeyTest::run() {
    const std::string key = key_.toStdString();
    try {
        const auto lines = _claude_batch({KEY_TEST_SENTENCE}, "ja", "ko", key, model_.toStdString());
        if (lines.empty() || lines[0].empty()) throw TranslateError("빈 응답");
        Q_EMIT done(key_, QString::fromStdString(lines[0]), QString());
    } catch (const std::exception& e) {
        log_warning("Claude 연결 테스트 실패: %r", e);
        const std::string message = "키가 올바르지 않거나 네트워크 문제일 수 있습니다.\nClaude 번역은 켜지지 않았습니다.\n\n" +
                                    redact(e.what(), key);
        Q_EMIT done(key_, QString(), QString::fromStdString(message));
    }
}

void GeminiKeyTest::run() {
    const std::string key = key_.toStdString();
    try {
        const auto result = _gemini_translate({KEY_TEST_SENTENCE}, "ja", "ko", key, model_.toStdString());
        // The answer can be missing as well as empty, so the optional is tested before it is
        // dereferenced.
        if (result.empty() || !result[0] || result[0]->empty()) throw TranslateError("빈 응답");
        Q_EMIT done(key_, QString::fromStdString(*result[0]), QString());
    } catch (const std::exception& e) {
        Q_EMIT done(key_, QString(), QString::fromStdString(redact(e.what(), key)));
    }
}

}  // namespace rozodid
