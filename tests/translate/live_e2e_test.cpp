// Live subtitles end to end: the real window under Xvfb drawing with the real
// engine, the real ffmpeg for embedded subtitles, and a loopback server that
// speaks Google's protocol over HTTPS. The first answer covers the first 10
// lines; the rest is held back until the test has seen the first load.
#include "fake_services.h"
#include "playlist/window_fixture.h"
#include "base/paths.h"
#include "subtitles/subtitle_reader.h"
#include "translate/live_session.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

namespace rozodid::test {
namespace {

// Holds back every Google request that asks for a line after the 10th.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

bool asks_beyond_tenth(const std::string& q) {
    static const std::regex numbered("台詞(\\d+)");
    for (std::sregex_iterator it(q.begin(), q.end(), numbered), end; it != end; ++it)
        if (std::stoi((*it)[1]) > 10) return true;
    return false;
}

// A temporary folder of this process, so the numbered live files of parallel
// runs never meet; for the whole process, since the test certificates live there.
struct PrivateTmp {
    PrivateTmp() {
        static QTemporaryDir dir;
        qputenv("TMPDIR", dir.path().toLocal8Bit());
    }
};

class LiveEndToEnd : public WindowTest {
protected:
    PrivateTmp tmp;
    FakeServices fake;
    Gate gate;
    QTemporaryDir dir;

    void SetUp() override {
        WindowTest::SetUp();
        fake.set_google([this](const httplib::Request& req, httplib::Response& res) {
            if (asks_beyond_tenth(req.get_param_value("q"))) gate.wait();
            FakeServices::google_ok(req, res);
        });
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void TearDown() override {
        gate.open();
        WindowTest::TearDown();
    }
    // A new window in the same home, as on the next start of the program.
    void restart() {
        WindowTest::TearDown();
        WindowTest::SetUp();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }

    QString copy_in(const QString& media) {
        const QString video = dir.filePath(QFileInfo(media).fileName());
        EXPECT_TRUE(QFile::copy(test_media(media), video));
        const QString srt = test_media(QFileInfo(media).path() + "/" + QFileInfo(media).completeBaseName() + ".srt");
        if (QFile::exists(srt)) {
            EXPECT_TRUE(QFile::copy(srt, dir.filePath(QFileInfo(srt).fileName())));
        }
        return video;
    }
    void play(const QString& video) {
        w->clear_playlist();
        w->add_paths({video});
        w->play_index(0);
        ASSERT_TRUE(wait_playing());
    }
    QString saved_beside(const QString& video) const {
        return QFileInfo(video).absolutePath() + "/" + QFileInfo(video).completeBaseName() + ".ko.srt";
    }
    static QString live_file(int n) {
        return QDir(QString::fromStdString(private_temp_dir())).filePath(QStringLiteral("rozodid_live_%1.srt").arg(n));
    }
    bool engine_shows_a_subtitle() {
        return wait_for([&] { return w->player.subtitle_track_count() > 0 && w->player.subtitle_track() != -1; }, 10000);
    }
};

const Subtitle& japanese_lines() {
    static const Subtitle lines = parse_subtitle(test_media("live/long_sibling/jp_long.srt").toStdString());
    return lines;
}

TEST_F(LiveEndToEnd, TranslatesAheadSavesBesideTheVideoAndShowsTheSavedFileNextTime) {
    ASSERT_EQ(japanese_lines().size(), 50u);
    for (const QString media : {"live/long_sibling/jp_long.mkv", "live/long_embedded/jp_long_embedded.mkv"}) {
        SCOPED_TRACE(media.toStdString());
        gate.close();
        const QString video = copy_in(media);
        play(video);
        w->live.action->setChecked(true);

        // First load: the 10 lines of the first answer, the others still Japanese.
        ASSERT_TRUE(wait_for([&] { return w->live_session().load_seq() >= 1; }, 30000)) << status().toStdString();
        const Subtitle first = parse_subtitle(live_file(w->live_session().load_seq()).toStdString());
        ASSERT_EQ(first.size(), 50u);
        for (std::size_t i = 0; i < first.size(); ++i) {
            const std::string& ja = japanese_lines()[i].text;
            EXPECT_EQ(first[i].text, i < 10 ? FakeServices::google_of(ja) : ja) << i;
        }
        EXPECT_FALSE(w->live_session().full_loaded());
        EXPECT_FALSE(QFile::exists(saved_beside(video)));
        EXPECT_TRUE(engine_shows_a_subtitle());

        gate.open();
        ASSERT_TRUE(wait_for([&] { return w->live_session().full_loaded(); }, 30000)) << status().toStdString();
        EXPECT_EQ(status(), "번역 완료 · 한국어 자막 적용됨 (다음엔 자동 표시)");
        const Subtitle saved = parse_subtitle(saved_beside(video).toStdString());
        ASSERT_EQ(saved.size(), japanese_lines().size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const SubtitleEntry& ja = japanese_lines()[i];
            EXPECT_EQ(saved[i], (SubtitleEntry{ja.start, ja.end, FakeServices::google_of(ja.text)})) << i;
        }

        // The next start of the program shows the saved file with no request.
        restart();
        fake.clear_requests();
        play(video);
        ASSERT_TRUE(wait_for([&] { return status() == "저장된 한국어 자막 표시: " + QFileInfo(saved_beside(video)).fileName(); },
                             10000))
            << status().toStdString();
        EXPECT_TRUE(w->live_session().live_on());
        EXPECT_EQ(w->live_session().live_thread(), nullptr);
        EXPECT_TRUE(engine_shows_a_subtitle());
        EXPECT_TRUE(fake.requests().empty());

        w->live.action->setChecked(false);
        restart();
    }
}

TEST_F(LiveEndToEnd, AServerThatAnswersNothingLeavesTheSourceShownAndNoFile) {
    const auto nothing = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
    fake.set_google(nothing);
    fake.set_mymemory(nothing);
    const QString video = copy_in("live/long_sibling/jp_long.mkv");
    play(video);
    w->live.action->setChecked(true);
    ASSERT_TRUE(wait_for([&] { return w->live_session().full_loaded(); }, 30000)) << status().toStdString();
    EXPECT_EQ(status(), "⚠ 번역 실패(네트워크/키 확인) — 원문 자막 표시 중");
    EXPECT_FALSE(QFile::exists(saved_beside(video)));
    EXPECT_FALSE(fake.requests("google").empty());
    EXPECT_FALSE(fake.requests("mymemory").empty());
    // What is shown is the Japanese text, from a temporary file.
    EXPECT_EQ(parse_subtitle(live_file(w->live_session().load_seq()).toStdString()), japanese_lines());
    EXPECT_TRUE(engine_shows_a_subtitle());
}

}  // namespace
}  // namespace rozodid::test
