// The seek bar on a real X server: a click jumps to the clicked place, and
// hovering shows the time under the pointer.
#include "app/seek_slider.h"
#include "playlist/window_fixture.h"

#include <QProcess>
#include <QSlider>

namespace rozodid::test {
namespace {

class SeekBar : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        w->add_paths({test_media("long_d.mkv")}, true);
        ASSERT_TRUE(wait_for([&] { return w->player.is_playing() && w->player.length() > 0; }));
    }
    QPoint on_bar(double fraction) const {
        QSlider* s = w->controls.seek;
        return s->mapToGlobal(QPoint(static_cast<int>(s->width() * fraction), s->height() / 2));
    }
    static void xdotool(const QStringList& args) { ASSERT_EQ(QProcess::execute("xdotool", args), 0); }
    static void move_to(QPoint at) { xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}); }
};

TEST_F(SeekBar, ClickJumpsToTheClickedPlace) {
    const long long length = w->player.length();
    for (const double fraction : {0.75, 0.25}) {
        move_to(on_bar(fraction));
        xdotool({"click", "1"});
        // A page step would move by a hundredth of the file; the click lands
        // within a few handle widths of the place.
        EXPECT_TRUE(wait_for([&] {
            const long long t = engine_time();
            return t >= 0 && std::llabs(t - static_cast<long long>(fraction * length)) < length / 20;
        })) << fraction << ": at " << engine_time() << " of " << length;
        EXPECT_FALSE(w->playback.seeking) << "released with the button";
    }
}

TEST_F(SeekBar, HoverShowsTheTimeUnderThePointer) {
    auto* seek = static_cast<SeekSlider*>(w->controls.seek);
    const QPoint middle = seek->mapFromGlobal(on_bar(0.5));
    EXPECT_NEAR(seek->value_at(middle), 500, 10);
    move_to(on_bar(0.5));
    ASSERT_TRUE(wait_for([&] { return !seek->toolTip().isEmpty(); }));
    // 30 s: the middle is at 14 or 15 s, whichever pixel the centre falls on.
    EXPECT_TRUE(seek->toolTip() == "00:15" || seek->toolTip() == "00:14") << seek->toolTip().toStdString();
    move_to(on_bar(0.9));
    EXPECT_TRUE(wait_for([&] { return seek->toolTip() == "00:27" || seek->toolTip() == "00:26"; }))
        << seek->toolTip().toStdString();
    // The time is only shown, the playing place stays.
    EXPECT_LT(engine_time(), 20000);
}

}  // namespace
}  // namespace rozodid::test
