// Finding and running ffmpeg, reading its stream listing, and extracting a
// video's embedded text subtitle, with the real ffmpeg program where the
// media allow it and small stand-in programs where only ffmpeg's behaviour
// on rare inputs (image subtitles, failures, slowness) matters.
#include "base/log.h"
#include "base/paths.h"
#include "subtitles/embedded_subtitles.h"
#include "subtitles/ffmpeg_proc.h"
#include "subtitles/sub_prep_worker.h"
#include "subtitles/subtitle_print.h"
#include "subtitles/subtitle_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/stat.h>

namespace rozodid {
namespace {

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not search the unnamed
// namespace. That is why the unnamed namespace is closed before it and opened again after it.
void PrintTo(const SubtitleStream& s, std::ostream* os) {
    *os << "{" << s.abs << "," << s.lang << "," << s.codec << "," << s.rel << "}";
}

namespace {

// Temporarily replaces an environment variable.
class EnvVar {
public:
    // The old state is saved by the initialisers before the body overwrites the variable. had_ is
    // needed because qgetenv returns an empty array both for an unset variable and for an empty
    // one.
    EnvVar(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that was unset is removed again, since putting back old_ would leave it set but
    // empty.
    ~EnvVar() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A stand-in for ffmpeg: a shell script that prints `listing` to standard
// error when asked for the listing, runs `convert` (with $out the output path)
// when asked to convert, and records its arguments in <dir>/args.
std::string fake_ffmpeg(const QString& dir, const QByteArray& listing, const QByteArray& convert) {
    // The listing goes into a file that the script prints with cat, so quotes or dollar signs in
    // it need no shell escaping.
    test::write_all(dir + "/listing.txt", listing);
    // Each call appends one line to args, which lets a test count the calls and check their order.
    // The empty for loop leaves the last argument in $out, where ffmpeg takes its output path. The
    // listing branch exits with 1, as ffmpeg does when it is given no output file.
    const QByteArray script = "#!/bin/sh\n"
                              "echo \"$@\" >> '" + dir.toUtf8() + "/args'\n"
                              "if [ \"$1\" = -hide_banner ]; then cat '" + dir.toUtf8() + "/listing.txt' >&2; exit 1; fi\n"
                              "for out; do :; done\n" + convert + "\n";
    const QString path = dir + "/ffmpeg";
    test::write_all(path, script);
    // Without the execute bit the script could not be started as a program.
    chmod(path.toUtf8().constData(), 0755);
    return path.toStdString();
}

// The subtitle is stream 2 of the file but the first subtitle, so a mix-up of absolute and
// relative index shows: the conversion has to ask for 0:s:0.
const QByteArray JPN_ASS_LISTING = "Input #0, matroska,webm, from 'x.mkv':\n"
                                   "  Stream #0:0: Video: h264\n"
                                   "  Stream #0:2(jpn): Subtitle: ass (default)\n";

// Both indexes rise together, the relative one from 0: dvd_streams(9, 12) gives absolute 9 to 20
// and relative 0 to 11, all without a language.
std::vector<SubtitleStream> dvd_streams(int first_abs, int count) {
    std::vector<SubtitleStream> s;
    for (int i = 0; i < count; ++i) s.push_back({first_abs + i, "", "dvd_subtitle", i});
    return s;
}

// Captures without an entry in the table must give no streams at all, so the files that are not
// named here are checked as well.
TEST(StreamListing, Captures) {
    using S = SubtitleStream;
    const std::map<QString, std::vector<S>> want = {
        {"issue-jellyfin-13914-ass-ssa-srt-attachment.txt", {{2, "fre", "ass", 0}, {3, "fre", "subrip", 1}}},
        {"issue-jellyfin-ffmpeg-563-jpn-title.txt", {{2, "eng", "ass", 0}}},
        {"issue-tdarr-plugins-850-timestamp-prefixed.txt",
         {{3, "eng", "ass", 0}, {4, "eng", "ass", 1}, {5, "fre", "ass", 2}}},
        {"issue-transcoder-19-mp4-mov_text.txt", {{3, "eng", "mov_text", 0}}},
        // Container stream ids in brackets, as ffmpeg 5 prints them for MP4, VOB and MPEG-TS.
        {"issue-tsmuxer-284-vob-dvd_subtitle.txt", {{4, "", "dvd_subtitle", 0}}},
        {"issue-vgtmpeg-5-dvd-subtitles-5digit-ids.txt", dvd_streams(9, 12)},
        {"issue-epgstation-433-arib_caption-logprefix.txt", {{3, "", "arib_caption", 0}}},
    };
    const QDir dir(test::testdata("ffmpeg-stderr"));
    const QStringList files = dir.entryList(QDir::Files);
    // A fixed count makes a missing folder or an added capture fail here, instead of the loop
    // quietly checking fewer or unexpected files.
    ASSERT_EQ(files.size(), 16);
    for (const QString& name : files) {
        const auto it = want.find(name);
        const std::vector<S> expected = it == want.end() ? std::vector<S>{} : it->second;
        EXPECT_EQ(parse_subtitle_streams(test::read_all(dir.filePath(name)).toStdString()), expected)
            << name.toStdString();
    }
}

// Language and codec come back in lower case, and \r, \n and \r\n each end a line. The relative
// index counts every subtitle line, image formats and other inputs included, so stream #1:7 gets
// 1. A bracketed id must be hexadecimal with 0x: [12] and [0x1g] make the whole line no match, as
// do a hyphen in the language and a missing #.
TEST(StreamListing, LineShapes) {
    using S = SubtitleStream;
    const struct {
        const char* listing;
        std::vector<S> want;
    } cases[] = {
        {"Stream #0:2(jpn): Subtitle: ass (default)", {{2, "jpn", "ass", 0}}},
        {"  Stream #0:5(JPN): Subtitle: SubRip", {{5, "jpn", "subrip", 0}}},
        {"Stream #0:3: Subtitle: mov_text\r\nStream #1:7(eng): Subtitle: webvtt\rStream #0:8(kor): Subtitle: hdmv_pgs_subtitle",
         {{3, "", "mov_text", 0}, {7, "eng", "webvtt", 1}, {8, "kor", "hdmv_pgs_subtitle", 2}}},
        {"Stream #0:4[0x1200](jpn): Subtitle: hdmv_pgs_subtitle", {{4, "jpn", "hdmv_pgs_subtitle", 0}}},
        {"Stream #0:2[0x3](jpn): Subtitle: mov_text (tx3g / 0x67337874), 0 kb/s (default)", {{2, "jpn", "mov_text", 0}}},
        {"Stream #0:4[12](jpn): Subtitle: ass\nStream #0:4[0x1g](jpn): Subtitle: ass", {}},
        {"Stream #0:1(jpn): Audio: aac\nStream #0:2(jp-n): Subtitle: ass\nStream 0:2: Subtitle: ass", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_subtitle_streams(c.listing), c.want) << c.listing;
}

// The byte 0xFF is not valid UTF-8 and turns into U+FFFD, and the "out" written to standard output
// does not show up in stderr_text. A non-zero exit code is returned as a value, not thrown.
TEST(RunProc, ExitCodeStderrAndNoInput) {
    const auto r = _run_proc({"/bin/sh", "-c", "printf 'a\\377b' >&2; echo out; exit 3"}, 10);
    ASSERT_TRUE(r.stderr_text);
    EXPECT_EQ(*r.stderr_text, "a\uFFFDb");
    EXPECT_EQ(r.code, 3);
    // Standard input is closed: cat ends at once instead of waiting for ours.
    const auto c = _run_proc({"/bin/sh", "-c", "cat; echo done >&2"}, 10);
    EXPECT_EQ(c.stderr_text.value_or(""), "done\n");
    // Much more than a pipe holds is collected while waiting, not lost.
    const auto big = _run_proc({"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x >&2"}, 30);
    // A child blocks once its pipe is full, so a parent that read only after the exit would wait
    // until the time limit. If the run gives no text, value_or turns that into size 0 and the
    // check fails.
    EXPECT_EQ(big.stderr_text.value_or("").size(), 3000000u);
    // A program that cannot be started throws, which sets it apart from one that ran and failed.
    EXPECT_THROW(_run_proc({"/no/such/program"}, 10), std::runtime_error);
}

TEST(RunProc, TimeLimitAndCancelKill) {
    QTemporaryDir dir;
    const QString pid_file = dir.filePath("pid");
    // exec replaces the shell with sleep under the same pid, so the number written to the file is
    // that of the process that has to be killed.
    const std::vector<std::string> sleeper = {"/bin/sh", "-c", "echo $$ > '" + pid_file.toStdString() + "'; exec sleep 30"};
    QElapsedTimer t;
    t.start();
    const auto limited = _run_proc(sleeper, 1);
    EXPECT_FALSE(limited.stderr_text);
    EXPECT_EQ(limited.code, RUN_TIME_LIMIT);
    EXPECT_LT(t.elapsed(), 3000);
    const pid_t pid = test::read_all(pid_file).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 is not delivered, it only asks whether the pid exists. A killed child that nobody
    // has waited for still exists, so this also shows that it was reaped.
    EXPECT_NE(kill(pid, 0), 0) << "still running";

    t.restart();
    QElapsedTimer since_cancel;
    // The 600 s limit cannot be reached here, so an early end comes from the callback. It starts
    // answering true after 700 ms, and since_cancel starts with the first such answer, so the
    // bound below measures the reaction alone.
    const auto cancelled = _run_proc(sleeper, 600, [&] {
        if (t.elapsed() < 700) return false;
        if (!since_cancel.isValid()) since_cancel.start();
        return true;
    });
    EXPECT_EQ(cancelled.code, RUN_CANCELLED);
    EXPECT_FALSE(cancelled.stderr_text);
    EXPECT_LT(since_cancel.elapsed(), 600);
    // The second run has overwritten the pid file. An empty file would give 0, and kill(0, 0)
    // succeeds, so the check would then fail and not pass by accident.
    EXPECT_NE(kill(test::read_all(pid_file).trimmed().toInt(), 0), 0);
}

// The order of preference is the configured file, then the WinGet package folder under
// LOCALAPPDATA, then PATH. The configured and WinGet files hold just "x" and get no execute bit,
// so being a file is enough for them.
TEST(FindFfmpeg, Candidates) {
    QTemporaryDir dir;
    const QString configured = dir.filePath("my ffmpeg");
    test::write_all(configured, "x");
    const QString winget = dir.filePath("Local/Microsoft/WinGet/Packages/Gyan.FFmpeg.Essentials_8wekyb/ffmpeg-7.1/bin/ffmpeg.exe");
    test::write_all(winget, "x");
    QDir().mkpath(dir.filePath("Local/Microsoft/WinGet/Packages/Other.Tool/bin"));
    // A decoy: another package also contains an ffmpeg.exe, and it must not be chosen.
    test::write_all(dir.filePath("Local/Microsoft/WinGet/Packages/Other.Tool/bin/ffmpeg.exe"), "x");
    const QString on_path = dir.filePath("path/ffmpeg");
    test::write_all(on_path, "#!/bin/sh\n");
    chmod(on_path.toUtf8().constData(), 0755);

    {
        // PATH offers a usable program throughout this block, so the WinGet results below show
        // that the package folder wins over it.
        EnvVar path("PATH", dir.filePath("path").toUtf8());
        EnvVar local("LOCALAPPDATA", dir.filePath("Local").toUtf8());
        EXPECT_EQ(find_ffmpeg(configured.toStdString()), configured.toStdString());
        EXPECT_EQ(find_ffmpeg(dir.filePath("missing").toStdString()), winget.toStdString());
        EXPECT_EQ(find_ffmpeg(dir.path().toStdString()), winget.toStdString());  // a folder is no program
    }
    {
        EnvVar path("PATH", dir.filePath("path").toUtf8());
        // With LOCALAPPDATA empty the WinGet step finds nothing, which leaves PATH.
        EnvVar local("LOCALAPPDATA", "");
        EXPECT_EQ(find_ffmpeg(""), on_path.toStdString());
    }
    // The folder "empty" is never created, so all three sources fail and the result is nullopt,
    // not an empty string.
    EnvVar path("PATH", dir.filePath("empty").toUtf8());
    EnvVar local("LOCALAPPDATA", "");
    EXPECT_EQ(find_ffmpeg(dir.filePath("missing").toStdString()), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so each gets its own folder, which is deleted
// with its contents at the end. Paths returned by an extraction into it are valid only within that
// test.
class Extraction : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string ffmpeg = find_ffmpeg().value_or("");
    ExtractOptions in_dir() {
        ExtractOptions o;
        o.work_dir = dir.path().toStdString();
        return o;
    }
};

TEST_F(Extraction, RealFfmpegOnTestMedia) {
    // A machine without ffmpeg fails this test; it is not skipped.
    ASSERT_FALSE(ffmpeg.empty());
    const std::string mkv = test::test_media("subs_eng_jpn.mkv").toStdString();
    EXPECT_EQ(list_subtitle_streams(mkv, ffmpeg),
              (std::vector<SubtitleStream>{{2, "eng", "subrip", 0}, {3, "jpn", "ass", 1}}));

    // With the default languages the Japanese stream wins although the English one comes first.
    // The number in the file name is the relative index, here 1, not the absolute 3.
    const auto [path, message] = extract_embedded_subtitle(mkv, ffmpeg, in_dir());
    ASSERT_TRUE(path) << message.value_or("");
    EXPECT_EQ(*path, dir.filePath("rozodid_emb_1.srt").toStdString());
    EXPECT_EQ(parse_subtitle(*path), (Subtitle{{500, 1500, "こんにちは"}, {1800, 2700, "二行目\nです"}}));

    // Setting languages replaces the Japanese preference, so the same video now gives its other
    // stream.
    ExtractOptions english = in_dir();
    english.languages = {"en", "eng"};
    const auto eng = extract_embedded_subtitle(mkv, ffmpeg, english);
    ASSERT_TRUE(eng.first);
    EXPECT_EQ(parse_subtitle(*eng.first), (Subtitle{{500, 1500, "Hello there"}, {1800, 2700, "Second line"}}));

    // This result is named after relative stream 0, as the English one is, and goes to the same
    // folder. The English file is therefore parsed before this call.
    const auto mp4 = extract_embedded_subtitle(test::test_media("subs_movtext.mp4").toStdString(), ffmpeg, in_dir());
    ASSERT_TRUE(mp4.first) << mp4.second.value_or("");
    EXPECT_EQ(*mp4.first, dir.filePath("rozodid_emb_0.srt").toStdString());
    EXPECT_EQ(parse_subtitle(*mp4.first).size(), 2u);

    const auto none = extract_embedded_subtitle(test::test_media("nosubs.mkv").toStdString(), ffmpeg, in_dir());
    EXPECT_EQ(none, (std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, "내장 텍스트 자막이 없음"}));
}

TEST_F(Extraction, DefaultFolderIsPrivate) {
    test::TempHome home;
    // No options are passed, so the output folder is the extractor's own choice and must match
    // private_temp_dir().
    const auto [path, message] = extract_embedded_subtitle(test::test_media("subs_movtext.mp4").toStdString(), ffmpeg);
    ASSERT_TRUE(path) << message.value_or("");
    const QFileInfo info(QString::fromStdString(*path));
    EXPECT_EQ(info.fileName(), "rozodid_emb_0.srt");
    EXPECT_EQ(info.absolutePath().toStdString(), private_temp_dir());
    struct stat st {};
    ASSERT_EQ(stat(info.absolutePath().toUtf8().constData(), &st), 0);
    // The mask removes the file type bits from st_mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Japanese text comes first, in either case of the tag, then the first text stream; image streams
// are passed over but still count in the relative index, hence 0:s:1 in the second row. A
// conversion that leaves an empty file or exits with 1 without writing gives the failure message.
TEST_F(Extraction, ChoiceAndMessagesWithStandIns) {
    using Result = std::pair<std::optional<std::string>, std::optional<std::string>>;
    // The doubled backslashes reach the shell as \n, and its printf turns them into line breaks,
    // which gives a valid one-cue SRT file.
    const QByteArray writes = "printf '1\\n00:00:01,000 --> 00:00:02,000\\nx\\n' > \"$out\"";
    const struct {
        const char* name;
        QByteArray listing;
        QByteArray convert;
        std::optional<std::string> file;  // name in the folder on success
        std::optional<std::string> message;
        const char* map;                  // the stream asked for, when converted
    } cases[] = {
        {"japanese ass", JPN_ASS_LISTING, writes, "rozodid_emb_0.srt", std::nullopt, "0:s:0"},
        {"image then english", "Stream #0:2(jpn): Subtitle: hdmv_pgs_subtitle\nStream #0:3(eng): Subtitle: subrip\n",
         writes, "rozodid_emb_1.srt", std::nullopt, "0:s:1"},
        {"upper-case tag", "Stream #0:2(eng): Subtitle: ass\nStream #0:3(JPN): Subtitle: ass\n", writes,
         "rozodid_emb_1.srt", std::nullopt, "0:s:1"},
        {"jp is no preference", "Stream #0:2(eng): Subtitle: ass\nStream #0:3(jp): Subtitle: ass\n", writes,
         "rozodid_emb_0.srt", std::nullopt, "0:s:0"},
        {"only images", "Stream #0:2(jpn): Subtitle: hdmv_pgs_subtitle\nStream #0:3: Subtitle: dvd_subtitle\n", writes,
         std::nullopt, "내장 자막이 이미지(PGS/VobSub) 형식이라 텍스트 추출 불가", nullptr},
        {"no subtitle", "Stream #0:0: Video: h264\n", writes, std::nullopt, "내장 텍스트 자막이 없음", nullptr},
        {"empty output", JPN_ASS_LISTING, ": > \"$out\"; exit 0", std::nullopt, "추출 실패", "0:s:0"},
        {"failed conversion", JPN_ASS_LISTING, "exit 1", std::nullopt, "추출 실패", "0:s:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const std::string fake = fake_ffmpeg(work.path(), c.listing, c.convert);
        // An earlier video's file of the same name must not come back as this one's.
        test::write_all(work.filePath("rozodid_emb_0.srt"), "1\n00:00:09,000 --> 00:00:10,000\nstale\n");
        ExtractOptions o;
        o.work_dir = work.path().toStdString();
        const Result r = extract_embedded_subtitle("/videos/movie.mkv", fake, o);
        // The expected path is built per case because each case has its own temporary folder.
        const Result want{c.file ? std::optional(work.filePath(QString::fromStdString(*c.file)).toStdString()) : std::nullopt,
                          c.message};
        EXPECT_EQ(r, want);
        if (r.first) {
            EXPECT_EQ(parse_subtitle(*r.first), (Subtitle{{1000, 2000, "x"}}));
        }
        // The script logs one line per call: the listing comes first, and a conversion follows
        // only if a text stream was found.
        const QStringList calls = QString::fromUtf8(test::read_all(work.filePath("args"))).split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(calls.size(), 1);
        EXPECT_EQ(calls[0], "-hide_banner -i /videos/movie.mkv");
        if (c.map) {
            ASSERT_EQ(calls.size(), 2);
            // The failing conversions expect no file, yet they were started with an output path.
            // They all ask for stream 0:s:0, so that path ends in rozodid_emb_0.srt.
            EXPECT_EQ(calls[1].toStdString(), std::string("-y -i /videos/movie.mkv -map ") + c.map + " -c:s srt " +
                                                  work.filePath(c.file ? QString::fromStdString(*c.file) : "rozodid_emb_0.srt").toStdString());
        } else {
            EXPECT_EQ(calls.size(), 1);
        }
    }
}

TEST_F(Extraction, TimeLimitKeepsWrittenFileAndCancelDoesNot) {
    // The script writes a complete cue before it hangs, so a usable file already exists when the
    // limit or the cancel ends it.
    const std::string slow = fake_ffmpeg(dir.path(), JPN_ASS_LISTING,
                                         "printf '1\\n00:00:01,000 --> 00:00:02,000\\nx\\n' > \"$out\"; exec sleep 30");
    ExtractOptions o = in_dir();
    o.convert_limit_s = 1;
    const auto limited = extract_embedded_subtitle("/v.mkv", slow, o);
    EXPECT_EQ(limited.first, dir.filePath("rozodid_emb_0.srt").toStdString());

    // By 600 ms the script has normally written the same file as before, but a cancelled
    // extraction still returns no path, only the message.
    QElapsedTimer t;
    t.start();
    const auto cancelled = extract_embedded_subtitle("/v.mkv", slow, in_dir(), [&] { return t.elapsed() > 600; });
    EXPECT_EQ(cancelled, (std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, "추출 취소됨"}));

    // A program that cannot be started: the listing fails and is logged.
    test::TempHome home;
    log_open();
    // The caller sees the same message as for a video without subtitles; only the ERROR line in
    // the log tells the two apart.
    const auto missing = extract_embedded_subtitle("/v.mkv", dir.filePath("no-ffmpeg").toStdString(), in_dir());
    log_close();
    EXPECT_EQ(missing.second, "내장 텍스트 자막이 없음");
    EXPECT_TRUE(QString::fromUtf8(test::read_all(QString::fromStdString(log_path()))).contains("ERROR ffmpeg 스트림 목록 실패"));
}

// Worker: signals in the order and number promised.
class Worker_ : public ::testing::Test {
protected:
    // ASSERT_TRUE leaves only this helper when the wait times out, so the caller's checks still
    // run. Waiting for the thread to end first means the spies are read when no more signals can
    // arrive.
    static void run(SubPrepWorker& w) {
        w.start();
        ASSERT_TRUE(w.wait(60000));
    }
};

// Each block covers one outcome, and in each exactly one of the two signals fires, once. The log
// stays open across all three, so the checks at the end see the lines of every run.
TEST_F(Worker_, ReadyAndFailed) {
    test::TempHome home;
    log_open();
    {
        SubPrepWorker w(test::test_media("subs_eng_jpn.mkv"));
        // The spies are attached before the thread starts, otherwise an early signal could be
        // missed. They record by direct connection, so no event loop is needed.
        QSignalSpy ready(&w, &SubPrepWorker::ready), failed(&w, &SubPrepWorker::failed);
        run(w);
        ASSERT_EQ(ready.size(), 1);
        EXPECT_EQ(failed.size(), 0);
        EXPECT_TRUE(ready[0][0].toString().endsWith("/rozodid_emb_1.srt"));
    }
    {
        SubPrepWorker w(test::test_media("nosubs.mkv"));
        QSignalSpy ready(&w, &SubPrepWorker::ready), failed(&w, &SubPrepWorker::failed);
        run(w);
        EXPECT_EQ(ready.size(), 0);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toString(), "내장 텍스트 자막이 없음");
    }
    {
        // Neither the configured path nor PATH leads to a program, so the worker reports that
        // ffmpeg is needed before it can look at the video.
        EnvVar path("PATH", "/nonexistent");
        SubPrepWorker w(test::test_media("subs_eng_jpn.mkv"), "/missing/ffmpeg");
        QSignalSpy ready(&w, &SubPrepWorker::ready), failed(&w, &SubPrepWorker::failed);
        run(w);
        EXPECT_EQ(ready.size(), 0);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toString(), "내장 자막 추출에는 ffmpeg가 필요합니다 (winget install Gyan.FFmpeg)");
    }
    log_close();
    const QString log = QString::fromUtf8(test::read_all(QString::fromStdString(log_path())));
    EXPECT_TRUE(log.contains("INFO 내장 자막 추출 시작: " + test::test_media("subs_eng_jpn.mkv"))) << log.toStdString();
    EXPECT_TRUE(log.contains("INFO 내장 자막 추출 완료: ") && log.contains("rozodid_emb_1.srt"));
    EXPECT_TRUE(log.contains("INFO 내장 자막 추출 실패: 내장 텍스트 자막이 없음"));
}

// The stop request comes before start(), so it must still hold when the thread begins. The video
// does have a subtitle, so a forgotten request would show up as a ready signal.
TEST_F(Worker_, StoppedBeforeItRunsEmitsNothing) {
    test::TempHome home;
    SubPrepWorker w(test::test_media("subs_eng_jpn.mkv"));
    QSignalSpy ready(&w, &SubPrepWorker::ready), failed(&w, &SubPrepWorker::failed);
    w.stop();
    run(w);
    EXPECT_EQ(ready.size() + failed.size(), 0);
}

// The pids of running processes whose command line mentions `needle`.
std::vector<int> processes_with(const QByteArray& needle) {
    std::vector<int> pids;
    // Linux lists each process as a numbered folder in /proc; entries whose names are not numbers
    // are skipped.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok) continue;
        QByteArray cmd = test::read_all("/proc/" + entry + "/cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes. Spaces in their place let
        // a needle span several arguments.
        cmd.replace('\0', ' ');
        if (cmd.contains(needle)) pids.push_back(pid);
    }
    return pids;
}

TEST_F(Worker_, StopKillsFfmpegAndEmitsNothing) {
    // The real ffmpeg, blocked opening a pipe that nobody writes.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("never-written.mkv");
    // Opening a FIFO for reading blocks until someone opens it for writing, so ffmpeg hangs for as
    // long as the test needs. The random folder name also makes the path a unique needle for
    // processes_with.
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    SubPrepWorker w(fifo);
    QSignalSpy ready(&w, &SubPrepWorker::ready), failed(&w, &SubPrepWorker::failed);
    w.start();
    // Polls for up to 100 x 20 ms = 2 s. The path appears in a command line only once ffmpeg
    // itself is running, as the test process was not started with it.
    for (int i = 0; i < 100 && processes_with(fifo.toUtf8()).empty(); ++i) QThread::msleep(20);
    ASSERT_FALSE(processes_with(fifo.toUtf8()).empty()) << "ffmpeg did not start";
    // Gives ffmpeg time to get from its start to the blocking open, so that stop() meets it there.
    QThread::msleep(300);
    QElapsedTimer t;
    t.start();
    w.stop();
    ASSERT_TRUE(w.wait(5000));
    // The wait above allows 5 s so that a slow stop is reported with its time; the actual demand
    // is under one second.
    EXPECT_LT(t.elapsed(), 1000);
    // The thread ending is not enough: the child process has to be gone as well.
    EXPECT_TRUE(processes_with(fifo.toUtf8()).empty());
    EXPECT_EQ(ready.size(), 0);
    EXPECT_EQ(failed.size(), 0);
}

}  // namespace
}  // namespace rozodid
