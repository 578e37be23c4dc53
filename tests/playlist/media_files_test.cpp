/*
 * Checks which names count as media and how given files and folders become one flat list of paths.
 * The folder tests build small trees in a temporary directory that is fresh for each test, then
 * compare whole lists, so order matters as much as content. The last test runs the same walk over
 * the shared test media.
 */
#include "playlist/media_files.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::write_all;

TEST(MediaExts, TablesAndMatching) {
    // Pins the count and the entries at 0, 19, 20 and 27, so adding an extension to the table
    // means updating these numbers.
    EXPECT_EQ(media_exts().size(), 28u);
    EXPECT_STREQ(media_exts()[0], ".avi");
    EXPECT_STREQ(media_exts()[19], ".f4v");
    EXPECT_STREQ(media_exts()[20], ".mp3");
    EXPECT_STREQ(media_exts()[27], ".opus");
    struct Case { const char* name; bool media; };
    // Case is ignored and the name must end in the extension: "movie.mkv.part" ends in .part, and
    // "mp4" has no dot.
    const Case cases[] = {{"CLIP.MKV", true}, {"a.mp4", true}, {"song.Opus", true}, {"한글 영상.MP4", true},
                          {"notes.txt", false}, {"movie.mkv.part", false}, {"mp4", false}, {"x.ts", true}};
    for (const Case& c : cases) EXPECT_EQ(has_media_ext(QString::fromUtf8(c.name)), c.media) << c.name;
    EXPECT_TRUE(has_audio_ext("a.FLAC"));
    EXPECT_FALSE(has_audio_ext("a.mkv"));
    EXPECT_TRUE(media_patterns().startsWith("*.avi *.mpg *.mpeg "));
    EXPECT_TRUE(media_patterns().endsWith(" *.wma *.opus"));
}

TEST(JoinPath, OneSeparator) {
    EXPECT_EQ(join_path("/a", "b.mp4"), "/a/b.mp4");
    EXPECT_EQ(join_path("/a/", "b.mp4"), "/a/b.mp4");
    EXPECT_EQ(join_path("rel", "b.mp4"), "rel/b.mp4");
}

class FolderWalk : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString at(const QString& rel) { return tmp.path() + "/" + rel; }
    // Callers pass nested names without making the folders first, so write_all has to create them.
    void touch(const QString& rel) { ASSERT_TRUE(write_all(at(rel), "x")); }
};

TEST_F(FolderWalk, OwnFilesSortedByCodePointThenSubfolders) {
    // UTF-16 stores U+1F600 as a pair starting with 0xD83D, which is below 0xFF5A, so comparing
    // raw units would put it first.
    for (const char* f : {"b.mp4", "A.mp4", "sub/c.mp4", "sub/deeper/d.mp3", "CLIP.MKV", "notes.txt",
                          "movie.mkv.part", "\xEF\xBD\x9A.mp4" /* U+FF5A */, "\xF0\x9F\x98\x80.mp4" /* U+1F600 */})
        touch(QString::fromUtf8(f));
    const QString top = tmp.path();
    const QStringList expected = {
        top + "/A.mp4", top + "/CLIP.MKV", top + "/b.mp4",
        // Code points, not UTF-16 units: U+FF5A before U+1F600.
        top + QString::fromUtf8("/\xEF\xBD\x9A.mp4"), top + QString::fromUtf8("/\xF0\x9F\x98\x80.mp4"),
        top + "/sub/c.mp4", top + "/sub/deeper/d.mp3"};
    EXPECT_EQ(walk_media_folder(top), expected);
    // A trailing separator does not double up in the joined paths.
    EXPECT_EQ(walk_media_folder(top + "/").first(), top + "/A.mp4");
}

TEST_F(FolderWalk, LinksToFoldersAreNotFollowed) {
    touch("real/a.mp4");
    touch("top/own.mp4");
    // If the link were followed, top/link/a.mp4 would show up as a second entry.
    ASSERT_TRUE(QFile::link(at("real"), at("top/link")));
    EXPECT_EQ(walk_media_folder(at("top")), QStringList{at("top/own.mp4")});
}

TEST_F(FolderWalk, NoMediaGivesNothing) {
    touch("empty/readme.txt");
    ASSERT_TRUE(QDir().mkpath(at("empty/inner")));
    EXPECT_TRUE(walk_media_folder(at("empty")).isEmpty());
}

TEST_F(FolderWalk, CollectKeepsFilesAsGivenAndDropsTheRest) {
    touch("x/B.mp4");
    touch("x/a.mp4");
    touch("one.mkv");
    touch("text.txt");
    // The folder expands in place, with B (0x42) before a (0x61). The missing, non-media and empty
    // entries vanish, and one.mkv given twice stays twice.
    const QStringList got = collect_media({at("one.mkv"), at("missing.mp4"), at("text.txt"), at("x"), at("one.mkv"), ""});
    EXPECT_EQ(got, (QStringList{at("one.mkv"), at("x/B.mp4"), at("x/a.mp4"), at("one.mkv")}));
}

TEST(FolderWalkMedia, TestMediaFolder) {
    const QString folder = test::test_media("folder");
    EXPECT_EQ(walk_media_folder(folder),
              (QStringList{folder + "/A clip.mp4", folder + "/b clip.mkv", folder + QString::fromUtf8("/한글 영상.MP4"),
                           folder + "/sub/c tone.mp3"}));
}

}  // namespace
}  // namespace rozodid
