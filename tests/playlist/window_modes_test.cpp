// Keys, the wheel, drops on the window, maximising, full screen and the
// detachable playlist, on a real X server.
#include "playlist/window_fixture.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QLabel>
#include <QTimer>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QMessageBox>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

namespace rozodid::test {
namespace {

// Every test gets its own window, shown and active. Activation matters because the shortcuts use
// window scope and fire only while the window owning them is active, so a key sent earlier would
// do nothing.
class ModesTest : public WindowTest {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test sends keys to a window
    // that never became active.
    void SetUp() override {
        WindowTest::SetUp();
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    // Keys go to the main window and not to a focused child. Their effects are mostly checked on
    // the next line, so a shortcut's handler has to finish its visible work before keyClick
    // returns.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w.get(), k, m); }
    // A wheel event handed to the main window itself.
    void wheel(QPoint angle, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // An arbitrary point: sendEvent hands the event straight to the window, whatever widget
        // lies under it.
        const QPointF at(20, 20);
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), angle, Qt::NoButton, m, Qt::NoScrollPhase, false);
        // Events start out accepted, so the flag is cleared first and the check after delivery
        // does not simply read back the initial value.
        e.setAccepted(false);
        QApplication::sendEvent(w.get(), &e);
        EXPECT_TRUE(e.isAccepted());
    }
    // A real wheel turn over the video area, through the X server: buttons 4
    // and 5 turn up and down, 6 and 7 tilt left and right.
    void x_wheel(int button, bool shift = false) {
        // xdotool moves the pointer in screen coordinates, hence the mapping from the frame's own
        // centre.
        const QPoint at = w->view.video_frame->mapToGlobal(w->view.video_frame->rect().center());
        // The short sleep lets the pointer's arrival be noticed before the button click follows
        // it.
        QStringList args = {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.05"};
        // Shift is held by the same xdotool command that clicks and is released at its end, so it
        // cannot stay pressed for later steps.
        if (shift) args << "keydown" << "shift";
        args << "click" << QString::number(button);
        if (shift) args << "keyup" << "shift";
        // execute blocks until xdotool exits and returns a negative value when it cannot be
        // started, so a machine without the tool fails here and not in a later check.
        ASSERT_EQ(QProcess::execute("xdotool", args), 0);
        // When xdotool exits, the events have only reached the X server. Running the event loop
        // lets Qt receive and handle them before the caller checks anything.
        QTest::qWait(150);
    }
    // The panel's place: inside the splitter, or in the floating window.
    bool docked() const { return w->playlist.panel->parentWidget() == w->view.splitter; }
};

// The comparison is ordered: actions() lists actions in the order they were added, so moving a
// shortcut fails this test as much as changing one.
TEST_F(ModesTest, ShortcutTable) {
    QStringList keys;
    for (QAction* a : w->actions()) {
        if (a->shortcut().isEmpty()) continue;
        keys << a->shortcut().toString();
        EXPECT_TRUE(a->text().isEmpty());
        // Window scope keeps these keys from acting while the floating playlist, a separate
        // top-level window, is active.
        EXPECT_EQ(a->shortcutContext(), Qt::WindowShortcut);
    }
    // Return is the main key and Enter the one on the keypad; Qt treats them as two keys, so each
    // needs an entry.
    EXPECT_EQ(keys, (QStringList{"Space", "S", "N", "P", "M", "F", "Return", "Enter", "Esc", "L", "D", "R", "H",
                                 "Ctrl+O", "Right", "Left", "Up", "Down", "Z", "X"}));
}

TEST_F(ModesTest, KeysDriveTheTransport) {
    w->add_paths({test_media("clip_a.mp4"), test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    // The title is compared right after the key with no wait, so changing track must update it
    // synchronously and not when the engine reports back.
    key(Qt::Key_N);
    EXPECT_EQ(title_name(), "long_d.mkv");
    key(Qt::Key_P);
    EXPECT_EQ(title_name(), "clip_a.mp4");
    key(Qt::Key_R);
    EXPECT_EQ(w->playback.repeat, RepeatMode::all);
    key(Qt::Key_H);
    EXPECT_TRUE(w->playback.shuffle);
    key(Qt::Key_S);
    EXPECT_EQ(w->controls.btn_play->text(), "▶");
    key(Qt::Key_Space);
    EXPECT_EQ(w->controls.btn_play->text(), "⏸");
    key(Qt::Key_M);
    key(Qt::Key_M);
    // Read after the pair of M presses, so the steps below are measured from the value those
    // presses left.
    const int v = w->controls.volume->value();
    // Emptied here so that any text found after the volume keys must have come from them.
    w->statusBar()->clearMessage();
    key(Qt::Key_Up);
    EXPECT_EQ(w->controls.volume->value(), v + 5);
    key(Qt::Key_Down);
    // Two steps down from v + 5 give v - 5.
    key(Qt::Key_Down);
    EXPECT_EQ(w->controls.volume->value(), v - 5);
    // Near the upper limit a step is cut short: 148 + 5 would be 153, but the value stops at 150.
    w->controls.volume->setValue(148);
    key(Qt::Key_Up);
    EXPECT_EQ(w->controls.volume->value(), 150);
    // The same at the lower limit: 3 - 5 would be -2, and the value stops at 0.
    w->controls.volume->setValue(3);
    key(Qt::Key_Down);
    EXPECT_EQ(w->controls.volume->value(), 0);
    EXPECT_TRUE(status().isEmpty()) << "volume keys show no status text, unlike the wheel";
    // The scripted entry has to be in place before the key is sent, because the shortcut is
    // handled inside keyClick.
    dialogs->file_lists.push_back({});
    key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_FALSE(dialogs->calls.empty());
    EXPECT_EQ(dialogs->calls.back().kind, "open_files");
}

TEST_F(ModesTest, ArrowsSkipFiveSeconds) {
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    // Starting at ten seconds leaves room for skips in both directions.
    w->player.set_time(10000);
    // A seek takes effect in the engine some time later. Skipping before it lands could start from
    // the old position.
    ASSERT_TRUE(wait_for([&] { return engine_time() >= 10000; }));
    key(Qt::Key_Right);
    EXPECT_TRUE(wait_for([&] { return engine_time() >= 15000; }));
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    // Two skips back from about 15000 lead to about 5000; the looser bound leaves room for
    // playback running on meanwhile.
    EXPECT_TRUE(wait_for([&] { return engine_time() < 14000; }));
}

TEST_F(ModesTest, ReturnAndEnterMaximiseEscapeDoesNothingInNormal) {
    key(Qt::Key_Escape);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_FALSE(w->isMaximized());
    key(Qt::Key_Return);
    EXPECT_TRUE(w->isMaximized());
    key(Qt::Key_Return);
    EXPECT_FALSE(w->isMaximized());
    // The keypad modifier makes this the event a real keypad Enter produces.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(w->isMaximized());
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(w->isMaximized());
}

TEST_F(ModesTest, FullScreenEnterAndLeave) {
    key(Qt::Key_F);
    ASSERT_TRUE(w->isFullScreen());
    EXPECT_TRUE(w->controls.bar->isHidden());
    EXPECT_TRUE(w->statusBar()->isHidden());
    EXPECT_TRUE(w->playlist.panel->isHidden());
    EXPECT_EQ(w->cursor().shape(), Qt::BlankCursor);
    key(Qt::Key_Return);  // nothing in full screen
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_FALSE(w->isMaximized());
    key(Qt::Key_Escape);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_TRUE(w->controls.bar->isVisible());
    EXPECT_TRUE(w->statusBar()->isVisible());
    EXPECT_TRUE(w->playlist.panel->isVisible());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // The button and a double click on the video toggle too.
    w->controls.btn_full->click();
    EXPECT_TRUE(w->isFullScreen());
    // The frame receives the double click itself, so this also shows that the video area passes it
    // on to the window's full screen toggle.
    QTest::mouseDClick(w->view.video_frame, Qt::LeftButton);
    EXPECT_FALSE(w->isFullScreen());
    key(Qt::Key_F);
    key(Qt::Key_F);
    EXPECT_FALSE(w->isFullScreen());
}

// Full screen hides the panel, so leaving must restore the earlier visibility and not simply show
// it. The earlier maximised state, by contrast, is not restored.
TEST_F(ModesTest, FullScreenRemembersAHiddenPlaylistAndLeavesMaximisedAsNormal) {
    key(Qt::Key_L);
    ASSERT_TRUE(w->playlist.panel->isHidden());
    key(Qt::Key_F);
    key(Qt::Key_F);
    EXPECT_TRUE(w->playlist.panel->isHidden());
    // Shows the panel again, so the second half covers the opposite case: visible before full
    // screen and visible after it.
    key(Qt::Key_L);
    key(Qt::Key_Return);
    ASSERT_TRUE(w->isMaximized());
    key(Qt::Key_F);
    EXPECT_TRUE(w->isFullScreen());
    key(Qt::Key_Escape);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_FALSE(w->isMaximized());
    EXPECT_TRUE(w->playlist.panel->isVisible());
}

TEST_F(ModesTest, FullScreenLeavesADetachedPlaylistAlone) {
    key(Qt::Key_D);
    ASSERT_NE(w->playlist.window, nullptr);
    // Detaching opens a second top-level window that may take the activation, so the main window
    // gets it back before full screen starts.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->toggle_fullscreen();
    EXPECT_TRUE(w->playlist.window->isVisible());
    EXPECT_TRUE(w->playlist.panel->isVisible());
    w->exit_fullscreen();
    EXPECT_TRUE(w->playlist.window->isVisible());
    EXPECT_FALSE(docked());
}

TEST_F(ModesTest, ControlsHideWhenTheMouseRests) {
    w->view.timer->stop();  // the test runs the tick's duty itself
    // Gives the pointer a known starting place, so the later move is certain to be a change.
    QCursor::setPos(400, 300);
    QTest::qWait(50);
    w->toggle_fullscreen();
    ASSERT_TRUE(w->isFullScreen());
    // A move brings the bar and the pointer back.
    QCursor::setPos(410, 300);
    QTest::qWait(50);
    // One call stands for one timer tick. It sees that the pointer moved, shows the bar and starts
    // the idle count afresh.
    w->_fs_update_controls();
    EXPECT_TRUE(w->controls.bar->isVisible());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // Eight ticks without movement must leave the bar up. With the next one that makes nine, and
    // nine ticks in about 2.25 s means roughly 250 ms each.
    for (int tick = 1; tick <= 8; ++tick) {
        w->_fs_update_controls();
        EXPECT_TRUE(w->controls.bar->isVisible()) << tick;
    }
    w->_fs_update_controls();  // the ninth idle tick
    EXPECT_TRUE(w->controls.bar->isHidden());
    EXPECT_EQ(w->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(w->statusBar()->isHidden());
    // A move of a single pixel is enough to count as movement.
    QCursor::setPos(411, 300);
    QTest::qWait(50);
    w->_fs_update_controls();
    EXPECT_TRUE(w->controls.bar->isVisible());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(w->statusBar()->isHidden());  // only the bar comes and goes
    w->exit_fullscreen();
}

// Here the window's own timer stays running, unlike in the test above, so this covers the link
// from the tick to the hiding and showing.
TEST_F(ModesTest, TheTickRunsTheFullScreenDuty) {
    QCursor::setPos(300, 300);
    w->toggle_fullscreen();
    // Moved after entering full screen, so that a tick finds a position different from the earlier
    // one.
    QCursor::setPos(320, 300);
    ASSERT_TRUE(wait_for([&] { return w->controls.bar->isVisible(); }, 2000));
    // Resting for about 2.25 s hides it again.
    EXPECT_TRUE(wait_for([&] { return w->controls.bar->isHidden(); }, 5000));
    w->exit_fullscreen();
}

TEST_F(ModesTest, WheelOverTheVideo) {
    // Skips show their text even when nothing plays.
    x_wheel(5, true);
    EXPECT_EQ(status(), "◀ 5초 뒤로");
    // A tilt to the right skips forward, to the left back.
    x_wheel(7);
    EXPECT_EQ(status(), "▶ 5초 앞으로");
    x_wheel(6);
    EXPECT_EQ(status(), "◀ 5초 뒤로");
    w->controls.volume->setValue(148);
    x_wheel(4);
    EXPECT_EQ(w->controls.volume->value(), 150);
    EXPECT_EQ(status(), "🔊 음량 150%");
    // The volume is already at its limit, so the next turn changes no value. Clearing the text
    // proves that the message is shown anyway.
    w->statusBar()->clearMessage();
    x_wheel(4);
    EXPECT_EQ(w->controls.volume->value(), 150);
    EXPECT_EQ(status(), "🔊 음량 150%");
    x_wheel(5);
    EXPECT_EQ(w->controls.volume->value(), 145);
    EXPECT_EQ(status(), "🔊 음량 145%");

    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    w->player.set_time(10000);
    ASSERT_TRUE(wait_for([&] { return engine_time() >= 10000; }));
    // Shift turns the vertical wheel from volume to skipping: up goes forward, down goes back.
    x_wheel(4, true);
    EXPECT_TRUE(wait_for([&] { return engine_time() >= 15000; }));
    EXPECT_EQ(status(), "▶ 5초 앞으로");
}

// Only the sign of the angle counts, not its size. From 100, an angle of -1 gives 95 and one of
// 960 gives 100 again, a single step of 5 each time.
TEST_F(ModesTest, EveryWheelEventIsOneStep) {
    w->controls.volume->setValue(100);
    wheel({0, -1});
    EXPECT_EQ(w->controls.volume->value(), 95);
    wheel({0, 960});
    EXPECT_EQ(w->controls.volume->value(), 100);
    wheel({-15, 0});  // Qt's sign for a tilt to the right
    EXPECT_EQ(status(), "▶ 5초 앞으로");
    // Any horizontal part wins over the vertical one: 3 sideways beats 120 upwards. The volume
    // still being 100 further down confirms that no volume step was taken.
    wheel({3, 120});  // horizontal first: a small tilt to the left
    EXPECT_EQ(status(), "◀ 5초 뒤로");
    w->statusBar()->clearMessage();
    wheel({0, 0});  // accepted, nothing else
    EXPECT_EQ(w->controls.volume->value(), 100);
    EXPECT_TRUE(status().isEmpty());
    w->controls.volume->setValue(2);
    // 2 - 5 would be -3; the value stops at 0 and the message shows the limited value.
    wheel({0, -120});
    EXPECT_EQ(w->controls.volume->value(), 0);
    EXPECT_EQ(status(), "🔊 음량 0%");
}

TEST_F(ModesTest, DropsOnTheWindow) {
    const QString folder = test_media("folder");
    QMimeData mime;
    // A folder, a text file named directly and a web address arrive together, to show which of
    // them end up as rows.
    mime.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(folder + "/Notes.TXT"),
                  QUrl("https://example.com/a.mp4")});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(w.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &drop);
    // The text file and the web address get no row, while a media file with an upper-case ending
    // does.
    EXPECT_EQ(rows(), (QStringList{"A clip.mp4", "b clip.mkv", "한글 영상.MP4", "c tone.mp3"}));
    // The list was empty before, so the drop also starts its first row.
    EXPECT_EQ(title_name(), "A clip.mp4");
    // Onto a list that has rows: only added.
    w->play_index(1);
    QMimeData more;
    more.setUrls({QUrl::fromLocalFile(test_media("clip_a.mp4"))});
    // Qt delivers a drop to the widget that accepted the preceding enter and forgets that target
    // afterwards, so every drop needs its own enter event first.
    QDragEnterEvent enter_again(QPoint(50, 50), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter_again);
    QDropEvent again(QPointF(50, 50), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &again);
    // Four rows plus one. The title below shows that the row being played was not interrupted.
    EXPECT_EQ(w->playlist.list->count(), 5);
    EXPECT_EQ(title_name(), "b clip.mkv");

    // Shift proposes a move, which would have the source delete the files:
    // the window takes them as a copy.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent shifted_enter(QPoint(50, 50), offered, &more, Qt::LeftButton, Qt::ShiftModifier);
    // Checks the premise: without a proposed move, the copy action seen below would prove nothing.
    ASSERT_EQ(shifted_enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(w.get(), &shifted_enter);
    EXPECT_TRUE(shifted_enter.isAccepted());
    EXPECT_EQ(shifted_enter.dropAction(), Qt::CopyAction);
    QDropEvent shifted(QPointF(50, 50), offered, &more, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(w.get(), &shifted);
    EXPECT_TRUE(shifted.isAccepted());
    EXPECT_EQ(shifted.dropAction(), Qt::CopyAction);
    // This file is already in the list, and dropping it again still adds a row: 5 + 1 = 6.
    EXPECT_EQ(w->playlist.list->count(), 6);

    QMimeData text;
    text.setText("selected words from a browser");
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts out accepted, so the window has to refuse the event actively.
    refused.setAccepted(true);
    QApplication::sendEvent(w.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(ModesTest, DetachAndDockWithD) {
    w->add_paths({test_media("clip_a.mp4"), test_media("clip_b.mkv"), test_media("tone_c.mp3")}, true);
    w->playlist.list->clearSelection();
    // The selected row differs from the playing row 0, so selection and bold type can be followed
    // separately through the move.
    w->playlist.list->item(2)->setSelected(true);
    key(Qt::Key_D);
    ASSERT_NE(w->playlist.window, nullptr);
    EXPECT_FALSE(docked());
    EXPECT_EQ(w->playlist.btn_detach->text(), "⧉ 다시 도킹");
    EXPECT_EQ(w->playlist.window->windowTitle(), "재생 목록 — Rozodid");
    EXPECT_EQ(w->playlist.window->size(), QSize(360, 620));
    EXPECT_EQ(w->playlist.window->parentWidget(), nullptr);
    EXPECT_TRUE(w->playlist.window->isVisible());
    // QRect::right() is the last column inside the window, so + 1 gives the first one outside, and
    // 12 is the gap. A window at x 100 and 1280 wide has right() 1379, which puts the playlist at
    // x 1392.
    EXPECT_EQ(w->playlist.window->pos(), QPoint(w->geometry().right() + 1 + 12, w->geometry().y()));
    // value(1) also yields 0 when the splitter has no second entry, so this holds once the panel
    // has left it.
    EXPECT_EQ(w->view.splitter->sizes().value(1), 0);
    // Rows, selection, the bold playing row and the count travel along.
    EXPECT_EQ(w->playlist.list->count(), 3);
    EXPECT_TRUE(w->playlist.list->item(2)->isSelected());
    EXPECT_EQ(bold_rows(), QList<int>{0});
    EXPECT_EQ(w->playlist.count_label->text(), "3개 항목");

    w->playlist.btn_detach->click();  // docks again
    EXPECT_EQ(w->playlist.window, nullptr);
    EXPECT_TRUE(docked());
    EXPECT_EQ(w->playlist.btn_detach->text(), "⧉ 창 분리");
    EXPECT_TRUE(w->playlist.panel->isVisible());
    EXPECT_EQ(w->width(), 1280);
    const QList<int> sizes = w->view.splitter->sizes();
    EXPECT_EQ(sizes.value(1), 320);
    EXPECT_TRUE(w->playlist.list->item(2)->isSelected());
    EXPECT_EQ(bold_rows(), QList<int>{0});
    EXPECT_EQ(w->playlist.count_label->text(), "3개 항목");
}

TEST_F(ModesTest, ClosingTheFloatingWindowDocks) {
    w->detach_playlist();
    // A QPointer becomes null when its object is destroyed, which lets the last check see the
    // deletion without touching freed memory.
    QPointer<QWidget> floating = w->playlist.window;
    floating->close();
    EXPECT_EQ(w->playlist.window, nullptr);
    EXPECT_TRUE(docked());
    EXPECT_TRUE(w->playlist.panel->isVisible());
    EXPECT_EQ(w->view.splitter->sizes().value(1), 320);
    // The window is dropped from the playlist at once but deleted later through the event queue.
    // Flushing the deferred deletes makes that happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(floating.isNull());
}

TEST_F(ModesTest, PlaylistToggleInBothStates) {
    key(Qt::Key_L);
    EXPECT_TRUE(w->playlist.panel->isHidden());
    // Hidden, then detached: it shows in the new window.
    key(Qt::Key_D);
    EXPECT_TRUE(w->playlist.panel->isVisible());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    key(Qt::Key_L);
    // While detached, L hides the whole floating window; while docked it hides the panel.
    EXPECT_TRUE(w->playlist.window->isHidden());
    w->controls.btn_list->click();
    EXPECT_TRUE(w->playlist.window->isVisible());
    EXPECT_EQ(w->playlist.panel->parentWidget(), w->playlist.window);
    key(Qt::Key_D);
    EXPECT_TRUE(docked());
}

TEST_F(ModesTest, KeysDoNothingWhileThePlaylistWindowIsActive) {
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    w->detach_playlist();
    w->playlist.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->playlist.window));
    QTest::keyClick(w->playlist.window, Qt::Key_S);
    QTest::keyClick(w->playlist.window, Qt::Key_Space);
    // Gives a wrongly triggered stop or pause time to reach the engine before its state is read.
    QTest::qWait(300);
    EXPECT_EQ(state(), PlayerState::playing);
    EXPECT_EQ(w->controls.btn_play->text(), "⏸");
}

TEST_F(ModesTest, ClosingTheMainWindowWhileDetachedDoesNotDock) {
    w->detach_playlist();
    // Kept from before the close, to show that the playlist still holds the same window
    // afterwards. Closing the main window only hides it, whereas closing the floating window
    // itself docks the panel.
    QWidget* floating = w->playlist.window;
    w->close();
    EXPECT_FALSE(floating->isVisible());
    EXPECT_EQ(w->playlist.window, floating);
    EXPECT_FALSE(docked());
    EXPECT_EQ(w->playlist.btn_detach->text(), "⧉ 다시 도킹");
}

TEST_F(ModesTest, FloatingPlaylistStaysOnTheScreenAndIsDark) {
    const QRect available = w->screen()->availableGeometry();
    // The main window at the right edge: beside it there is no room.
    w->move(available.right() - w->frameGeometry().width() + 1, available.top() + 40);
    // The window manager carries out a move in its own time, so detaching waits until the window
    // has really reached the right half.
    ASSERT_TRUE(wait_for([&] { return w->geometry().right() > available.center().x(); }));
    w->detach_playlist();
    QWidget* floating = w->playlist.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(floating));
    EXPECT_TRUE(available.contains(floating->geometry())) << floating->geometry().x() << "," << floating->geometry().y();
    EXPECT_EQ(floating->size(), QSize(360, 620));
    // The dark style reaches the parentless window and a dialog.
    EXPECT_EQ(floating->palette().color(QPalette::Window), QColor("#1b1d23"));
    QMessageBox box(QMessageBox::Information, "t", "x");
    // Applies the style to the box without showing it, so its palette can be read without opening
    // a modal dialog.
    box.ensurePolished();
    EXPECT_EQ(box.palette().color(QPalette::Window), QColor("#1b1d23"));
    w->dock_playlist();
}

TEST_F(ModesTest, TheVideoAreaKeepsItsSize) {
    const int height = w->view.video_frame->height();
    ASSERT_GT(height, 0);
    // The first message does not take room from the video.
    w->statusBar()->showMessage("셔플 켜짐", 1500);
    // Lets a pending layout run; otherwise the old height would be read back even if the message
    // had taken space.
    QTest::qWait(50);
    EXPECT_EQ(w->view.video_frame->height(), height);
    w->toggle_fullscreen();
    ASSERT_TRUE(wait_for([&] { return w->isFullScreen(); }));
    w->exit_fullscreen();
    // Leaving full screen and laying out the window again do not finish together, so both
    // conditions are awaited.
    ASSERT_TRUE(wait_for([&] { return !w->isFullScreen() && w->view.video_frame->height() == height; }));
    // The splitter cannot squeeze the video to nothing.
    const int total = w->view.splitter->width();
    // Asks for no video width at all. Because the first pane is not collapsible, the splitter
    // holds it at its minimum width instead.
    w->view.splitter->setSizes({0, total});
    EXPECT_GE(w->view.video_frame->width(), VIDEO_MIN_WIDTH);
    EXPECT_FALSE(w->view.splitter->isCollapsible(0));
}

}  // namespace
}  // namespace rozodid::test
