// Volume and mute with an audio output that keeps the engine's volume and
// mute state (the dummy output keeps neither).
#include "playlist/window_fixture.h"

#include <QSlider>
#include <QToolButton>

namespace rozodid::test {
namespace {

using AudioTest = WindowTest;

TEST_F(AudioTest, VolumeAndMuteIcons) {
    EXPECT_EQ(Vlc::api().libvlc_audio_get_volume(w->player), 90);
    EXPECT_EQ(w->btn_mute->text(), "🔊");
    for (const auto& [value, icon] : {std::pair{0, "🔇"}, {59, "🔉"}, {60, "🔊"}, {150, "🔊"}, {30, "🔉"}}) {
        w->volume->setValue(value);
        EXPECT_EQ(w->btn_mute->text(), QString::fromUtf8(icon)) << value;
        EXPECT_EQ(Vlc::api().libvlc_audio_get_volume(w->player), value);
    }
    w->add_paths({test_media("long_d.mkv")}, true);
    ASSERT_TRUE(wait_playing());
    // The output settles once audio flows.
    ASSERT_TRUE(wait_for([&] { return Vlc::api().libvlc_media_player_get_time(w->player) > 1000; }));
    ASSERT_EQ(Vlc::api().libvlc_audio_get_mute(w->player), 0);
    w->toggle_mute();
    EXPECT_EQ(w->btn_mute->text(), "🔇");
    w->toggle_mute();
    EXPECT_EQ(w->btn_mute->text(), "🔊");  // at 30, until the next volume change
    EXPECT_EQ(Vlc::api().libvlc_audio_get_volume(w->player), 30);
}

}  // namespace
}  // namespace rozodid::test
