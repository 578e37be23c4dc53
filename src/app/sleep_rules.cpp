/*
 * Maps each player state to whether sleep is held off, with false for a value outside the named
 * states.
 */
#include "app/sleep_rules.h"

namespace rozodid {

bool holds_off_sleep(PlayerState state) {
    switch (state) {
    case PlayerState::opening:
    case PlayerState::buffering:
    case PlayerState::playing: return true;
    case PlayerState::idle:
    case PlayerState::paused:
    case PlayerState::stopped:
    case PlayerState::ended:
    case PlayerState::error: return false;
    }
    return false;
}

}  // namespace rozodid
