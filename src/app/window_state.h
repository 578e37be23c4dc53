// The window's own widgets and worker bookkeeping. GUI thread.
#pragma once

#include "base/worker.h"

#include <QList>
#include <vector>

class QFrame;
class QLabel;
class QSlider;
class QSplitter;
class QTimer;
class QToolButton;
class QWidget;

namespace rozodid {

// The smallest video area: the splitter never collapses it, so the engine
// always draws into a window with a size.
inline constexpr int VIDEO_MIN_WIDTH = 160;
inline constexpr int VIDEO_MIN_HEIGHT = 90;

// The video area, the splitter beside the playlist and the 250 ms tick.
struct MainView {
    QFrame* video_frame = nullptr;
    QSplitter* splitter = nullptr;
    QTimer* timer = nullptr;
};

// The bar under the video: seek row and buttons.
struct ControlBar {
    QWidget* bar = nullptr;
    QLabel* time_label = nullptr;
    QSlider* seek = nullptr;
    QLabel* dur_label = nullptr;
    QToolButton* btn_open = nullptr;
    QToolButton* btn_prev = nullptr;
    QToolButton* btn_play = nullptr;
    QToolButton* btn_stop = nullptr;
    QToolButton* btn_next = nullptr;
    QToolButton* btn_speed = nullptr;
    QToolButton* btn_sub = nullptr;
    QToolButton* btn_repeat = nullptr;
    QToolButton* btn_shuffle = nullptr;
    QToolButton* btn_mute = nullptr;
    QSlider* volume = nullptr;
    QToolButton* btn_list = nullptr;
    QToolButton* btn_full = nullptr;
};

// Workers replaced while still running, and the subsystems that hold the
// current ones.
struct WorkerState {
    QList<Worker*> retired;  // kept alive until their thread ends
    QTimer* sweep = nullptr;  // looks for ended retired workers while there are any
    std::vector<const WorkerOwner*> owners;
};

}  // namespace rozodid
