// Readable names of the program's enums in test failure messages.
#pragma once

#include "app/player.h"
#include "app/transport_rules.h"

#include <ostream>

namespace rozodid {

inline std::ostream& operator<<(std::ostream& os, PlayerState s) {
    static const char* const names[] = {"idle", "opening", "buffering", "playing", "paused", "stopped", "ended", "error"};
    return os << names[static_cast<int>(s)];
}

inline std::ostream& operator<<(std::ostream& os, RepeatMode m) {
    static const char* const names[] = {"none", "all", "one"};
    return os << names[static_cast<int>(m)];
}

}  // namespace rozodid
