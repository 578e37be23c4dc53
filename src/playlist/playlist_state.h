// The playlist's widgets and the detached window. GUI thread.
#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace rozodid {

class DropListWidget;

struct PlaylistState {
    DropListWidget* list = nullptr;
    QWidget* panel = nullptr;
    QPushButton* btn_detach = nullptr;
    QLabel* count_label = nullptr;
    QWidget* window = nullptr;  // the detached PlaylistWindow, or none
    bool docking = false;       // the panel is moving between windows
    QString last_dir;           // where the add dialogs open
};

}  // namespace rozodid
