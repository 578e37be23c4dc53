// Tracks of a real file chosen from the menus, the subtitle delay keys and
// the messages over the video in full screen, with the real engine, on a real
// X server (the keys go through it).
#include "app/on_screen_display.h"
#include "playlist/window_fixture.h"
#include "speech/speech_host.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolButton>

namespace rozodid::test {
namespace {

class Tracks : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    void play(const QStringList& paths) {
        w->add_paths(paths, true);
        ASSERT_TRUE(wait_for([&] {
            return w->player.is_playing() && w->player.audio_tracks().size() == 2 && w->player.subtitle_tracks().size() == 1;
        }));
    }
    static QMenu* submenu(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == title) {
                Q_EMIT a->menu()->aboutToShow();  // filled as the user opens it
                return a->menu();
            }
        ADD_FAILURE() << "no submenu " << title.toStdString();
        return nullptr;
    }
    static QStringList entries(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isChecked() ? "* " : "  ") + a->text();
        return out;
    }
    static QAction* entry(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    void key(Qt::Key k) { QTest::keyClick(w.get(), k); }
    std::string marquee() const { return w->player.marquee_string(marquee_Text); }
};

TEST_F(Tracks, ChosenFromTheSubtitleMenuAndTheVideoMenu) {
    play({test_media("tracks.mkv")});
    QMenu* sub_menu = w->controls.btn_sub->menu();
    QMenu* audio = submenu(sub_menu, "오디오 트랙");
    ASSERT_TRUE(audio);
    EXPECT_EQ(entries(audio), (QStringList{"* 일본어 원음 (일본어)", "  해설 (한국어)"}));
    QMenu* subs = submenu(sub_menu, "자막 트랙");
    ASSERT_TRUE(subs);
    // The Japanese subtitle is not marked default, so the engine shows none.
    EXPECT_EQ(entries(subs), (QStringList{"* 끄기", "  日本語 (일본어)"}));
    EXPECT_EQ(w->player.subtitle_track(), -1);

    entry(subs, "日本語 (일본어)")->trigger();
    const int japanese = w->player.subtitle_tracks().front().id;
    EXPECT_TRUE(wait_for([&] { return w->player.subtitle_track() == japanese; }));
    entry(audio, "해설 (한국어)")->trigger();
    const int commentary = w->player.audio_tracks().back().id;
    EXPECT_TRUE(wait_for([&] { return w->player.audio_track() == commentary; }));

    // The video's own menu shows the same, with the choices made.
    QMenu* video_menu = w->_video_menu();
    QMenu* v_audio = submenu(video_menu, "오디오 트랙");
    QMenu* v_subs = submenu(video_menu, "자막 트랙");
    ASSERT_TRUE(v_audio && v_subs);
    EXPECT_EQ(entries(v_audio), (QStringList{"  일본어 원음 (일본어)", "* 해설 (한국어)"}));
    EXPECT_EQ(entries(v_subs), (QStringList{"  끄기", "* 日本語 (일본어)"}));
    entry(v_subs, "끄기")->trigger();
    EXPECT_TRUE(wait_for([&] { return w->player.subtitle_track() == -1; }));
    entry(v_audio, "일본어 원음 (일본어)")->trigger();
    EXPECT_TRUE(wait_for([&] { return w->player.audio_track() == w->player.audio_tracks().front().id; }));
    delete video_menu;
}

TEST_F(Tracks, MenusWithNothingPlaying) {
    QMenu* audio = submenu(w->controls.btn_sub->menu(), "오디오 트랙");
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->actions().size(), 1);
    EXPECT_EQ(audio->actions().front()->text(), "(없음)");
    EXPECT_FALSE(audio->actions().front()->isEnabled());
}

TEST_F(Tracks, DelayKeysMoveTheSubtitleTimingForThisFileOnly) {
    play({test_media("tracks.mkv"), test_media("clip_b.mkv")});
    // Paused, so that the three-second file cannot end (and the next one start,
    // with its own delay) while a loaded machine runs this test.
    w->toggle_play();
    ASSERT_TRUE(wait_for([&] { return !w->player.is_playing(); }));
    // The engine takes a new delay on its input thread: waited for, not read at once.
    key(Qt::Key_X);
    key(Qt::Key_X);
    EXPECT_TRUE(wait_for([&] { return w->player.subtitle_delay_ms() == 200; })) << w->player.subtitle_delay_ms();
    EXPECT_EQ(status(), "자막 지연 +0.2초");
    EXPECT_EQ(marquee(), "자막 지연 +0.2초");
    for (int i = 0; i < 3; ++i) key(Qt::Key_Z);
    EXPECT_TRUE(wait_for([&] { return w->player.subtitle_delay_ms() == -100; })) << w->player.subtitle_delay_ms();
    EXPECT_EQ(status(), "자막 지연 -0.1초");

    w->play_next();
    ASSERT_TRUE(wait_playing());
    EXPECT_TRUE(wait_for([&] { return w->player.subtitle_delay_ms() == 0; })) << w->player.subtitle_delay_ms();
    key(Qt::Key_X);
    EXPECT_TRUE(wait_for([&] { return w->player.subtitle_delay_ms() == 100; })) << w->player.subtitle_delay_ms() << "counted from 0 again";
}

TEST_F(Tracks, FeedbackOverTheVideoOnlyInFullScreen) {
    play({test_media("tracks.mkv")});
    key(Qt::Key_M);
    EXPECT_EQ(marquee(), "") << "the status bar is there";
    key(Qt::Key_M);

    w->toggle_fullscreen();
    ASSERT_TRUE(wait_for([&] { return w->isFullScreen(); }));
    const struct {
        Qt::Key key;
        std::string text;
    } cases[] = {{Qt::Key_M, "🔇 음소거"}, {Qt::Key_M, "🔊 음소거 해제"}, {Qt::Key_Down, "🔊 음량 85%"},
                 {Qt::Key_Right, "▶ 5초 앞으로"}, {Qt::Key_Left, "◀ 5초 뒤로"}};
    for (const auto& c : cases) {
        key(c.key);
        EXPECT_EQ(marquee(), c.text);
        EXPECT_EQ(w->player.marquee_int(marquee_Position), 4) << "at the top, away from the captions' place";
    }
    w->set_rate(1.5);
    EXPECT_EQ(marquee(), "배속 1.5x");
    // Gone after a moment, by itself.
    EXPECT_TRUE(wait_for([&] { return !w->osd().showing() && marquee().empty(); }));
    w->exit_fullscreen();
}

}  // namespace
}  // namespace rozodid::test
