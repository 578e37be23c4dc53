// The two ways of handing a subtitle file to the engine: their call orders
// and fallbacks, followed on the real libVLC playing a real file.
#include "base/log.h"
#include "app/player.h"
#include "subtitles/subtitle_loading.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

namespace rozodid {
namespace {

// Checks how a subtitle path becomes a file URI, then the two load functions against a real
// player. load_subtitle_replacing tries set_subtitle_file first and falls back to add_slave with
// the URI; load_subtitle_adding starts with add_slave and then selects a track with set_spu. The
// fixture opens a film without playing it and wraps the player's operations in recorders, so
// `calls` shows which operations ran and in what order. Tests replace or empty single operations
// to force a fallback.
TEST(FileUri, Forms) {
    const struct {
        const char* path;
        bool windows;
        const char* uri;  // nullptr: none
    } cases[] = {
        {"/home/u/a b/자막.srt", false, "file:///home/u/a%20b/%EC%9E%90%EB%A7%89.srt"},
        {"/x/50%#?&+=[]@!~_-.srt", false, "file:///x/50%25%23%3F%26%2B%3D%5B%5D%40%21~_-.srt"},
        {"/x\\y:z", false, "file:///x%5Cy%3Az"},
        {"relative/sub.srt", false, nullptr},
        {"", false, nullptr},
        {"C:\\Videos\\내 영상\\a.srt", true, "file:///C:/Videos/%EB%82%B4%20%EC%98%81%EC%83%81/a.srt"},
        {"d:/v/a.srt", true, "file:///d:/v/a.srt"},
        {"\\\\nas\\share\\v\\a b.srt", true, "file://nas/share/v/a%20b.srt"},
        {"sub.srt", true, nullptr},
        {"C:sub.srt", true, nullptr},
        {"\\v\\a.srt", true, nullptr},
    };
    for (const auto& c : cases) {
        const auto uri = file_uri_for(c.path, c.windows);
        if (c.uri)
            EXPECT_EQ(uri, c.uri) << c.path;
        else
            EXPECT_EQ(uri, std::nullopt) << c.path;
    }
}

// The real engine with a player, and the calls of both loads on it, recorded.
class Engine : public ::testing::Test {
protected:
    Player player;
    std::vector<std::string> calls;
    QTemporaryDir dir;
    QString subtitle;

    void SetUp() override {
        // Skipping empty parts makes an unset variable give no arguments, not one empty argument.
        QStringList args = qEnvironmentVariable("ROZODID_VLC_EXTRA_ARGS").split(' ', Qt::SkipEmptyParts);
        args << "--no-video-title-show";
        player.create(args);
        ASSERT_TRUE(player.open(test::test_media("long_d.mkv")));
        // The space makes path and URI differ (%20 in the URI), so the record shows which of the
        // two was passed.
        subtitle = dir.filePath("live sub.srt");
        test::write_all(subtitle, "1\n00:00:00,000 --> 00:00:30,000\n자막\n");
    }
    // Runs even when SetUp stopped at a failed ASSERT, hence the ready() check.
    void TearDown() override {
        if (player.ready()) player.stop();
    }

    // Waits until the clock has passed 200 ms, so the film is really running and not merely asked
    // to start.
    void play() {
        player.play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.time() > 200; }, 10000));
    }
    int spu_count() const { return player.subtitle_track_count(); }

    // The real calls, each recorded before it runs.
    SubtitleEngineCalls real() {
        // The recorders hold this copy by value and remain usable after real() returns; they also
        // hold `this`, so they must not outlive the fixture.
        const SubtitleEngineCalls engine = player.subtitle_calls();
        SubtitleEngineCalls c;
        c.set_subtitle_file = [this, engine](const std::string& p) {
            calls.push_back("set_subtitle_file " + p);
            // The result has to be passed on: the replacing load decides by it whether to fall
            // back.
            return engine.set_subtitle_file(p);
        };
        c.add_slave = [this, engine](const std::string& uri) {
            calls.push_back("add_slave " + uri);
            engine.add_slave(uri);
        };
        c.set_spu = [this, engine](int track) {
            calls.push_back("set_spu " + std::to_string(track));
            engine.set_spu(track);
        };
        return c;
    }
    std::string path() const { return subtitle.toStdString(); }
    // Dereferencing is fine because path() is absolute and so has a URI.
    std::string uri() const { return *file_uri(path()); }
};

TEST_F(Engine, ReplacingLoadWhilePlayingNeverAddsSlaves) {
    play();
    // The film brings no subtitle track of its own, so a later count above 0 comes from the loads.
    ASSERT_EQ(spu_count(), 0);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(load_subtitle_replacing(real(), path()));
    EXPECT_EQ(calls, std::vector<std::string>(5, "set_subtitle_file " + path()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return spu_count() > 0; }, 5000)) << "the engine shows the subtitle";
}

TEST_F(Engine, ReplacingLoadFallsBackToTheSlave) {
    // Not playing yet: the engine does not take the file, so the URI goes in as a
    // slave of the media and shows once it plays.
    EXPECT_TRUE(load_subtitle_replacing(real(), path()));
    EXPECT_EQ(calls, (std::vector<std::string>{"set_subtitle_file " + path(), "add_slave " + uri()}));
    play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spu_count() > 0; }, 5000));
}

TEST_F(Engine, ReplacingLoadErrorsAreLogged) {
    test::TempHome home;
    log_open();
    SubtitleEngineCalls c = real();
    // An exception counts like a refusal: it is logged and the slave is tried next.
    c.set_subtitle_file = [this](const std::string&) -> int {
        calls.push_back("set_subtitle_file throws");
        throw std::runtime_error("engine gone");
    };
    EXPECT_TRUE(load_subtitle_replacing(c, path()));
    EXPECT_EQ(calls.back(), "add_slave " + uri());

    calls.clear();
    c.add_slave = [this](const std::string&) {
        calls.push_back("add_slave throws");
        throw std::runtime_error("no slaves");
    };
    // With both ways failing the load reports false and lets no exception out.
    EXPECT_FALSE(load_subtitle_replacing(c, path()));
    EXPECT_EQ(calls, (std::vector<std::string>{"set_subtitle_file throws", "add_slave throws"}));

    calls.clear();
    EXPECT_FALSE(load_subtitle_replacing(real(), "relative.srt"));  // no URI for it
    EXPECT_EQ(calls, std::vector<std::string>{"set_subtitle_file relative.srt"});
    // Closed before the log is read back.
    log_close();
    const QString log = QString::fromUtf8(test::read_all(QString::fromStdString(log_path())));
    // The first two loads throw here; the third is merely refused, which is not logged as this
    // error. So two lines, not three.
    EXPECT_EQ(log.count("ERROR video_set_subtitle_file 실패"), 2);
    // One from the throwing add_slave and one from the relative path, which has no URI and never
    // reaches the call.
    EXPECT_EQ(log.count("ERROR add_slave 실패"), 2);
    EXPECT_TRUE(log.contains("engine gone"));
}

TEST_F(Engine, AddingLoadAfterSubtitlesWereTurnedOff) {
    play();
    // Goes straight to the engine, past the recorders, so it does not appear in `calls`.
    player.subtitle_calls().set_spu(-1);
    load_subtitle_adding(real(), path());
    EXPECT_EQ(calls, (std::vector<std::string>{"add_slave " + uri(), "set_spu 1"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return spu_count() > 0 && player.subtitle_track() != -1; }, 5000))
        << "the added subtitle is selected again";
}

TEST_F(Engine, AddingLoadFallbacks) {
    load_subtitle_adding(real(), "rel/sub.srt");  // a relative path goes in as it is
    EXPECT_EQ(calls, (std::vector<std::string>{"add_slave rel/sub.srt", "set_spu 1"}));

    calls.clear();
    SubtitleEngineCalls no_slaves = real();
    // An empty function means the operation does not exist. The plain path then goes to
    // set_subtitle_file, not the URI, and the track is still selected.
    no_slaves.add_slave = nullptr;  // an engine without the operation
    load_subtitle_adding(no_slaves, path());
    EXPECT_EQ(calls, (std::vector<std::string>{"set_subtitle_file " + path(), "set_spu 1"}));

    calls.clear();
    SubtitleEngineCalls failing;
    failing.add_slave = [this](const std::string&) {
        calls.push_back("add_slave throws");
        throw std::runtime_error("x");
    };
    failing.set_spu = [this](int) {
        calls.push_back("set_spu throws");
        throw std::runtime_error("y");
    };
    // Selecting is tried even after adding has failed, and neither exception gets out.
    EXPECT_NO_THROW(load_subtitle_adding(failing, path()));
    EXPECT_EQ(calls, (std::vector<std::string>{"add_slave throws", "set_spu throws"}));
}

}  // namespace
}  // namespace rozodid
