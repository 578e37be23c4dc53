// Main-window operations whose subsystems are not built yet: the menu entries
// and tick duties are connected to these, and they do nothing for now. Each
// moves to its subsystem's folder when that is built.
#include "app/rozodid.h"

namespace rozodid {

// translation engines, whole-file job, live subtitles
void Rozodid::_toggle_gemini(bool) {}
void Rozodid::_toggle_claude(bool) {}
void Rozodid::set_gemini_key() {}
void Rozodid::set_claude_key() {}
void Rozodid::translate_japanese_subtitle() {}
void Rozodid::toggle_live_translate(bool) {}
void Rozodid::_suspend_live() {}
void Rozodid::_rearm_live() {}
void Rozodid::_refresh_live_subtitle() {}

}  // namespace rozodid
