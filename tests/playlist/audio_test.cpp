// Volume and mute with an audio output that keeps the engine's volume and
// mute state (the dummy output keeps neither).
#include "playlist/window_fixture.h"

#include <QSlider>
#include <QToolButton>

namespace rozodid::test {
namespace {

using AudioTest = WindowTest;

TEST_F(AudioTest, VolumeAndMuteIcons) {
    EXPECT_EQ(w->player.volume(), 90);
    EXPECT_EQ(w->controls.btn_mute->text(), "🔊");
    for (const auto& [value, icon] : {std::pair{0, "🔇"}, {59, "🔉"}, {60, "🔊"}, {150, "🔊"}, {30, "🔉"}}) {
        w->controls.volume->setValue(value);
        EXPECT_EQ(w->controls.btn_mute->text(), QString::fromUtf8(icon)) << value;
        EXPECT_EQ(w->player.volume(), value);
    }
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    // The output settles once audio flows.
    ASSERT_TRUE(wait_for([&] { return w->player.time() > 1000; }));
    ASSERT_EQ(w->player.muted(), false);
    w->toggle_mute();
    EXPECT_EQ(w->controls.btn_mute->text(), "🔇");
    w->toggle_mute();
    EXPECT_EQ(w->controls.btn_mute->text(), "🔊");  // at 30, until the next volume change
    EXPECT_EQ(w->player.volume(), 30);
}

}  // namespace
}  // namespace rozodid::test
