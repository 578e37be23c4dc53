// Main-window operations whose subsystems are not built yet: the menu entries
// and tick duties are connected to these, and they do nothing for now. Each
// moves to its subsystem's folder when that is built.
#include "app/rozodid.h"
#include "translate/translate_job.h"

namespace rozodid {

// translation engines, whole-file job, live subtitles
void Rozodid::_toggle_gemini(bool) {}
void Rozodid::_toggle_claude(bool) {}
void Rozodid::set_gemini_key() {}
void Rozodid::set_claude_key() {}

// Until the dispatcher is in place, no engine answers: every line comes back
// unset, which the job reports as untranslated and the session shows as source.
TranslateEngines Rozodid::_translate_engines() {
    TranslateEngines e;
    e.translate = [](const std::vector<std::string>& texts, const std::string&, const std::string&,
                     const ProgressCallback&, const std::optional<std::string>&, Engine,
                     const std::optional<std::string>&, const std::string&,
                     const CancelTest&) { return TranslationResult(texts.size()); };
    e.probe = [](Engine, const std::string&, const std::string&) { return false; };
    return e;
}
LiveTranslateFn Rozodid::_live_translate_function() {
    return [](const std::vector<std::string>& texts, const CancelTest&) { return TranslationResult(texts.size()); };
}
std::optional<std::string> Rozodid::_mymemory_email() const { return std::nullopt; }

// speech captions
void Rozodid::start_speech_subtitle(bool) {}
void Rozodid::_turn_off_speech() {}
void Rozodid::_update_speech_caption() {}

}  // namespace rozodid
