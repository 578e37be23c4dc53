// The playlist's own top-level window, used while the panel is detached from
// the main window. Closing it runs the close callback (which docks the panel
// back), then closes.
#pragma once

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace rozodid {

class PlaylistWindow : public QWidget {
    Q_OBJECT
public:
    // `on_close` may be empty.
    explicit PlaylistWindow(std::function<void()> on_close);
    // The zero-margin layout that holds the panel.
    QVBoxLayout* panel_layout() const { return layout_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> on_close_;
    QVBoxLayout* layout_;
};

}  // namespace rozodid
