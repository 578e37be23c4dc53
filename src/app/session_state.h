// What the window remembers between runs beyond the settings it reads at
// start: where each video was left. GUI thread.
#pragma once

#include "app/session_rules.h"

namespace rozodid {

struct SessionState {
    ResumeStore resume;
};

}  // namespace rozodid
