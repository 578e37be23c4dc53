// What the engine menu and the two key dialogs do to the settings, and their
// texts, as plain functions over the settings map. GUI thread (the map's own
// lock keeps workers' reads whole).
#pragma once

#include "base/config.h"

#include <string>

namespace rozodid {

// Where the keys are issued (shown in the prompts).
inline constexpr const char* GEMINI_KEY_PAGE = "https://aistudio.google.com/apikey";
inline constexpr const char* CLAUDE_CONSOLE = "https://console.anthropic.com/settings/keys";

std::string gemini_key_prompt();
std::string claude_key_prompt();
// The information box after a key test that worked (`engine`: "Gemini" or "Claude").
std::string key_test_success_text(const std::string& engine, const std::string& sample);
// The warning box after a Gemini key test that failed.
std::string gemini_test_failure_text(const std::string& error);

// A Gemini key typed into its dialog: trimmed and stored, the model filled in
// when absent, and Gemini chosen when the key is not empty and Claude's entry
// is not checked. Returns the trimmed key.
std::string enter_gemini_key(Config& config, const std::string& typed, bool claude_checked);
// A Claude key typed into its dialog: trimmed and stored, Claude off until its
// test answers, the model filled in when absent. Returns the trimmed key.
std::string enter_claude_key(Config& config, const std::string& typed);

// Whether a key test's answer is for the key the settings hold now (the user
// may have entered another one or removed it meanwhile).
bool key_still_current(const Config& config, const char* key_name, const std::string& tested);

}  // namespace rozodid
