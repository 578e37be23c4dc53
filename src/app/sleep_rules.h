// When the screen saver and sleep are held off: while the engine is playing
// or on its way to playing, never while paused, stopped, ended or failed.
#pragma once

#include "app/player.h"

namespace rozodid {

bool holds_off_sleep(PlayerState state);

}  // namespace rozodid
