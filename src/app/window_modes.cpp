// Keyboard shortcuts, the wheel, drops on the window, maximising and full
// screen with controls that hide while the mouse rests.
#include "app/rozodid.h"
#include "playlist/playlist_item.h"

#include <QAction>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMimeData>
#include <QSlider>
#include <QStatusBar>
#include <QWheelEvent>
#include <algorithm>
#include <functional>

namespace rozodid {

namespace {
// Idle ticks in full screen after which the controls and the pointer go.
constexpr int FS_IDLE_TICKS = 8;
constexpr int VOLUME_STEP = 5;
constexpr int SKIP_MS = 5000;
}  // namespace

// Turns each table row into an action owned by the window. connect() stores a copy of the
// function, so the table may go out of scope afterwards.
void Rozodid::_setup_shortcuts() {
    // Goes through the slider so that its valueChanged signal carries the new volume to
    // set_volume(). From 148 a step up gives 153, clamped to 150; a further step changes nothing
    // and sends no signal.
    const auto volume_by = [this](int step) { controls.volume->setValue(std::clamp(controls.volume->value() + step, 0, 150)); };
    const std::pair<const char*, std::function<void()>> table[] = {
        {"Space", [this] { toggle_play(); }},
        {"S", [this] { stop(); }},
        {"N", [this] { play_next(); }},
        {"P", [this] { play_prev(); }},
        {"M", [this] { toggle_mute(); }},
        {"F", [this] { toggle_fullscreen(); }},
        {"Return", [this] { toggle_maximize(); }},
        {"Enter", [this] { toggle_maximize(); }},
        {"Escape", [this] { exit_fullscreen(); }},
        {"L", [this] { toggle_playlist(); }},
        {"D", [this] { toggle_detach_playlist(); }},
        {"R", [this] { cycle_repeat(); }},
        {"H", [this] { toggle_shuffle(); }},
        {"Ctrl+O", [this] { add_files(); }},
        {"Right", [this] { nudge(+SKIP_MS); }},
        {"Left", [this] { nudge(-SKIP_MS); }},
        {"Up", [volume_by] { volume_by(+VOLUME_STEP); }},
        {"Down", [volume_by] { volume_by(-VOLUME_STEP); }},
        // H is taken by shuffle, so not VLC's G/H: Z and X as in mpv.
        {"Z", [this] { shift_subtitle_delay(-SUBTITLE_DELAY_STEP_MS); }},
        {"X", [this] { shift_subtitle_delay(+SUBTITLE_DELAY_STEP_MS); }},
    };
    for (const auto& [keys, run] : table) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
        connect(action, &QAction::triggered, this, run);
        addAction(action);
    }
}

void Rozodid::toggle_fullscreen() {
    if (isFullScreen()) {
        exit_fullscreen();
        return;
    }
    // Must be read before the panel is hidden, because exit_fullscreen() restores the panel from
    // it. A playlist in its own window is left alone both ways.
    fullscreen.was_playlist_visible = playlist.panel->isVisible();
    if (!playlist.window) playlist.panel->hide();
    if (QWidget* menu = menuWidget()) menu->hide();
    statusBar()->hide();
    controls.bar->hide();
    // Starting from the current position keeps the first _fs_update_controls() from taking an old
    // one for a movement and showing the bar at once.
    fullscreen.last_cursor = QCursor::pos();
    fullscreen.idle_ticks = 0;
    setCursor(Qt::BlankCursor);
    showFullScreen();
}

void Rozodid::exit_fullscreen() {
    // Escape also arrives here outside full screen. Without this check it would undo a maximised
    // window and apply an outdated playlist visibility.
    if (!isFullScreen()) return;
    showNormal();
    controls.bar->show();
    statusBar()->show();
    if (QWidget* menu = menuWidget()) menu->show();
    unsetCursor();
    if (!playlist.window) playlist.panel->setVisible(fullscreen.was_playlist_visible);
}

// Detects movement by comparing pointer positions between calls, so it does not depend on mouse
// events reaching this window. A movement resets the count and brings back the bar and the
// pointer.
void Rozodid::_fs_update_controls() {
    const QPoint now = QCursor::pos();
    if (now != fullscreen.last_cursor) {
        fullscreen.last_cursor = now;
        fullscreen.idle_ticks = 0;
        if (controls.bar->isHidden()) {
            controls.bar->show();
            unsetCursor();
        }
        return;
    }
    ++fullscreen.idle_ticks;
    // The ninth call in a row without movement hides the bar; at one call per 250 ms that is about
    // 2.25 seconds.
    if (fullscreen.idle_ticks > FS_IDLE_TICKS && controls.bar->isVisible()) {
        controls.bar->hide();
        setCursor(Qt::BlankCursor);
    }
}

void Rozodid::toggle_maximize() {
    // Full screen is left only through exit_fullscreen(), which also brings back the hidden parts.
    if (isFullScreen()) return;
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void Rozodid::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted on entering, so this check decides what
    // dropEvent() gets to see.
    if (event->mimeData() && event->mimeData()->hasUrls())
        accept_as_copy(event);
    else
        event->ignore();
}

void Rozodid::dropEvent(QDropEvent* event) {
    const QStringList paths = local_paths(event->mimeData());
    // The count is taken before add_paths() runs, so it tells whether the list was empty before
    // this drop.
    if (!paths.isEmpty()) add_paths(paths, playlist.list->count() == 0);
    accept_as_copy(event);
}

void Rozodid::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    // Qt counts a tilt to the left as a positive horizontal step; a tilt to
    // the right must skip forward, so the sign is turned round.
    const int dx = -event->angleDelta().x();
    const bool shifted = event->modifiers().testFlag(Qt::ShiftModifier);
    // A sideways tilt, or Shift with the vertical wheel, skips; the plain wheel changes the
    // volume. Sideways movement wins when both are present. Only the sign counts: a raw x of +120
    // becomes -120 and skips back 5000 ms, as would a smaller step.
    if (dx != 0 || (shifted && dy != 0)) {
        const int d = dx != 0 ? dx : dy;
        if (d > 0) {
            nudge(+SKIP_MS);
            statusBar()->showMessage(QStringLiteral("▶ 5초 앞으로"), 800);
        } else {
            nudge(-SKIP_MS);
            statusBar()->showMessage(QStringLiteral("◀ 5초 뒤로"), 800);
        }
    } else if (dy != 0) {
        controls.volume->setValue(std::clamp(controls.volume->value() + (dy > 0 ? VOLUME_STEP : -VOLUME_STEP), 0, 150));
        // Read back from the slider, so the message shows the clamped value.
        statusBar()->showMessage(QStringLiteral("🔊 음량 %1%").arg(controls.volume->value()), 800);
    }
    event->accept();
}

void Rozodid::open_from_second_start(const QStringList& paths) {
    if (!paths.isEmpty()) add_paths(paths, true);
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

}  // namespace rozodid
