// Detaching the playlist panel into its own window and docking it back.
#include "playlist/playlist_window.h"

#include "app/rozodid.h"
#include "playlist/playlist_window_rules.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace rozodid {

PlaylistWindow::PlaylistWindow(std::function<void()> on_close)
    : QWidget(nullptr), on_close_(std::move(on_close)), layout_(new QVBoxLayout(this)) {
    setWindowTitle(QStringLiteral("재생 목록 — Rozodid"));
    resize(360, 620);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void PlaylistWindow::closeEvent(QCloseEvent* event) {
    if (on_close_) on_close_();
    event->accept();
}

void Rozodid::toggle_playlist() {
    if (playlist.window) {
        playlist.window->setVisible(!playlist.window->isVisible());
        return;
    }
    playlist.panel->setVisible(!playlist.panel->isVisible());
}

void Rozodid::toggle_detach_playlist() {
    if (playlist.window)
        dock_playlist();
    else
        detach_playlist();
}

void Rozodid::detach_playlist() {
    if (playlist.window) return;
    playlist.docking = true;
    playlist.panel->setParent(nullptr);
    auto* window = new PlaylistWindow([this] { _on_playlist_window_closed(); });
    // Without a parent it would outlive a main window that closes detached.
    connect(this, &QObject::destroyed, window, &QObject::deleteLater);
    window->panel_layout()->addWidget(playlist.panel);
    playlist.panel->setVisible(true);
    playlist.window = window;
    playlist.btn_detach->setText(QStringLiteral("⧉ 다시 도킹"));
    // Beside the main window, but never off its screen.
    const QRect frame = frameGeometry(), inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    const QRect available = screen() ? screen()->availableGeometry() : QRect(inner.topLeft(), QSize(4096, 4096));
    window->setGeometry(floating_playlist_geometry(inner, window->size(), available, margins));
    window->show();
    view.splitter->setSizes({view.splitter->width(), 0});
    playlist.docking = false;
}

void Rozodid::dock_playlist() {
    if (!playlist.window) return;
    playlist.docking = true;
    QWidget* window = playlist.window;
    playlist.window = nullptr;
    view.splitter->addWidget(playlist.panel);  // takes it out of the window's layout
    playlist.panel->setVisible(true);
    view.splitter->setSizes({std::max(600, width() - 320), 320});
    playlist.btn_detach->setText(QStringLiteral("⧉ 창 분리"));
    window->close();
    // Not deleted at once: this may run inside the window's own close event.
    window->deleteLater();
    playlist.docking = false;
}

void Rozodid::_on_playlist_window_closed() {
    if (playlist.docking) return;
    dock_playlist();
}

}  // namespace rozodid
