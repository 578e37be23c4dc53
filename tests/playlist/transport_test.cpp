// Transport control and the tick with the real engine playing real files.
#include "app/transport_rules.h"
#include "playlist/window_fixture.h"

#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace rozodid::test {
namespace {

using TransportTest = WindowTest;

// Starts nothing, so each test decides which row plays first and when.
void put_rows(Rozodid& w, const QStringList& paths) {
    for (const QString& p : paths) w.playlist.list->addItem(new PlaylistItem(p));
    w._refresh_count();
}

// Three different names in a known order, so the window title tells which of rows 0, 1 and 2 is
// playing.
QStringList three() { return {test_media("clip_a.mp4"), test_media("clip_b.mkv"), test_media("tone_c.mp3")}; }

TEST_F(TransportTest, PlayBeforeAnythingPlayed) {
    // Empty list: the add-files dialog.
    dialogs->file_lists.push_back({});
    w->toggle_play();
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].kind, "open_files");
    // Rows but nothing played: the list's current row, else row 0.
    put_rows(*w, three());
    // Clears the current row to force the fallback to row 0; CurrentRowStartsFirst covers the
    // other branch.
    w->playlist.list->setCurrentRow(-1);
    w->toggle_play();
    EXPECT_EQ(title_name(), "clip_a.mp4");
}

TEST_F(TransportTest, CurrentRowStartsFirst) {
    put_rows(*w, three());
    w->playlist.list->setCurrentRow(2);
    w->toggle_play();
    EXPECT_EQ(title_name(), "tone_c.mp3");
}

TEST_F(TransportTest, PauseResumeAndStop) {
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    // The length is known only some time after the start. Waiting for it here lets the check after
    // stop() show that the length is kept.
    ASSERT_TRUE(wait_for([&] { return w->controls.dur_label->text() == "00:30"; }));
    w->toggle_play();
    // The button changes at once, ahead of the engine, which pauses a little later.
    EXPECT_EQ(w->controls.btn_play->text(), "▶");
    // A tick before the engine has paused still reads "playing"; the button
    // follows the engine once it reports the pause.
    w->_tick_impl();
    ASSERT_TRUE(wait_for([&] { return state() == PlayerState::paused; }));
    EXPECT_TRUE(wait_for([&] { return w->controls.btn_play->text() == "▶"; }));
    w->toggle_play();
    EXPECT_EQ(w->controls.btn_play->text(), "⏸");
    ASSERT_TRUE(wait_playing());
    EXPECT_TRUE(wait_for([&] { return w->controls.btn_play->text() == "⏸"; }));

    w->stop();
    EXPECT_EQ(w->controls.btn_play->text(), "▶");
    EXPECT_EQ(w->controls.seek->value(), 0);
    EXPECT_EQ(w->controls.time_label->text(), "00:00");
    // Stopping resets the position only; length, title and playing row stay, so play can start the
    // same file again.
    EXPECT_EQ(w->controls.dur_label->text(), "00:30");
    EXPECT_EQ(w->windowTitle(), "Rozodid — long_d.mkv");
    EXPECT_EQ(w->_current_row(), 0);
    ASSERT_TRUE(wait_for([&] { return state() == PlayerState::stopped; }));
    // A tick on a stopped engine has to leave the button alone.
    w->_tick_impl();
    EXPECT_EQ(w->controls.btn_play->text(), "▶");
    // Play after stop starts the same file again.
    w->toggle_play();
    EXPECT_TRUE(wait_playing());
    EXPECT_EQ(w->windowTitle(), "Rozodid — long_d.mkv");
}

TEST_F(TransportTest, NextAndPreviousWrap) {
    put_rows(*w, three());
    w->play_index(2);
    w->play_next();
    EXPECT_EQ(w->_current_row(), 0);
    // Row 0 has only just started, so the five-second rule does not restart it and 0 wraps to 2.
    w->play_prev();  // at the start of the file: the previous row, wrapping
    EXPECT_EQ(w->_current_row(), 2);
    w->play_prev();
    EXPECT_EQ(w->_current_row(), 1);
    // The playing row left the list: next gives row 0, previous the last row.
    w->playlist.list->clearSelection();
    w->playlist.list->item(1)->setSelected(true);
    w->remove_selected();
    // clip_a and tone_c are left and no row is playing, so next counts as coming from -1 and gives
    // row 0.
    w->play_next();
    EXPECT_EQ(title_name(), "clip_a.mp4");
    w->clear_playlist();
    // With no rows left both calls do nothing, and the title still names the last file.
    w->play_next();
    w->play_prev();
    EXPECT_EQ(title_name(), "clip_a.mp4");
}

TEST_F(TransportTest, PreviousRestartsAfterFiveSeconds) {
    put_rows(*w, {test_media("clip_a.mp4"), test_media("long_d.mkv")});
    w->play_index(1);
    ASSERT_TRUE(wait_playing());
    w->player.set_time(8000);
    // Seeking takes effect later, so play_prev must wait until the engine itself reports more than
    // five seconds.
    ASSERT_TRUE(wait_for([&] { return engine_time() > 5000; }));
    w->play_prev();
    // Going back a row would show clip_a.mp4, so this title proves the restart.
    EXPECT_EQ(title_name(), "long_d.mkv");
    // A time of -1 means the engine has none, so the lower bound keeps it from passing as a
    // position near the start.
    EXPECT_TRUE(wait_for([&] { return engine_time() >= 0 && engine_time() < 3000; }));
}

TEST_F(TransportTest, ShuffleWithOneRowPlaysItAgain) {
    put_rows(*w, {test_media("clip_a.mp4")});
    w->toggle_shuffle();
    w->play_index(0);
    // Used as a marker: starting a file clears the flag, which shows a new start where row and
    // title cannot change.
    w->playback.end_handled = true;
    w->play_next();
    EXPECT_EQ(w->_current_row(), 0);
    EXPECT_FALSE(w->playback.end_handled);  // started again
    w->playback.end_handled = true;
    w->play_prev();
    EXPECT_FALSE(w->playback.end_handled);
}

TEST_F(TransportTest, EndGoesToTheNextRowThenStops) {
    put_rows(*w, three());
    play_to_near_end(1);
    ASSERT_TRUE(wait_for([&] { return title_name() == "tone_c.mp3"; }));
    ASSERT_TRUE(wait_playing());
    skip_to_near_end();
    ASSERT_TRUE(wait_for([&] { return w->controls.btn_play->text() == "▶"; }));
    EXPECT_EQ(title_name(), "tone_c.mp3");
    EXPECT_EQ(w->controls.seek->value(), 0);
    EXPECT_EQ(w->controls.time_label->text(), "00:00");
    // The flag stays set after the stop, so later ticks do not handle the same end again.
    EXPECT_TRUE(w->playback.end_handled);
}

TEST_F(TransportTest, RestartAfterTheEndHandlesTheNextEnd) {
    put_rows(*w, {test_media("clip_a.mp4"), test_media("clip_b.mkv")});
    play_to_near_end(1);  // the last row: its end stops the player
    // Waits for both the handled end and the halted engine, so toggle_play starts the file anew
    // rather than pausing it.
    ASSERT_TRUE(wait_for([&] { return w->playback.end_handled && state() != PlayerState::playing; }));
    w->cycle_repeat();  // repeat all: the next end goes on to row 0
    // This start has to clear end_handled; left set, it would keep the second end from being
    // handled and the title would never change.
    w->toggle_play();   // the same file from its start
    ASSERT_TRUE(wait_playing());
    EXPECT_EQ(title_name(), "clip_b.mkv");
    skip_to_near_end();
    EXPECT_TRUE(wait_for([&] { return title_name() == "clip_a.mp4"; }));
}

TEST_F(TransportTest, EndAfterThePlayingRowWasRemovedPlaysRowZero) {
    put_rows(*w, three());
    play_to_near_end(2);
    w->playlist.list->clearSelection();
    w->playlist.list->item(2)->setSelected(true);
    // Has to happen before the end arrives. The end then finds no playing row and two rows left,
    // and the next row after -1 is 0.
    w->remove_selected();
    ASSERT_TRUE(wait_for([&] { return title_name() == "clip_a.mp4"; }));
}

TEST_F(TransportTest, RepeatOneReplaysUntilItsRowGoes) {
    put_rows(*w, three());
    // Each call moves on one step: off to all, then all to one.
    w->cycle_repeat();
    w->cycle_repeat();
    ASSERT_EQ(w->playback.repeat, RepeatMode::one);
    play_to_near_end(1);
    // The slider reaches the end, then the same file starts over.
    ASSERT_TRUE(wait_for([&] { return w->controls.seek->value() > 800; }));
    ASSERT_TRUE(wait_for([&] { return w->controls.seek->value() < 300 && state() == PlayerState::playing; }));
    EXPECT_EQ(title_name(), "clip_b.mkv");
    EXPECT_EQ(w->_current_row(), 1);
    // Its row removed: the end stops playback.
    w->playlist.list->clearSelection();
    w->playlist.list->item(1)->setSelected(true);
    w->remove_selected();
    skip_to_near_end();
    ASSERT_TRUE(wait_for([&] { return w->controls.btn_play->text() == "▶"; }));
    // The list still has two rows, but repeat one without its row stops and does not move on to
    // another.
    EXPECT_EQ(state(), PlayerState::stopped);
}

TEST_F(TransportTest, RepeatAllWrapsAround) {
    put_rows(*w, three());
    w->cycle_repeat();
    ASSERT_EQ(w->playback.repeat, RepeatMode::all);
    play_to_near_end(2);
    ASSERT_TRUE(wait_for([&] { return title_name() == "clip_a.mp4"; }));
    EXPECT_TRUE(wait_playing());
}

TEST_F(TransportTest, ShuffleRoundPlaysEachRowOnceThenStops) {
    put_rows(*w, three());
    w->toggle_shuffle();
    QStringList seen;
    play_to_near_end(0);
    seen << title_name();
    for (int i = 0; i < 2; ++i) {
        // The order is random, so the test waits for any title not seen yet. A repeat within the
        // round would make this wait run out.
        ASSERT_TRUE(wait_for([&] { return !seen.contains(title_name()); })) << i;
        seen << title_name();
        ASSERT_TRUE(wait_playing());
        skip_to_near_end();
    }
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 3);
    // The third end: the round is over.
    ASSERT_TRUE(wait_for([&] { return w->controls.btn_play->text() == "▶"; }));
    // Emptied at the end of the round, so that the next one can choose from every row again.
    EXPECT_TRUE(w->playback.played_paths.isEmpty());
    EXPECT_EQ(w->controls.seek->value(), 0);
    EXPECT_EQ(w->controls.time_label->text(), "00:00");
}

// libVLC 3.0 reports a file it cannot read as ended, not as an error, so the
// list moves on past it like past any other file.
TEST_F(TransportTest, UnreadableFileEndsAndTheListMovesOn) {
    const QString broken = home.path() + "/broken.mp4";
    ASSERT_TRUE(write_all(broken, QByteArray(4096, 'x')));
    put_rows(*w, {broken, test_media("clip_a.mp4")});
    w->play_index(0);
    ASSERT_TRUE(wait_for([&] { return title_name() == "clip_a.mp4"; }));
    EXPECT_TRUE(wait_playing());
}

TEST_F(TransportTest, RepeatShuffleAndSpeedControls) {
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    const QStringList labels = {"반복: 전체", "반복: 한 곡", "반복: 끔"};
    const QStringList icons = {"🔁", "🔂", "🔁"};
    // Three presses go once around the cycle and end at off, where it began.
    for (int i = 0; i < 3; ++i) {
        w->cycle_repeat();
        EXPECT_EQ(status(), labels[i]);
        EXPECT_EQ(w->controls.btn_repeat->text(), icons[i]);
        EXPECT_EQ(w->controls.btn_repeat->toolTip(), labels[i]);
    }
    EXPECT_EQ(w->playback.repeat, RepeatMode::none);

    const QSet<QString> played = w->playback.played_paths;
    w->toggle_shuffle();
    EXPECT_TRUE(w->playback.shuffle);
    EXPECT_EQ(w->controls.btn_shuffle->styleSheet(), "color:#2d6cdf;");
    EXPECT_EQ(status(), "셔플 켜짐");
    w->toggle_shuffle();
    EXPECT_EQ(w->controls.btn_shuffle->styleSheet(), "");
    EXPECT_EQ(status(), "셔플 꺼짐");
    // Turning shuffle on and off must not forget what has played, as the round is worked out from
    // this set.
    EXPECT_EQ(w->playback.played_paths, played);

    w->set_rate(1.25);
    EXPECT_EQ(w->controls.btn_speed->text(), "배속 1.25x");
    // The clock takes the new rate a little later than the button, so it is waited for.
    ASSERT_TRUE(wait_for([&] { return w->playback_clock->rate.load() == 1.25; }));
    w->set_rate(2.0);
    EXPECT_EQ(w->controls.btn_speed->text(), "배속 2.0x");
}

TEST_F(TransportTest, NudgeNeedsATimeAndNeverGoesBelowZero) {
    w->nudge(5000);  // no media, no time: nothing
    // -1 is what the engine gives without media; nudging from it would seek to a meaningless
    // place.
    EXPECT_EQ(engine_time(), -1);
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    w->player.set_time(10000);
    ASSERT_TRUE(wait_for([&] { return engine_time() >= 10000; }));
    w->nudge(5000);
    EXPECT_TRUE(wait_for([&] { return engine_time() >= 15000; }));
    // From about 15 s this would land at -45 s, so the target is held at 0. The bound below leaves
    // room for what plays on while waiting.
    w->nudge(-60000);
    EXPECT_TRUE(wait_for([&] { return engine_time() >= 0 && engine_time() < 3000; }));
}

TEST_F(TransportTest, TickPublishesThePositionAndSeekingHoldsIt) {
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    w->player.set_time(6000);
    ASSERT_TRUE(wait_for([&] { return w->playback_clock->time_ms.load() >= 6000; }));
    EXPECT_EQ(w->controls.dur_label->text(), "00:30");
    // Clock and label are compared without running the event loop in between, so no tick can
    // change one and not the other.
    EXPECT_EQ(w->controls.time_label->text(), fmt_time(w->playback_clock->time_ms.load()));
    // The slider has 1000 steps over 30 s, so 6000 ms is step 200; the tolerance of 20 steps is
    // 600 ms.
    EXPECT_NEAR(w->controls.seek->value(), w->playback_clock->time_ms.load() * 1000 / 30000, 20);

    // Holding the handle: the preview follows the drag, the engine and the
    // tick leave things alone.
    w->playback.seeking = true;
    w->controls.seek->setValue(500);
    // Step 500 of 1000 over 30 s is 15 s. Moving only previews that time; the seek waits for the
    // release.
    w->_seek_moved(500);
    EXPECT_EQ(w->controls.time_label->text(), "00:15");
    const long long held = w->playback_clock->time_ms.load();
    // Long enough for ticks to run; without the seeking flag they would write the engine's
    // position over the dragged one.
    QTest::qWait(800);
    EXPECT_EQ(w->controls.seek->value(), 500);
    EXPECT_EQ(w->controls.time_label->text(), "00:15");
    EXPECT_EQ(w->playback_clock->time_ms.load(), held);
    // Playback went on from about 6 s, so staying under 12 s shows that the drag has not yet moved
    // the engine to 15 s.
    EXPECT_LT(engine_time(), 12000);
    w->_seek_released();
    EXPECT_FALSE(w->playback.seeking);
    EXPECT_TRUE(wait_for([&] { return engine_time() >= 15000; }));
    EXPECT_TRUE(wait_for([&] { return w->playback_clock->time_ms.load() >= 15000; }));

    // A slider value change that is not a drag never seeks.
    w->controls.seek->setValue(950);
    QTest::qWait(300);
    EXPECT_LT(engine_time(), 25000);
}

}  // namespace
}  // namespace rozodid::test
