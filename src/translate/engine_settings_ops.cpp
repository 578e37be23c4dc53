// The window's side of the translation engines: the engine choice read from
// the settings, the translate functions handed to the job and the workers,
// and the engine menu with its two key dialogs.
#include "app/rozodid.h"

#include "translate/dispatch.h"
#include "translate/engine_settings_rules.h"
#include "translate/gemini.h"
#include "translate/key_tests.h"
#include "translate/services.h"
#include "translate/translate_job.h"

#include <QAction>
#include <QSignalBlocker>
#include <QStatusBar>

namespace rozodid {

EngineChoice Rozodid::_translate_engine() const { return translate_engine_choice(config); }

std::optional<std::string> Rozodid::_mymemory_email() const {
    const std::string email = MYMEMORY_EMAIL;
    if (email.empty()) return std::nullopt;
    return email;
}

TranslateEngines Rozodid::_translate_engines() { return dispatcher_engines(); }

// Called on worker threads: the engine choice is read at each call, under the
// settings' own lock, so a change takes effect from the next batch. Once the
// window is gone nothing is translated.
LiveTranslateFn Rozodid::_live_translate_fn() {
    return [link = settings_link_](const std::vector<std::string>& texts, const CancelTest& cancel) {
        std::optional<EngineChoice> choice;
        {
            const std::lock_guard<std::mutex> lock(link->m);
            if (link->config) choice = translate_engine_choice(*link->config);
        }
        if (!choice) return TranslationResult(texts.size());
        return live_translate(texts, *choice, cancel);
    };
}

// ---- the engine menu

namespace {

// The check marks name the engine the settings choose, whatever led there
// (a key test that failed, both engines marked in use in an older file).
// Set without running their handlers again.
void show_choice(const EngineMenu& menu, Engine engine) {
    for (auto [action, mine] : {std::pair{menu.gemini_action, Engine::gemini}, std::pair{menu.claude_action, Engine::claude}}) {
        const QSignalBlocker quiet(action);
        action->setChecked(engine == mine);
    }
}

}  // namespace

void Rozodid::_toggle_gemini(bool checked) {
    if (checked && config.text(keys::GEMINI_API_KEY).empty()) {
        set_gemini_key();
        show_choice(engines, _translate_engine().engine);
        return;
    }
    config.set(keys::USE_GEMINI, checked);
    _save_config();
    if (checked) engines.claude_action->setChecked(false);  // its handler records Claude as off
    show_choice(engines, _translate_engine().engine);
    statusBar()->showMessage(checked ? "Gemini 번역 사용" : "Gemini 번역 끔", 2000);
}

void Rozodid::_toggle_claude(bool checked) {
    if (checked && config.text(keys::CLAUDE_API_KEY).empty()) {
        set_claude_key();
        show_choice(engines, _translate_engine().engine);
        return;
    }
    config.set(keys::USE_CLAUDE, checked);
    _save_config();
    if (checked) engines.gemini_action->setChecked(false);  // its handler records Gemini as off
    show_choice(engines, _translate_engine().engine);
    statusBar()->showMessage(checked ? "Claude 번역 사용" : "Claude 번역 끔", 2000);
}

// The key is tested on a worker thread (a slow or silent API would otherwise
// freeze the window for up to 25 s); the answer comes back to
// _on_gemini_key_tested.
void Rozodid::set_gemini_key() {
    const auto typed = dialogs().text(this, "Gemini API 키", QString::fromStdString(gemini_key_prompt()),
                                      QString::fromStdString(config.text(keys::GEMINI_API_KEY)), true);
    if (!typed) return;
    const std::string key = enter_gemini_key(config, typed->toStdString(), engines.claude_action->isChecked());
    _save_config();
    if (key.empty()) {
        engines.gemini_action->setChecked(false);
        show_choice(engines, _translate_engine().engine);
        statusBar()->showMessage("Gemini 키 제거됨", 2000);
        return;
    }
    // Unless Claude is on, Gemini is in use from now on, whatever the test says.
    show_choice(engines, _translate_engine().engine);
    statusBar()->showMessage("Gemini 연결 테스트 중...");
    auto* test = new GeminiKeyTest(QString::fromStdString(key),
                                   QString::fromStdString(config.text(keys::GEMINI_MODEL, DEFAULT_GEMINI_MODEL)));
    connect(test, &GeminiKeyTest::done, this, &Rozodid::_on_gemini_key_tested, Qt::QueuedConnection);
    _keep_until_finished(test);
    test->start();
}

void Rozodid::_on_gemini_key_tested(const QString& key, const QString& sample, const QString& error) {
    if (!key_still_current(config, keys::GEMINI_API_KEY, key.toStdString())) return;
    if (!error.isEmpty()) {
        // The key stays and so does the choice: translation falls back to the free engines.
        statusBar()->showMessage("Gemini 연결 실패", 3000);
        dialogs().message(this, UserDialogs::Icon::Warning, "Gemini 연결 실패",
                          QString::fromStdString(gemini_test_failure_text(error.toStdString())));
        return;
    }
    config.set(keys::USE_GEMINI, true);
    _save_config();
    engines.gemini_action->setChecked(true);
    engines.claude_action->setChecked(false);  // its handler records Claude as off
    show_choice(engines, _translate_engine().engine);
    statusBar()->showMessage("Gemini 연결 성공", 3000);
    dialogs().message(this, UserDialogs::Icon::Information, "Gemini 연결 성공",
                      QString::fromStdString(key_test_success_text("Gemini", sample.toStdString())));
}

void Rozodid::set_claude_key() {
    const auto typed = dialogs().text(this, "Claude API 키", QString::fromStdString(claude_key_prompt()),
                                      QString::fromStdString(config.text(keys::CLAUDE_API_KEY)), true);
    if (!typed) return;
    const std::string key = enter_claude_key(config, typed->toStdString());
    _save_config();
    engines.claude_action->setChecked(false);
    // Claude is off now; Gemini may be what the settings choose instead.
    show_choice(engines, _translate_engine().engine);
    if (key.empty()) {
        statusBar()->showMessage("Claude 키 제거됨", 2000);
        return;
    }
    statusBar()->showMessage("Claude 연결 테스트 중...");
    auto* test = new ClaudeKeyTest(QString::fromStdString(key),
                                   QString::fromStdString(config.text(keys::CLAUDE_MODEL, DEFAULT_CLAUDE_MODEL)));
    connect(test, &ClaudeKeyTest::done, this, &Rozodid::_on_claude_key_tested, Qt::QueuedConnection);
    _keep_until_finished(test);
    test->start();
}

void Rozodid::_on_claude_key_tested(const QString& key, const QString& sample, const QString& error) {
    if (!key_still_current(config, keys::CLAUDE_API_KEY, key.toStdString())) return;
    if (!error.isEmpty()) {
        statusBar()->showMessage("Claude 연결 실패", 3000);
        dialogs().message(this, UserDialogs::Icon::Warning, "Claude 연결 실패", error);
        return;
    }
    config.set(keys::USE_CLAUDE, true);
    _save_config();
    engines.claude_action->setChecked(true);
    engines.gemini_action->setChecked(false);  // its handler records Gemini as off
    show_choice(engines, _translate_engine().engine);
    statusBar()->showMessage("Claude 연결 성공", 3000);
    dialogs().message(this, UserDialogs::Icon::Information, "Claude 연결 성공",
                      QString::fromStdString(key_test_success_text("Claude", sample.toStdString())));
}

}  // namespace rozodid
