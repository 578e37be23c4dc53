// Placing the detached playlist window beside the main window, on its screen.
#include "playlist/playlist_window_rules.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

TEST(FloatingPlaylist, BesideTheMainWindowButOnTheScreen) {
    const QRect screen(0, 0, 1920, 1040);  // a task bar takes the bottom 40 px
    const QSize size(360, 620);
    const struct {
        const char* what;
        QRect main;
        QMargins frame;
        QRect expected;
    } cases[] = {
        {"room on the right", QRect(100, 50, 1280, 760), {}, QRect(1392, 50, 360, 620)},
        {"at the right edge", QRect(600, 50, 1280, 760), {}, QRect(1560, 50, 360, 620)},
        {"low on the screen", QRect(100, 700, 1280, 760), {}, QRect(1392, 420, 360, 620)},
        {"left of the screen", QRect(-2000, -100, 1280, 760), {}, QRect(0, 0, 360, 620)},
        {"frame kept inside", QRect(600, 0, 1280, 760), QMargins(4, 30, 4, 4), QRect(1556, 30, 360, 620)},
    };
    for (const auto& c : cases) {
        const QRect got = floating_playlist_geometry(c.main, size, screen, c.frame);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(screen.contains(got.marginsAdded(c.frame))) << c.what;
    }
    // A screen smaller than the window: it shrinks to fit.
    EXPECT_EQ(floating_playlist_geometry(QRect(0, 0, 800, 500), size, QRect(0, 0, 1024, 600)),
              QRect(664, 0, 360, 600));
}

}  // namespace
}  // namespace rozodid
