// Captions on the real window with the real engine: the size rule from the
// video's height and `sub_size`, and the text the marquee receives.
#include "playlist/window_fixture.h"
#include "speech/speech_captions.h"

namespace rozodid::test {
namespace {

class CaptionsWindowTest : public WindowTest {
protected:
    void play(const QString& media) {
        w->add_paths({test_media(media)}, true);
        ASSERT_TRUE(wait_playing());
        ASSERT_TRUE(wait_for([&] { return w->player.video_height() > 0; }));
    }
    int drawn_size(const char* text) {
        w->speech_captions()._set_caption(text);
        return w->player.marquee_int(marquee_Size);
    }
};

TEST_F(CaptionsWindowTest, SizeRuleFromHeightAndSetting) {
    struct Case {
        const char* media;  // nullptr: no video yet
        long long sub_size;
        int size;
    } cases[] = {{nullptr, 0, 40}, {nullptr, 36, 36}, {"clip_a.mp4", 0, 18}, {"clip_a.mp4", 36, 12},
                 {"captions/tall_1080.mp4", 0, 67}, {"captions/tall_1080.mp4", 36, 54}};
    int n = 0;
    for (const Case& c : cases) {
        if (c.media) play(c.media);
        w->config.set(keys::SUB_SIZE, c.sub_size);
        EXPECT_EQ(drawn_size(("caption " + std::to_string(++n)).c_str()), c.size) << (c.media ? c.media : "none");
        EXPECT_EQ(w->player.marquee_int(marquee_Y), c.size);
        EXPECT_EQ(w->player.marquee_int(marquee_Position), 8);
    }
}

TEST_F(CaptionsWindowTest, TextColourAndPerCent) {
    play("clip_a.mp4");
    w->config.set(keys::SUB_COLOR, 0xFFCC00);
    w->speech_captions()._set_caption("정확도 100% 보장되는 아주 긴 한국어 자막 문장입니다");
    EXPECT_EQ(w->player.marquee_string(marquee_Text), "정확도 100%% 보장되는 아주 긴 한국어 자막\n문장입니다");
    EXPECT_EQ(w->player.marquee_int(marquee_Color), 0xFFCC00);
    // (Whether the overlay is on reads back only with a real video output.)
    // A colour that is not a number: logged, nothing drawn.
    w->config.set(keys::SUB_COLOR, "red");
    w->speech_captions()._set_caption("다음");
    EXPECT_NE(w->player.marquee_string(marquee_Text), "다음");
}

TEST_F(CaptionsWindowTest, MenuStartWithNothingPlayingShowsTheBox) {
    EXPECT_FALSE(w->start_speech_subtitle(false));
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].text, QStringLiteral("먼저 영상을 재생하세요."));
    EXPECT_FALSE(w->speech_captions().live_speech());
}

}  // namespace
}  // namespace rozodid::test
