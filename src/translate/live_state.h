// The live-translation entry of the subtitle menu; the session itself is a
// LiveSession. GUI thread.
#pragma once

class QAction;

namespace rozodid {

struct LiveState {
    QAction* action = nullptr;  // "⚡ 실시간 자막 번역 (일→한)", checkable
};

}  // namespace rozodid
