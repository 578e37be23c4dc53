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

}  // namespace rozodid
