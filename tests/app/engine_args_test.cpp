// The engine arguments follow the subtitle settings.
#include "app/engine_args.h"

#include <gtest/gtest.h>

using namespace rozodid;

// The whole list is compared, so order counts: the size comes before the colour whichever key the
// settings name first.
TEST(EngineArgs, FollowSubtitleSizeAndColour) {
    const QStringList base{"--no-xlib", "--quiet", "--freetype-font=Malgun Gothic"};
    // Zero means different things for the two keys: size 0 adds no argument, colour 0 does. A
    // null, a text or the fractional size 12.5 drops only its own argument, as the row with a null
    // colour and size 40 shows.
    const struct {
        const char* settings;
        QStringList extra;
    } cases[] = {
        {R"({})", {}},
        {R"({"sub_size": 0})", {}},
        {R"({"sub_size": 28, "sub_color": 16776960})", {"--freetype-fontsize=28", "--freetype-color=16776960"}},
        {R"({"sub_color": 16776960, "sub_size": 28})", {"--freetype-fontsize=28", "--freetype-color=16776960"}},
        {R"({"sub_color": null, "sub_size": 40})", {"--freetype-fontsize=40"}},
        {R"({"sub_color": 0})", {"--freetype-color=0"}},
        {R"({"sub_size": "big", "sub_color": "red"})", {}},
        {R"({"sub_size": 12.5})", {}},
    };
    for (const auto& c : cases) {
        const Config config(Json::parse(c.settings));
        EXPECT_EQ(vlc_args_for(config), base + c.extra) << c.settings;
    }
}
