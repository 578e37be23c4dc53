// Speech captions from end to end on the real window: a small model in the
// real format as a ready model in the home folder, the real audio reader and
// engine on a video with spoken Japanese, translation by a loopback Google
// service, the caption on the marquee, and the completion rule deciding about
// the saved file. The model is random, so its words are noise; what is checked
// is how they travel.
#include "playlist/window_fixture.h"
#include "speech/model_store.h"
#include "speech/speech_captions.h"
#include "speech/speech_rules.h"
#include "speech/speech_subtitler.h"
#include "speech/transcription.h"
#include "subtitles/subtitle_reader.h"
#include "translate/fake_services.h"
#include "whisper/model_writer.h"

#include <QAction>
#include <QFile>

namespace rozodid::test {
namespace {

// A short text context keeps each window's decoding to 32 tokens, so a random
// model gets through a block quickly.
whisper::testing::TestModelSpec quick_model() {
    whisper::testing::TestModelSpec shape;
    shape.text_ctx = 64;
    return shape;
}


constexpr const char* MODEL = "tiny-e2e";

class SpeechEndToEnd : public WindowTest {
protected:
    FakeServices fake;
    QTemporaryDir media_dir;

    void SetUp() override {
        WindowTest::SetUp();
        const std::string dir = _whisper_model_dir(MODEL);
        whisper::testing::write_test_model(dir, quick_model());
        QFile mark(QString::fromStdString(dir + "/" + std::string(WHISPER_READY_MARK)));
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        w->config.set(keys::WHISPER_MODEL, MODEL);
    }

    // The video in a folder of its own: the result is saved beside it.
    QString video() {
        const QString copy = media_dir.path() + "/speech.mkv";
        if (!QFile::exists(copy)) {
            EXPECT_TRUE(QFile::copy(test_media("speech_ja.mkv"), copy));
        }
        return copy;
    }
    QString saved() const { return media_dir.path() + "/speech.ko.srt"; }

    QAction* menu_entry() {
        for (QAction* a : w->findChildren<QAction*>())
            if (a->text() == QStringLiteral("🎙 음성 듣고 자막 만들기 (일→한)")) return a;
        return nullptr;
    }

    // Plays the video held at its start, starts speech captions from the menu
    // and waits until the worker says the whole video is done.
    void run_to_completion() {
        w->add_paths({video()}, true);
        ASSERT_TRUE(wait_playing());
        w->toggle_play();
        ASSERT_TRUE(wait_for([&] { return !w->player.is_playing(); }));
        QAction* entry = menu_entry();
        ASSERT_TRUE(entry);
        entry->trigger();
        SpeechCaptions& speech = w->speech_captions();
        ASSERT_TRUE(speech.live_speech());
        ASSERT_TRUE(speech.worker());
        EXPECT_TRUE(dialogs->calls.empty());  // a ready model: no question
        // Connected after the captions' own handler, so this runs after it.
        bool completed = false;
        QObject::connect(speech.worker(), &SpeechSubtitler::completed, w.get(), [&] { completed = true; });
        QStringList failures;
        QObject::connect(speech.worker(), &SpeechSubtitler::failed, w.get(),
                         [&](const QString& s) { failures << s; });
        ASSERT_TRUE(wait_for([&] { return completed || !failures.isEmpty(); }, 120000));
        ASSERT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    }
};

TEST_F(SpeechEndToEnd, CuesArriveTranslatedAreDrawnAndSavedWhenKorean) {
    run_to_completion();
    const Subtitle entries = w->speech_captions().entries();
    ASSERT_FALSE(entries.empty()) << "the engine heard nothing";
    // Every cue went through the loopback service: its reply is the caption.
    const auto google = fake.requests("google");
    ASSERT_FALSE(google.empty());
    for (const SubtitleEntry& e : entries) {
        EXPECT_EQ(e.text.rfind("구글(", 0), 0u) << e.text;
        EXPECT_GE(e.end - e.start, 1200);
    }
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const SubtitleEntry& a, const SubtitleEntry& b) { return a.start < b.start; }));

    // All Korean: saved beside the video, as the captions are.
    ASSERT_TRUE(QFile::exists(saved()));
    const Subtitle on_disk = parse_subtitle(saved().toStdString());
    ASSERT_EQ(on_disk.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(on_disk[i].start, entries[i].start);
        EXPECT_EQ(on_disk[i].end, entries[i].end);
        EXPECT_EQ(on_disk[i].text.rfind("구글(", 0), 0u) << on_disk[i].text;
    }

    // The caption of a time inside the first cue reaches the marquee.
    const SubtitleEntry first = entries.front();
    w->player.set_time(first.start + 50);
    ASSERT_TRUE(wait_for([&] { return !w->speech_captions().caption_text().empty(); }));
    const std::string shown = w->speech_captions().caption_text();
    EXPECT_EQ(shown, pick_caption(w->speech_captions().speech_starts(), entries, w->playback_clock->time_ms.load()));
    EXPECT_EQ(w->player.marquee_string(marquee_Text), marquee_text(shown));
}

TEST_F(SpeechEndToEnd, NotSavedWhenTheServiceAnswersWithoutHangul) {
    fake.set_google([](const httplib::Request& req, httplib::Response& res) {
        // Latin text for every line: translated, but not Korean.
        std::string q = req.has_param("q") ? req.get_param_value("q") : "";
        std::string latin;
        for (char c : q) latin += c == '\n' ? '\n' : 'x';
        res.set_content(google_reply(latin), "application/json");
    });
    run_to_completion();
    const Subtitle entries = w->speech_captions().entries();
    ASSERT_FALSE(entries.empty());
    for (const SubtitleEntry& e : entries)
        EXPECT_EQ(e.text.find_first_not_of("x\n"), std::string::npos) << e.text;
    EXPECT_FALSE(mostly_korean(entries));
    EXPECT_FALSE(QFile::exists(saved()));
}

}  // namespace
}  // namespace rozodid::test
