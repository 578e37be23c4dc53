// The engine entries of the subtitle menu. GUI thread.
#pragma once

class QAction;

namespace rozodid {

struct EngineMenu {
    QAction* gemini_action = nullptr;
    QAction* claude_action = nullptr;
};

}  // namespace rozodid
