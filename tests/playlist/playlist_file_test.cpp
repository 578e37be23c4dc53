/*
 * Checks playlist files in both directions: paths to M3U or JSON bytes, and bytes back to paths.
 * Byte-level cases call the builders and parsers directly, while file cases go through
 * write_playlist_file and read_playlist_file, which pick the form from the name. Failures must
 * arrive as PlaylistFileError with a telling description, which expect_failure checks. Two tests
 * change state of the whole process, the file-size limit and the working folder, and put it back
 * before judging the results.
 */
#include "playlist/playlist_file.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace rozodid {
namespace {

using test::read_all;
using test::testdata;
using test::write_all;

// Expects `fn` to throw PlaylistFileError whose description holds `part`.
template <class F>
void expect_failure(F fn, const QString& part) {
    // An exception of another type is not caught here and fails the test by itself, so the type is
    // checked as well as the text.
    try {
        fn();
        ADD_FAILURE() << "no error; expected one with " << part.toStdString();
    } catch (const PlaylistFileError& e) {
        EXPECT_TRUE(e.description().contains(part)) << e.what();
    }
}

TEST(PlaylistWrite, M3uAndJsonBytes) {
    // M3U carries quotes and backslashes raw, while JSON escapes both and keeps Korean letters as
    // UTF-8. The JSON text has no newline after its closing bracket.
    const QStringList paths = {"/v/첫 번째.mkv", "/v/a \"q\" \\b.mp4"};
    EXPECT_EQ(m3u_bytes(paths), QString("#EXTM3U\n/v/첫 번째.mkv\n/v/a \"q\" \\b.mp4\n").toUtf8());
    EXPECT_EQ(json_playlist_bytes(paths),
              QString("[\n  \"/v/첫 번째.mkv\",\n  \"/v/a \\\"q\\\" \\\\b.mp4\"\n]").toUtf8());
    EXPECT_EQ(json_playlist_bytes({"/x.mp4"}), QByteArray("[\n  \"/x.mp4\"\n]"));
}

TEST(PlaylistWrite, FormChosenByName) {
    QTemporaryDir dir;
    const QStringList paths = {"/a.mp4", "/b.mkv"};
    struct Case { const char* name; bool json; };
    // Of these names, the ones ending in .json in any case give JSON; .txt and a name without an
    // extension fall back to M3U.
    for (const Case c : {Case{"list.m3u", false}, Case{"list.JSON", true}, Case{"list.txt", false},
                         Case{"list.Json", true}, Case{"noext", false}}) {
        const QString path = dir.filePath(c.name);
        write_playlist_file(path, paths);
        EXPECT_EQ(read_all(path), c.json ? json_playlist_bytes(paths) : m3u_bytes(paths)) << c.name;
        EXPECT_EQ(read_playlist_file(path), paths) << c.name;  // reads back what it wrote
    }
    // An existing file is replaced whole.
    const QString path = dir.filePath("list.m3u");
    // The new content is shorter, 18 bytes over 22, so a tail left from the old list would show.
    write_playlist_file(path, {"/only.mp4"});
    EXPECT_EQ(read_all(path), QByteArray("#EXTM3U\n/only.mp4\n"));
}

TEST(PlaylistWrite, FailedSaveKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.m3u");
    ASSERT_TRUE(write_all(path, "#EXTM3U\n/old.mp4\n"));
    // A file-size limit makes the write itself fail part-way (root ignores
    // permissions, not this limit).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write returns an error that can be reported.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit drops; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QStringList big;
    // At 34 bytes or more a line, 2000 entries need over 68,000 bytes, far past the 4096 allowed.
    for (int i = 0; i < 2000; ++i) big.append(QString("/some/long/folder/name/file_%1.mp4").arg(i));
    bool failed = false;
    try {
        write_playlist_file(path, big);
    } catch (const PlaylistFileError& e) {
        failed = true;
        EXPECT_TRUE(e.description().startsWith(path)) << e.what();
    }
    // Limit and handler go back before the checks, so neither their reports nor later tests run
    // under the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(read_all(path), QByteArray("#EXTM3U\n/old.mp4\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.m3u"});  // no leftovers
}

TEST(PlaylistWrite, UnwritablePlaceFails) {
    QTemporaryDir dir;
    expect_failure([&] { write_playlist_file(dir.filePath("no/such/folder/x.m3u"), {"/a.mp4"}); }, "x.m3u");
}

TEST(PlaylistReadM3u, RealFiles) {
    struct Case { const char* file; QStringList entries; };
    const QString special = QString::fromUtf8(
        "C:\\Music\\ÀÁÂÃäA Ç ÈÉÊË ÌÍÎÏ N ÒÓÔÕö  ÙÚÛü àáâãäa ç èéêë ìíîï n òóôõöo ùúûü.mp3");
    const Case cases[] = {
        // A byte-order mark before "#EXTM3U" is dropped, so the header is a directive again.
        {"playlists/lizzy-playlist-utf8-bom.m3u", {"C:\\Music\\SampleMusic.mp3", special}},
        {"playlists/lizzy-playlist-utf8.m3u8", {"C:\\Music\\SampleMusic.mp3", special}},
        {"playlists/lizzy-test01.m3u", {"c:/music/foo.mp3", "foo/fighters.mp3", "http://foofighters.com/somesong.mp3"}},
        {"playlists/m3u8parser-whiteSpace.m3u8",
         {"http://example.com/00001.ts", "https://example.com/00002.ts", "//example.com/00003.ts",
          "http://example.com/00004.ts"}},
        {"playlists/totem-O_G_Money_Snoop_Dogg.m3u",  // CR LF, tab-indented directive
         {"http://media.ArtistServer.com/tracks/23985/21898/1/1/5e302b19727b666f5825/0/"
          "O_G_Money_-_Girl_Gotta_girlfriend_Feat_O_G_Money,_Snoop_Dogg.mp3"}},
        {"playlists/mopidy-comment-ext.m3u", {"song1.mp3"}},
        {"playlists/mopidy-empty.m3u", {}},
        {"playlists/m3u8parser-headerOnly.m3u8", {}},
    };
    // Entries come back as written: Windows paths, relative names and URLs are neither resolved
    // nor looked up on disk. Dropping what does not exist is the job of existing_entries.
    for (const Case& c : cases) EXPECT_EQ(read_playlist_file(testdata(c.file)), c.entries) << c.file;
    const QStringList clementine = read_playlist_file(testdata("playlists/clementine-test.m3u"));
    ASSERT_GE(clementine.size(), 2);
    EXPECT_EQ(clementine[0], "/home/kadai/Music/COLLECTION/2003/Various Artists/Wolf's Rain O.S.T/20 - gravity.mp3");
    EXPECT_EQ(clementine[1], QString::fromUtf8(
        "/home/kadai/Music/COLLECTION/2004/Various Artists/塊魂 サウンドトラック 塊フォルテッシモ魂/06.mp3"));
}

TEST(PlaylistReadM3u, LegacyEncodingsFail) {
    // Bytes that do not decode as UTF-8 refuse the whole file instead of giving garbled paths. A
    // UTF-16 little-endian mark, FF FE, is already invalid UTF-8.
    for (const char* f : {"playlists/lizzy-playlist-iso-8859-1.m3u", "playlists/lizzy-playlist-utf16le-bom.m3u",
                          "playlists/mopidy-encoding.m3u"})
        expect_failure([&] { read_playlist_file(testdata(f)); }, "UTF-8");
}

TEST(PlaylistReadM3u, BomBeforeAPathKeepsTheEntry) {
    EXPECT_EQ(parse_m3u("\xEF\xBB\xBF/first.mp4\n/second.mp4"), (QStringList{"/first.mp4", "/second.mp4"}));
    // E3 80 80 is U+3000, the ideographic space, so trimming must cover Unicode spaces as well as
    // blanks, tabs and CR.
    EXPECT_EQ(parse_m3u("  /padded.mp4 \t\r\n\n#EXTINF:1,x\n\xE3\x80\x80/wide.mp4\xE3\x80\x80\n"),
              (QStringList{"/padded.mp4", "/wide.mp4"}));
    // Old Mac line ends.
    EXPECT_EQ(parse_m3u("#EXTM3U\r/one.mp4\r/two.mp4\r"), (QStringList{"/one.mp4", "/two.mp4"}));
}

TEST(PlaylistReadJson, ArrayOfStrings) {
    EXPECT_EQ(parse_json_playlist("[\"/a.mp4\", \"/한글.mkv\"]"), (QStringList{"/a.mp4", "/한글.mkv"}));
    EXPECT_EQ(parse_json_playlist("\xEF\xBB\xBF[\"/a.mp4\"]"), QStringList{"/a.mp4"});  // BOM dropped
    EXPECT_EQ(parse_json_playlist("[]"), QStringList{});
}

TEST(PlaylistReadJson, WrongShapesFailSayingWhatWasExpected) {
    const QString expected = "경로 문자열의 배열";
    QTemporaryDir dir;
    const QString jspf = dir.filePath("copy.json");
    // The form is picked by name, so the JSPF sample needs a .json name to reach the JSON parser.
    // Its top level is an object, not an array.
    ASSERT_TRUE(QFile::copy(testdata("playlists/lizzy-playlist.jspf"), jspf));
    expect_failure([&] { read_playlist_file(jspf); }, expected);
    expect_failure([] { parse_json_playlist("{\"a\": 1}"); }, expected);
    expect_failure([] { parse_json_playlist("\"/a.mp4\""); }, expected);
    // The message counts items from one: the number 3 sits at index 1 and is reported as the 2nd
    // item.
    expect_failure([] { parse_json_playlist("[\"/a.mp4\", 3]"); }, "2번째 항목");
    expect_failure([] { parse_json_playlist("[\"/a.mp4\""); }, "JSON");
    expect_failure([] { parse_json_playlist(""); }, "JSON");
    // C0 and C1 never occur in valid UTF-8, so the message must name the encoding and not the JSON
    // syntax.
    expect_failure([] { parse_json_playlist("[\"/\xC0\xC1.mp4\"]"); }, "UTF-8");
}

TEST(PlaylistReadJson, EveryBadJsonIsAPlaylistError) {
    // 1e400 is past the largest double, about 1.8e308, and 60,000 open brackets could exhaust the
    // stack of a recursive parser. Both must end as the same ordinary JSON error.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"number out of range", "[1e400]"},
        {"number out of range among paths", "[\"/a.mp4\", -1e99999]"},
        {"nested 60 000 deep", QByteArray(60000, '[') + QByteArray(60000, ']')},
        {"nested deep inside an object", "{\"a\": " + QByteArray(1000, '[') + QByteArray(1000, ']') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_failure([&] { parse_json_playlist(c.bytes); }, "올바른 JSON이 아닙니다");
    }
    // Brackets inside strings are text, not nesting.
    const QByteArray deep_name = "[\"/" + QByteArray(500, '[') + ".mp4\"]";
    EXPECT_EQ(parse_json_playlist(deep_name).size(), 1);
}

TEST(PlaylistRead, MissingFileFails) {
    expect_failure([] { read_playlist_file("/no/such/list.m3u"); }, "/no/such/list.m3u");
}

TEST(PlaylistRead, ExistingEntriesFromTheWorkingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(write_all(dir.filePath("here.mp4"), "x"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder")));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The relative name resolves against the working folder, yet comes back as given, not made
    // absolute. A folder counts as existing; a URL does not.
    const QStringList kept = existing_entries({"here.mp4", "gone.mp4", dir.filePath("folder"), "http://x/y.mp3"});
    // Put back while the temporary folder still exists, because dir deletes it at the end of the
    // test.
    QDir::setCurrent(old);
    EXPECT_EQ(kept, (QStringList{"here.mp4", dir.filePath("folder")}));
}

}  // namespace
}  // namespace rozodid
