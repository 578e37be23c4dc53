// The window's side of the translation engines: the engine choice read from
// the settings, and the translate functions handed to the job and the workers.
#include "app/rozodid.h"

#include "translate/dispatch.h"
#include "translate/services.h"
#include "translate/translate_job.h"

namespace rozodid {

EngineChoice Rozodid::_translate_engine() const { return translate_engine_choice(config); }

std::optional<std::string> Rozodid::_mymemory_email() const {
    const std::string email = MYMEMORY_EMAIL;
    if (email.empty()) return std::nullopt;
    return email;
}

TranslateEngines Rozodid::_translate_engines() { return dispatcher_engines(); }

// Called on worker threads: the engine choice is read at each call, under the
// settings' own lock, so a change takes effect from the next batch.
LiveTranslateFn Rozodid::_live_translate_fn() {
    const Config* settings = &config;
    return [settings](const std::vector<std::string>& texts, const CancelTest& cancel) {
        return live_translate(texts, translate_engine_choice(*settings), cancel);
    };
}

}  // namespace rozodid
