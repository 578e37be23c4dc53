// Saving and loading the playlist through the panel's dialogs.
#include "playlist/playlist_file.h"
#include "playlist/window_fixture.h"

#include <QDir>

namespace rozodid::test {
namespace {

using FilesTest = WindowTest;

// The fixture records a file dialog's text as its starting path, a bar and the filter, so these
// must match the program's strings exactly.
const QString SAVE_FILTER = "M3U 재생목록 (*.m3u);;JSON (*.json)";
const QString LOAD_FILTER = "재생목록 (*.m3u *.m3u8 *.json);;모든 파일 (*.*)";

TEST_F(FilesTest, SavingAnEmptyListOnlyTellsSo) {
    w->save_playlist();
    EXPECT_EQ(dialogs->messages(), QStringList{"저장|저장할 항목이 없습니다."});
    // One call in all means the message box came instead of the file dialog, not after it.
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_TRUE(QDir(w->settings_dir()).entryList({"*.m3u", "*.json"}, QDir::Files).isEmpty());
}

TEST_F(FilesTest, SavesInTheFormTheNameAsksFor) {
    const QString a = test_media("clip_a.mp4"), k = test_media("folder/한글 영상.MP4");
    w->add_paths({a, k});
    const QString store = w->settings_dir();
    // Each save takes the next answer. The empty string acts as a cancelled dialog, so the fourth
    // save asks but writes nothing and shows no box.
    dialogs->files = {store + "/list.m3u", store + "/list.JSON", store + "/list.txt", QString()};
    for (int i = 0; i < 4; ++i) w->save_playlist();
    ASSERT_EQ(dialogs->calls.size(), 4u);
    EXPECT_EQ(dialogs->calls[0].title, "재생목록 저장");
    EXPECT_EQ(dialogs->calls[0].text, store + "/playlist.m3u|" + SAVE_FILTER);
    EXPECT_EQ(read_all(store + "/list.m3u"), ("#EXTM3U\n" + a + "\n" + k + "\n").toUtf8());
    EXPECT_EQ(read_all(store + "/list.JSON"), ("[\n  \"" + a + "\",\n  \"" + k + "\"\n]").toUtf8());
    EXPECT_EQ(read_all(store + "/list.txt"), read_all(store + "/list.m3u"));
    EXPECT_TRUE(dialogs->messages().isEmpty());
}

TEST_F(FilesTest, SaveFailureShowsItsBox) {
    w->add_paths({test_media("clip_a.mp4")});
    dialogs->files = {home.path() + "/no/such/folder/list.m3u"};
    w->save_playlist();
    const QStringList shown = dialogs->messages();
    // A message reads as title, bar, text, and the text of a failed save begins with the path that
    // could not be written.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("저장 실패|" + home.path() + "/no/such/folder/list.m3u")) << shown[0].toStdString();
    // The file dialog is recorded first, so the warning box is the last call.
    EXPECT_EQ(dialogs->calls.back().icon, UserDialogs::Icon::Warning);
}

TEST_F(FilesTest, LoadingKeepsWhatExistsAndAppends) {
    const QString a = test_media("clip_a.mp4"), folder = test_media("folder");
    const QString list = home.path() + "/mixed.m3u8";
    // The URL, the missing gone.mkv and Notes.TXT are dropped, while the folder line expands into
    // its four media files. With clip_a.mp4 that makes five rows.
    ASSERT_TRUE(write_all(list, ("#EXTM3U\n#EXTINF:3,Clip A\n  " + a + "  \n\nhttp://example.com/x.mp4\n" +
                                 home.path() + "/gone.mkv\n" + folder + "\n" + test_media("folder/Notes.TXT") + "\n")
                                    .toUtf8()));
    dialogs->files = {list, list};
    // Into a player that never played: the first loaded file starts.
    w->load_playlist();
    EXPECT_EQ(dialogs->calls[0].title, "재생목록 불러오기");
    // Loading starts in the settings folder with no suggested name, whereas saving proposes
    // playlist.m3u there.
    EXPECT_EQ(dialogs->calls[0].text, w->settings_dir() + "|" + LOAD_FILTER);
    const QStringList once = {"clip_a.mp4", "A clip.mp4", "b clip.mkv", "한글 영상.MP4", "c tone.mp3"};
    EXPECT_EQ(rows(), once);
    EXPECT_EQ(row_path(0), a);  // trimmed
    EXPECT_EQ(w->windowTitle(), "Rozodid — clip_a.mp4");
    // Again: every entry twice, and the playing file is left alone.
    w->playlist.list->setCurrentRow(2);
    // Moving to row 2 makes a restart visible: if the second load played its first file again, the
    // title would return to clip_a.mp4.
    w->play_index(2);
    w->load_playlist();
    EXPECT_EQ(rows(), once + once);
    EXPECT_EQ(w->windowTitle(), "Rozodid — b clip.mkv");
    EXPECT_TRUE(dialogs->messages().isEmpty());
}

TEST_F(FilesTest, LoadingJsonAndByteOrderMarks) {
    const QString a = test_media("clip_a.mp4"), b = test_media("clip_b.mkv");
    const QString json = home.path() + "/list.Json";
    const QString m3u = home.path() + "/bom.m3u";
    ASSERT_TRUE(write_all(json, "\xEF\xBB\xBF[\"" + a.toUtf8() + "\"]"));
    // There is no header line, so the mark touches the path itself. If it were kept, the path
    // would not exist and the row would be lost.
    ASSERT_TRUE(write_all(m3u, "\xEF\xBB\xBF" + b.toUtf8() + "\r\n"));
    dialogs->files = {json, m3u};
    w->load_playlist();
    // The second load appends to the first, so the rows follow the order of the dialog answers.
    w->load_playlist();
    EXPECT_EQ(rows(), (QStringList{"clip_a.mp4", "clip_b.mkv"}));
    EXPECT_TRUE(dialogs->messages().isEmpty());
}

TEST_F(FilesTest, LoadFailuresShowTheirBoxAndAddNothing) {
    const QString object = home.path() + "/object.json";
    ASSERT_TRUE(QFile::copy(testdata("playlists/lizzy-playlist.jspf"), object));
    const QString broken = home.path() + "/broken.json";
    // The closing bracket is missing. The one entry is readable and exists, but it must not be
    // added from a list that fails to parse.
    ASSERT_TRUE(write_all(broken, "[\"" + test_media("clip_a.mp4").toUtf8() + "\""));
    struct Case { QString file; QString part; };
    const Case cases[] = {
        {testdata("playlists/lizzy-playlist-iso-8859-1.m3u"), "UTF-8"},
        {testdata("playlists/lizzy-playlist-utf16le-bom.m3u"), "UTF-8"},
        {object, "경로 문자열의 배열"},
        {broken, "JSON"},
        {home.path() + "/missing.m3u", "missing.m3u"},
    };
    for (const Case& c : cases) {
        // Cleared each round so that messages() holds only this case's box.
        dialogs->calls.clear();
        dialogs->files = {c.file};
        w->load_playlist();
        const QStringList shown = dialogs->messages();
        ASSERT_EQ(shown.size(), 1) << c.file.toStdString();
        EXPECT_TRUE(shown[0].startsWith("불러오기 실패|")) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(c.part)) << shown[0].toStdString();
        // The list is never emptied between rounds, so zero here also covers the cases before it.
        EXPECT_EQ(w->playlist.list->count(), 0);
    }
}

TEST_F(FilesTest, NothingLeftAddsNothingAndSaysNothing) {
    // The first answer is a list from which no entry survives, the second a cancelled dialog.
    // Neither counts as a failure, so no box appears.
    dialogs->files = {testdata("playlists/lizzy-test02.m3u"), QString()};
    w->load_playlist();
    w->load_playlist();  // cancelled
    EXPECT_EQ(w->playlist.list->count(), 0);
    EXPECT_TRUE(dialogs->messages().isEmpty());
}

}  // namespace
}  // namespace rozodid::test
