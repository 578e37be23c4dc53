// Subtitle files in the encodings Japanese and Korean editors save show their
// text through the real engine: the picture it draws (subtitles burnt in) is
// the picture of the same text in UTF-8. Both ways a file reaches the engine:
// found beside the video when it starts, and opened from the menu.
#include "base/paths.h"
#include "playlist/window_fixture.h"
#include "subtitles/engine_subtitles.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace rozodid::test {
namespace {

constexpr int W = 320, H = 240;

// Pixels whose colour differs clearly between the two frames.
int differing_pixels(const VideoFrame& a, const VideoFrame& b) {
    if (a.pixels.size() != b.pixels.size()) return W * H;
    int n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const std::uint32_t x = a.pixels[i], y = b.pixels[i];
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((x >> shift) & 0xFF) - int((y >> shift) & 0xFF)) > 40) {
                ++n;
                break;
            }
    }
    return n;
}

class SubtitleEncoding : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        w->player.draw_into_memory(W, H);
    }
    // A folder of its own holding the black clip as movie.mkv, and `subtitle`
    // beside it as movie.srt when given.
    QString movie_in(const QString& folder, const QString& subtitle = {}) {
        const QString dir = home.path() + "/" + folder;
        EXPECT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(QFile::copy(test_media("black_4s.mkv"), dir + "/movie.mkv"));
        if (!subtitle.isEmpty()) {
            EXPECT_TRUE(QFile::copy(test_media(subtitle), dir + "/movie.srt"));
        }
        return dir + "/movie.mkv";
    }
    void play(const QString& path) {
        w->playlist.list->addItem(new PlaylistItem(path));
        w->play_index(w->playlist.list->count() - 1);
        ASSERT_TRUE(wait_playing());
    }
    // A picture drawn once the file has played 1.5 s (the subtitle is up).
    VideoFrame frame_at_1500() {
        if (!wait_for([&] { return engine_time() >= 1500; })) return {};
        const long long seen = w->player.last_frame().number;
        if (!wait_for([&] { return w->player.last_frame().number > seen; })) return {};
        return w->player.last_frame();
    }
};

TEST_F(SubtitleEncoding, SiblingSubtitlesShowTheirText) {
    play(movie_in("plain"));
    const VideoFrame black = frame_at_1500();
    ASSERT_EQ(black.width, W);
    const struct {
        const char* utf8;
        const char* other;
    } cases[] = {{"sub_ja_utf8.srt", "sub_ja_cp932.srt"}, {"sub_ko_utf8.srt", "sub_ko_euckr.srt"}};
    for (const auto& c : cases) {
        play(movie_in(QString(c.utf8) + ".d", c.utf8));
        const VideoFrame reference = frame_at_1500();
        const int lit = differing_pixels(reference, black);
        ASSERT_GT(lit, 200) << c.utf8 << ": the UTF-8 subtitle is drawn";
        play(movie_in(QString(c.other) + ".d", c.other));
        const VideoFrame shown = frame_at_1500();
        EXPECT_LE(differing_pixels(shown, reference), lit / 20) << c.other << " shows the same text";
    }
}

TEST_F(SubtitleEncoding, SubtitleOpenedFromTheMenuShowsItsText) {
    const QString video = movie_in("menu");
    auto opened_frame = [&](const char* subtitle) {
        play(video);
        dialogs->files.push_back(test_media(subtitle));
        w->open_subtitle_file();
        EXPECT_EQ(w->subtitles.last_sub_path, test_media(subtitle)) << "translation reads the file itself";
        return frame_at_1500();
    };
    const VideoFrame reference = opened_frame("sub_ja_utf8.srt");
    play(video);
    const int lit = differing_pixels(reference, frame_at_1500());
    ASSERT_GT(lit, 200);
    EXPECT_LE(differing_pixels(opened_frame("sub_ja_cp932.srt"), reference), lit / 20);
}

TEST(EngineSubtitles, CopiesOnlyWhatIsNotUtf8) {
    TempHome home;
    const QString dir = home.path() + "/v";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char* name : {"Movie.mkv", "movie.srt", "MOVIE.en.ass", "movie.txt", "other.srt", "movie2.vtt"})
        ASSERT_TRUE(write_all(dir + "/" + name, "1\n00:00:00,000 --> 00:00:01,000\nx\n"));
    const std::string video = (dir + "/Movie.mkv").toStdString();
    // The one named like the video first, then the others by name.
    EXPECT_EQ(engine_sibling_subtitles(video),
              (std::vector<std::string>{(dir + "/movie.srt").toStdString(), (dir + "/MOVIE.en.ass").toStdString(),
                                        (dir + "/movie2.vtt").toStdString()}));
    // All UTF-8: the engine's own search is left alone.
    EXPECT_TRUE(sibling_subtitles_for_engine(video).empty());

    // A Shift_JIS sibling: every sibling goes to the engine, that one as a UTF-8 copy.
    ASSERT_TRUE(QFile::remove(dir + "/movie.srt"));
    ASSERT_TRUE(QFile::copy(test_media("sub_ja_cp932.srt"), dir + "/movie.srt"));
    const std::vector<std::string> given = sibling_subtitles_for_engine(video);
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(given[0])).absolutePath(),
              QFileInfo(QString::fromStdString(private_temp_dir())).absoluteFilePath());
    EXPECT_TRUE(QString::fromStdString(given[0]).endsWith(".srt"));
    EXPECT_EQ(read_all(QString::fromStdString(given[0])), read_all(test_media("sub_ja_utf8.srt")));
    EXPECT_EQ(given[1], (dir + "/MOVIE.en.ass").toStdString());
    // The same file again rewrites the same copy.
    EXPECT_EQ(engine_readable_subtitle((dir + "/movie.srt").toStdString()), given[0]);

    // UTF-16 with its byte-order mark and Latin-1 are copied too; a missing file is an error.
    const QByteArray utf16 = QByteArray::fromHex("fffe") + QByteArray(reinterpret_cast<const char*>(u"1\n00:00:00,000 --> 00:00:01,000\nÉté\n"), 2 * 36);
    ASSERT_TRUE(write_all(dir + "/u16.srt", utf16));
    EXPECT_EQ(read_all(QString::fromStdString(engine_readable_subtitle((dir + "/u16.srt").toStdString()))),
              QByteArray("1\n00:00:00,000 --> 00:00:01,000\nÉté\n"));
    ASSERT_TRUE(write_all(dir + "/latin1.srt", QByteArray("1\n00:00:00,000 --> 00:00:01,000\n\xC9t\xE9\n")));
    EXPECT_EQ(read_all(QString::fromStdString(engine_readable_subtitle((dir + "/latin1.srt").toStdString()))),
              QByteArray("1\n00:00:00,000 --> 00:00:01,000\nÉté\n"));
    EXPECT_THROW(engine_readable_subtitle((dir + "/gone.srt").toStdString()), std::runtime_error);
}

}  // namespace
}  // namespace rozodid::test
