// Files stored whole survive a kill at any moment: after SIGKILL in the middle
// of saving the settings, a playlist and a subtitle file, each is the old or
// the new version, complete and readable.
#include "base/config.h"
#include "base/credentials.h"
#include "playlist/playlist_file.h"
#include "subtitles/subtitle_reader.h"
#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

using namespace rozodid;

namespace {

// Complete lines the helper has printed so far, waiting for more as needed.
bool wait_for_lines(QProcess& p, int count) {
    int seen = 0;
    while (seen < count) {
        if (!p.canReadLine() && !p.waitForReadyRead(60000)) return false;
        while (seen < count && p.canReadLine()) {
            p.readLine();
            ++seen;
        }
    }
    return true;
}

}  // namespace

TEST(KillSafety, EveryFileIsOldOrNewAfterAKillAtAnyMoment) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string d = dir.path().toStdString();
    std::mt19937 random(14);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(ROZODID_KILL_SAFETY_WRITER, {dir.path()});
        ASSERT_TRUE(writer.waitForStarted());
        // A random number of finished saves, then the kill lands in whatever comes next.
        ASSERT_TRUE(wait_for_lines(writer, 1 + int(random() % 12)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());

        MemoryCredentialStore store;
        const Config config = load_config_file(d, store);
        ASSERT_TRUE(config.contains(keys::SUB_SIZE)) << "settings not whole";
        const bool large_settings = config.integer(keys::SUB_SIZE) == 48;
        EXPECT_EQ(config.flag(keys::LIVE_TRANSLATE), large_settings);
        EXPECT_EQ(config.text("note").size(), large_settings ? 300000u : 0u);

        const QStringList list = read_playlist_file(dir.filePath("list.m3u"));
        EXPECT_TRUE(list.size() == 2 || list.size() == 20000) << list.size();
        EXPECT_EQ(list.last(), QStringLiteral("/media/영상 %1.mkv").arg(list.size() - 1));

        const Subtitle subs = parse_subtitle(d + "/movie.srt");
        EXPECT_TRUE(subs.size() == 2 || subs.size() == 20000) << subs.size();
        EXPECT_EQ(subs.back().text, "자막 " + std::to_string(subs.size() - 1));
    }
}
