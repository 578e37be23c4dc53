// What the player remembers survives closing the window and building a new
// one in the same home folder, as a restart does: the position of a video,
// the transport, the window and the playlist. A damaged value falls back alone.
#include "app/rozodid.h"
#include "base/log.h"
#include "playlist/playlist_item.h"
#include "support/printers.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace rozodid::test {
namespace {

// Each start() and quit() pair stands for one run of the player. The home folder lives as long as
// the test, so a second window reads what the first one wrote.
struct SessionTest : ::testing::Test {
    TempHome home;
    void SetUp() override { log_open(); }
    void TearDown() override { log_close(); }
    static std::unique_ptr<Rozodid> start() {
        auto w = std::make_unique<Rozodid>(std::make_unique<ScriptedDialogs>(), std::make_unique<MemoryCredentialStore>());
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    // Closing comes first, while the window is still whole, and then it is destroyed. Objects
    // handed to deleteLater would otherwise wait for an event loop, so they are deleted here,
    // before the next window is built. The pointer is null afterwards and can take a new window.
    static void quit(std::unique_ptr<Rozodid>& w) {
        w->close();
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }
    // Parsing throws nothing: unreadable text gives a discarded value, which is why the first test
    // asks is_object() before using it.
    nlohmann::json saved() const {
        return nlohmann::json::parse(read_all(home.path() + "/.rozodid/config.json").toStdString(), nullptr, false);
    }
};

TEST_F(SessionTest, ResumeAndSettingsSurviveARestart) {
    const QString video = test_media("long_d.mkv");
    auto w = start();
    w->add_paths({video, test_media("clip_a.mp4")}, true);
    // Seeking waits until the engine plays and knows the length.
    ASSERT_TRUE(wait_for([&] { return w->player.is_playing() && w->player.length() > 0; }));
    w->player.set_time(15000);
    // The seek takes effect later, so quitting without this wait could save an earlier position.
    ASSERT_TRUE(wait_for([&] { return w->player.time() >= 15000; }));
    w->controls.volume->setValue(40);
    w->toggle_mute();
    w->set_rate(1.5);
    // From the default the first step gives repeat all, the second repeat one.
    w->cycle_repeat();
    w->cycle_repeat();  // repeat one
    w->toggle_shuffle();
    w->view.splitter->setSizes({w->width() - 400, 400});
    const QList<int> sizes = w->view.splitter->sizes();
    w->resize(1100, 700);
    w->move(40, 30);
    // The window system may apply the new size late, so the geometry to compare with is read only
    // after it has arrived.
    ASSERT_TRUE(wait_for([&] { return w->size() == QSize(1100, 700); }));
    const QRect geometry = w->geometry();
    // The video is still playing here, so closing the window must itself record the position.
    quit(w);

    const nlohmann::json file = saved();
    ASSERT_TRUE(file.is_object());
    ASSERT_TRUE(file.contains("resume_positions"));
    EXPECT_EQ(file["volume"], 40);
    EXPECT_EQ(file["last_playlist"], nlohmann::json::array({video.toStdString(), test_media("clip_a.mp4").toStdString()}));

    w = start();
    EXPECT_EQ(w->controls.volume->value(), 40);
    // The slider and the player are checked apart, since restoring one does not prove the other
    // was set.
    EXPECT_EQ(w->player.volume(), 40);
    EXPECT_TRUE(w->player.muted());
    EXPECT_EQ(w->controls.btn_mute->text(), "🔇");
    EXPECT_EQ(w->controls.btn_speed->text(), "배속 1.5x");
    EXPECT_EQ(w->playback.repeat, RepeatMode::one);
    EXPECT_EQ(w->controls.btn_repeat->text(), "🔂");
    EXPECT_TRUE(w->playback.shuffle);
    EXPECT_EQ(w->geometry(), geometry);
    EXPECT_EQ(w->view.splitter->sizes().value(1), 400) << sizes.value(1);
    // Started without paths: the last playlist is back, and nothing plays.
    w->_restore_last_playlist();
    // An assertion, because item(0) would be null on an empty list and the next line reads through
    // it.
    ASSERT_EQ(w->playlist.list->count(), 2);
    EXPECT_EQ(static_cast<PlaylistItem*>(w->playlist.list->item(0))->path, video);
    EXPECT_FALSE(w->player.has_media());

    w->play_index(0);
    // The kept position is shown in whole seconds, so about 15000 ms reads 00:15.
    EXPECT_EQ(w->statusBar()->currentMessage(), "이어서 재생: 00:15");
    // The limit is 14000, not 15000, which leaves a second for a seek that lands slightly early.
    ASSERT_TRUE(wait_for([&] { return w->player.is_playing() && w->player.time() >= 14000; }));
    // ⏮ goes back to the start as usual.
    w->play_prev();
    // Below 5000 is clearly apart from the resumed 15 s, and the lower bound shuts out the
    // negative time of an engine that has none to give.
    EXPECT_TRUE(wait_for([&] { return w->player.time() >= 0 && w->player.time() < 5000; }));
    w->player.stop();
    quit(w);
}

TEST_F(SessionTest, PositionsNearTheStartOrTheEndAreNotKept) {
    const QString video = test_media("long_d.mkv");
    auto w = start();
    w->add_paths({video}, true);
    ASSERT_TRUE(wait_for([&] { return w->player.is_playing() && w->player.length() > 0; }));
    w->player.set_time(25000);  // within the last 10 s of 30 s
    ASSERT_TRUE(wait_for([&] { return w->player.time() >= 25000; }));
    // Stopping through the window, not the player, is what runs the bookkeeping of positions. With
    // 30 s in all, the last position kept would be 20000, so 25000 is forgotten.
    w->stop();
    EXPECT_FALSE(w->session.resume.position(video).has_value());
    w->play_index(0);
    EXPECT_NE(w->statusBar()->currentMessage(), "이어서 재생: 00:25");
    ASSERT_TRUE(wait_for([&] { return w->player.is_playing(); }));
    w->player.stop();
    quit(w);
}

TEST_F(SessionTest, ADamagedValueFallsBackAloneWithTheErrorRecord) {
    // The file has to be there before the window is built, as the settings are read then.
    ASSERT_TRUE(write_all(home.path() + "/.rozodid/config.json",
                          R"({"volume": "loud", "shuffle": true, "rate": 2.0, "someone_elses": [1, 2]})"));
    auto w = start();
    // Only the volume falls back, to 90; shuffle and rate from the same file still apply.
    EXPECT_EQ(w->controls.volume->value(), 90);
    EXPECT_TRUE(w->playback.shuffle);
    EXPECT_EQ(w->controls.btn_speed->text(), "배속 2.0x");
    const QString log = QString::fromUtf8(read_all(QString::fromStdString(log_path())));
    EXPECT_TRUE(log.contains("ERROR config.json 읽기 실패(손상 가능) — 기본값 사용: " + home.path() + "/.rozodid/config.json"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("volume")) << log.toStdString();
    quit(w);
    // Closing writes the default over the damaged volume and leaves the foreign key untouched.
    const nlohmann::json file = saved();
    EXPECT_EQ(file["volume"], 90);
    EXPECT_EQ(file["shuffle"], true);
    EXPECT_EQ(file["someone_elses"], nlohmann::json::array({1, 2}));
}

}  // namespace
}  // namespace rozodid::test
