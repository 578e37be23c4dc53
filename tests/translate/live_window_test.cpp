// Live subtitles through the window with the real engine (dummy outputs) and
// the real ffmpeg: the menu action, the tick's refresh and the three-button
// question. No translation engine answers here (every line comes back unset),
// so a translation ends on its source text.
#include "playlist/window_fixture.h"
#include "translate/live_session.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace rozodid::test {
namespace {

class LiveWindow : public WindowTest {
protected:
    QTemporaryDir dir;
    // A copy of a test video (and its subtitle) alone in a fresh folder.
    QString copy_in(const QString& media, const QString& sub = {}) {
        const QString video = dir.filePath(QFileInfo(media).fileName());
        EXPECT_TRUE(QFile::copy(test_media(media), video));
        if (!sub.isEmpty()) {
            EXPECT_TRUE(QFile::copy(test_media(sub), dir.filePath(QFileInfo(sub).fileName())));
        }
        return video;
    }
    void play(const QString& video) {
        w->add_paths({video});
        w->play_index(0);
        ASSERT_TRUE(wait_playing());
    }
};

TEST_F(LiveWindow, ASavedKoreanSubtitleIsShownAtOnce) {
    const QString video = copy_in("live/sibling/jp_sibling.mkv", "live/sibling/jp_sibling.srt");
    ASSERT_TRUE(write_all(dir.filePath("jp_sibling.ko.srt"), "1\n00:00:01,000 --> 00:00:03,000\n안녕하세요\n"));
    play(video);
    w->live.action->setChecked(true);
    EXPECT_EQ(status(), "저장된 한국어 자막 표시: jp_sibling.ko.srt");
    EXPECT_TRUE(w->live_session().live_on());
    EXPECT_EQ(w->live_session().live_thread(), nullptr);
    EXPECT_TRUE(w->config.flag(keys::LIVE_TRANSLATE));
    w->live.action->setChecked(false);
    EXPECT_EQ(status(), "실시간 번역 끔");
    EXPECT_FALSE(w->config.flag(keys::LIVE_TRANSLATE));
}

TEST_F(LiveWindow, WithNoEngineAnsweringTheSourceIsShownAndNothingIsSaved) {
    for (const auto& [media, sub] : {std::pair<QString, QString>{"live/sibling/jp_sibling.mkv", "live/sibling/jp_sibling.srt"},
                                     {"live/embedded/jp_embedded.mkv", ""}}) {
        const QString video = copy_in(media, sub);
        play(video);
        w->live.action->setChecked(true);
        ASSERT_TRUE(wait_for([&] { return status() == "⚠ 번역 실패(네트워크/키 확인) — 원문 자막 표시 중"; }, 60000))
            << media.toStdString() << ": " << status().toStdString();
        EXPECT_TRUE(w->live_session().full_loaded());
        EXPECT_FALSE(QFile::exists(dir.filePath(QFileInfo(video).completeBaseName() + ".ko.srt")));
        w->live.action->setChecked(false);
        w->clear_playlist();
    }
}

TEST_F(LiveWindow, TheQuestionForAVideoWithoutSubtitlesCanBeCancelled) {
    const QString video = copy_in("nosubs.mkv");
    play(video);
    QString asked;
    dialogs->dialog_scripts.push_back([&](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        if (!box) return int(QDialog::Rejected);
        asked = box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "취소") b->click();
        return int(QDialog::Rejected);
    });
    w->live.action->setChecked(true);
    ASSERT_TRUE(wait_for([&] { return !asked.isEmpty(); }, 60000));
    EXPECT_EQ(asked, "이 영상에는 번역할 자막이 없습니다.\n음성을 듣고 자막을 만들까요?");
    EXPECT_FALSE(w->live.action->isChecked());
    EXPECT_FALSE(w->live_session().live_pref());
    EXPECT_EQ(status(), "실시간 번역 끔");
}

TEST_F(LiveWindow, ATranslationFunctionThatOutlivesTheWindowTranslatesNothing) {
    // What a speech worker still running in native code holds after the window
    // is gone: calling it must not reach the window's freed settings.
    const LiveTranslateFn translate = w->_live_translate_fn();
    w->player.stop();
    w.reset();
    const TranslationResult result = translate({"こんにちは", "さようなら"}, [] { return false; });
    EXPECT_EQ(result, TranslationResult(2));
}

}  // namespace
}  // namespace rozodid::test
