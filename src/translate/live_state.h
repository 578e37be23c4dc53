// The live-translation entry of the subtitle menu and its wish to follow
// every new file. GUI thread.
#pragma once

class QAction;

namespace rozodid {

struct LiveState {
    QAction* action = nullptr;     // "⚡ 실시간 자막 번역 (일→한)", checkable
    bool pref = false;             // the user wants live subtitles on new files
    bool rearm_scheduled = false;  // one re-arm is pending after play_index
};

}  // namespace rozodid
