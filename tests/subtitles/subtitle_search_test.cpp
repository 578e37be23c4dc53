// Finding a video's sibling subtitle and its saved Korean subtitle.
#include "subtitles/subtitle_search.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace rozodid {
namespace {

// Checks how a video path leads to subtitle files beside it, by pure path arithmetic and by
// searching a real folder. The folder tests fill a temporary directory of their own through
// make(), then compare the search result with the full path from at(). Files hold a single "x", so
// names alone decide the matches. Names differing only in case need a case-sensitive file system
// to stay separate files.
class Folder : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void make(std::initializer_list<const char*> names) {
        // A failed ASSERT leaves only make(), so the calling test still runs on.
        for (const char* n : names) ASSERT_TRUE(test::write_all(dir.filePath(QString::fromUtf8(n)), "x"));
    }
    std::string at(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
};

// The dot that starts ".hidden" begins no extension, and the dot in the folder "/v.d" is not
// mistaken for one.
TEST(SavedKoreanPath, Naming) {
    const struct {
        const char* video;
        const char* want;
    } cases[] = {
        {"/v/Movie.MKV", "/v/Movie.ko.srt"},
        {"/v/a.b.mp4", "/v/a.b.ko.srt"},
        {"/v/noext", "/v/noext.ko.srt"},
        {"/v.d/.hidden", "/v.d/.hidden.ko.srt"},
        {"rel.mkv", "rel.ko.srt"},
    };
    for (const auto& c : cases) EXPECT_EQ(saved_korean_path(c.video), c.want) << c.video;
    EXPECT_EQ(path_folder("/a/b.mkv"), "/a");
    EXPECT_EQ(path_folder("/b.mkv"), "/");
    EXPECT_EQ(path_folder("b.mkv"), "");
    EXPECT_EQ(name_stem("..srt"), "..srt");
    EXPECT_EQ(name_stem("ep1.ja.srt"), "ep1.ja");
}

TEST_F(Folder, SiblingExactBeatsLoose) {
    // "movie.srt" equals the video's stem apart from case, so it wins over "Movie.ja.srt", whose
    // case fits better.
    make({"Movie.ja.srt", "movie.srt", "Movie.MKV", "movie.ko.srt"});
    EXPECT_EQ(find_sibling_subtitle(at("Movie.MKV")), at("movie.srt"));
}

TEST_F(Folder, SiblingLooseIsAPrefixTest) {
    make({"ep10.srt", "ep1.mkv"});
    EXPECT_EQ(find_sibling_subtitle(at("ep1.mkv")), at("ep10.srt"));
}

TEST_F(Folder, SiblingSkipsKoreanSrtAndOtherFiles) {
    make({"movie.ko.srt", "movie.txt", "movie.mkv"});
    EXPECT_EQ(find_sibling_subtitle(at("movie.mkv")), std::nullopt);
    // Only the .ko.srt ending is passed over; a Korean .ass still counts as a sibling.
    make({"MOVIE.KO.ASS"});
    EXPECT_EQ(find_sibling_subtitle(at("movie.mkv")), at("MOVIE.KO.ASS"));
}

TEST_F(Folder, SiblingKeepsTheListedCaseAndTakesAnyExtension) {
    make({"드라마 01.VTT", "드라마 01.mp4"});
    EXPECT_EQ(find_sibling_subtitle(at("드라마 01.mp4")), at("드라마 01.VTT"));
}

TEST_F(Folder, SavedKoreanByNameThenByListing) {
    make({"movie.ja.ko.srt", "movie.mkv"});
    EXPECT_EQ(find_saved_korean(at("movie.mkv")), at("movie.ja.ko.srt"));
    make({"movie.ko.srt"});
    EXPECT_EQ(find_saved_korean(at("movie.mkv")), at("movie.ko.srt"));
}

TEST_F(Folder, SavedKoreanCaseInsensitiveThroughTheListing) {
    make({"MOVIE.KO.SRT"});
    EXPECT_EQ(find_saved_korean(at("movie.mkv")), at("MOVIE.KO.SRT"));
    EXPECT_EQ(find_saved_korean(at("other.mkv")), std::nullopt);
}

TEST_F(Folder, SavedKoreanFirstInListingOrder) {
    make({"movie2.ko.srt", "movie.ja.ko.srt"});
    // Unsorted order depends on the file system, so the expected winner is read from the same kind
    // of listing.
    const QStringList listed = QDir(dir.path()).entryList(QDir::Files, QDir::Unsorted);
    const std::string first = at(listed.indexOf("movie2.ko.srt") < listed.indexOf("movie.ja.ko.srt") ? "movie2.ko.srt"
                                                                                                       : "movie.ja.ko.srt");
    EXPECT_EQ(find_saved_korean(at("movie.mkv")), first);
}

TEST_F(Folder, NothingForEmptyPathOrUnreadableFolder) {
    EXPECT_EQ(find_sibling_subtitle(""), std::nullopt);
    EXPECT_EQ(find_saved_korean(""), std::nullopt);
    EXPECT_EQ(find_sibling_subtitle(at("missing/movie.mkv")), std::nullopt);
    EXPECT_EQ(find_saved_korean(at("missing/movie.mkv")), std::nullopt);
    if (getuid() != 0) {  // root lists anything
        make({"locked/movie.srt"});
        // Listing a folder needs read permission, which write-only takes away.
        QFile::setPermissions(dir.filePath("locked"), QFileDevice::WriteOwner);
        EXPECT_EQ(find_sibling_subtitle(at("locked/movie.mkv")), std::nullopt);
        // Permissions come back so that QTemporaryDir can delete the folder.
        QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

}  // namespace
}  // namespace rozodid
