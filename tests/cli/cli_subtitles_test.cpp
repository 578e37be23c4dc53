// rozodid-cli convert and extract, run as the user runs them.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

namespace rozodid {
namespace {

// Starts the command-line program as a child process, waits for it, and hands back its exit code
// and both output streams for the tests to compare. Input files are written into a temporary
// folder that belongs to one test, and results are read back from there. Tests about finding
// ffmpeg also pass a changed environment, so that PATH and the settings under HOME are under their
// control.
struct CliRun {
    int code = -1;
    QString out, err;
};

// Standard input is the null device, so a child that reads it gets end of file instead of waiting.
// The program's path comes from the test's own environment, not from env, so a changed PATH there
// does not alter which program is tested.
CliRun cli(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(qEnvironmentVariable("ROZODID_CLI"), args);
    // EXPECT is needed because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. A timeout is recorded and the function goes on.
    EXPECT_TRUE(p.waitForFinished(120000));
    // A crash is reported as -1, which differs from both codes the tests expect, 0 and 1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

class Cli : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Returns the full path, so a call can stand directly in an argument list.
    QString put(const QString& name, const QByteArray& bytes) {
        test::write_all(dir.filePath(name), bytes);
        return dir.filePath(name);
    }
};

TEST_F(Cli, ConvertWritesSrt) {
    // The Format line lists only five fields, so Text must be located by that line and not by a
    // fixed column. The hundredths in 0:00:01.50 become 01,500, the italic tags disappear, and \N
    // becomes a line break.
    const QString in = put("in.ass",
                           "[Events]\r\nFormat: Layer, Start, End, Style, Text\r\n"
                           "Dialogue: 0,0:00:01.50,0:00:03.00,Default,{\\i1}안녕{\\i0}\\N세상\r\n");
    const CliRun r = cli({"convert", in, dir.filePath("out.srt")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(test::read_all(dir.filePath("out.srt")), "1\n00:00:01,500 --> 00:00:03,000\n안녕\n세상\n");

    const CliRun sjis = cli({"convert", test::testdata("subtitles/libwebvtt-long_string_japanese-sjis.vtt"), dir.filePath("j.srt")});
    EXPECT_EQ(sjis.code, 0) << sjis.err.toStdString();
    EXPECT_TRUE(test::read_all(dir.filePath("j.srt")).startsWith("1\n"));
}

TEST_F(Cli, ConvertFailures) {
    // The put() calls run while this table is built, so all the input files exist before the first
    // command starts.
    const struct {
        const char* name;
        QStringList args;
        const char* err;  // part of the message
    } cases[] = {
        {"missing file", {"convert", dir.filePath("none.srt"), dir.filePath("o.srt")}, "cannot read"},
        {"unreadable ASS time",
         {"convert", put("bad.ass", "[Events]\nDialogue: 0,abc,0:00:02.00,D,,0,0,0,,x\n"), dir.filePath("o.srt")},
         "잘못된 ASS 시간"},
        {"a folder", {"convert", dir.path(), dir.filePath("o.srt")}, "cannot read"},
        {"no text", {"convert", put("empty.vtt", "WEBVTT\n\nNOTE only\n"), dir.filePath("o.srt")},
         "no subtitle text found"},
        {"output into a missing folder",
         {"convert", put("ok.srt", "00:00:01,000 --> 00:00:02,000\nx\n"), dir.filePath("no/dir/o.srt")}, "cannot write"},
        {"output over the input", {"convert", put("same.srt", "00:00:01,000 --> 00:00:02,000\nx\n"), dir.filePath("same.srt")},
         "is the input file"},
        {"too few arguments", {"convert", "x.srt"}, "usage: rozodid-cli convert"},
    };
    for (const auto& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << c.name << ": " << r.err.toStdString();
    }
    // Four of the cases name o.srt as their output, and none of them may leave a file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("o.srt")));
    // Refusing to write over the input must also leave its contents as they were.
    EXPECT_EQ(test::read_all(dir.filePath("same.srt")), "00:00:01,000 --> 00:00:02,000\nx\n");
}

TEST_F(Cli, Help) {
    for (const char* command : {"convert", "extract"}) {
        // Requested help goes to standard output with code 0, whereas the usage text for missing
        // arguments above is expected on standard error with code 1.
        const CliRun r = cli({command, "--help"});
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out.startsWith(QString("usage: rozodid-cli ") + command)) << r.out.toStdString();
    }
    const CliRun all = cli({"--help"});
    EXPECT_TRUE(all.out.contains("convert IN OUT.srt"));
    EXPECT_TRUE(all.out.contains("extract VIDEO [OUT.srt]"));
}

TEST_F(Cli, ExtractJapaneseFirst) {
    // Without an output path the SRT text itself goes to standard output, so it must hold nothing
    // but the cues.
    const CliRun to_stdout = cli({"extract", test::test_media("subs_eng_jpn.mkv")});
    EXPECT_EQ(to_stdout.code, 0) << to_stdout.err.toStdString();
    EXPECT_EQ(to_stdout.out, "1\n00:00:00,500 --> 00:00:01,500\nこんにちは\n\n2\n00:00:01,800 --> 00:00:02,700\n二行目\nです\n");

    const CliRun to_file = cli({"extract", test::test_media("subs_movtext.mp4"), dir.filePath("mp4.srt")});
    EXPECT_EQ(to_file.code, 0) << to_file.err.toStdString();
    EXPECT_EQ(test::read_all(dir.filePath("mp4.srt")),
              "1\n00:00:00,500 --> 00:00:01,500\nHello there\n\n2\n00:00:01,800 --> 00:00:02,700\nSecond line\n");
}

TEST_F(Cli, ExtractFailures) {
    const CliRun none = cli({"extract", test::test_media("nosubs.mkv"), dir.filePath("o.srt")});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("내장 텍스트 자막이 없음")) << none.err.toStdString();

    // A video that cannot be read says why, rather than that it has no subtitle.
    const QString locked = put("locked.mkv", test::read_all(test::test_media("subs_eng_jpn.mkv")));
    // Write permission alone remains. The bytes are those of a video that extracts well, so the
    // permission is the only cause of failure.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const struct {
        QString video;
        const char* reason;
        bool as_root;  // root reads a file without read permission all the same
    } unreadable[] = {
        {dir.filePath("missing.mkv"), "No such file or directory", true},
        {dir.path(), "Is a directory", true},
        {locked, "Permission denied", false},
    };
    for (const auto& c : unreadable) {
        if (!c.as_root && getuid() == 0) continue;
        const CliRun r = cli({"extract", c.video});
        EXPECT_EQ(r.code, 1) << c.reason;
        // The whole error text is compared, so any extra line on standard error fails the test
        // too.
        EXPECT_EQ(r.err.toStdString(), ("rozodid-cli extract: cannot read " + c.video + ": " + c.reason + "\n").toStdString());
    }

    // A readable file that is no video gets the message about missing subtitles, not a read error.
    const CliRun not_video = cli({"extract", put("notes.txt", "just text\n")});
    EXPECT_EQ(not_video.code, 1);
    EXPECT_TRUE(not_video.err.contains("내장 텍스트 자막이 없음")) << not_video.err.toStdString();

    QProcessEnvironment no_ffmpeg = QProcessEnvironment::systemEnvironment();
    // This folder is never created, so a search of PATH finds no program. HOME is moved as well,
    // so that the settings of whoever runs the test cannot name an ffmpeg.
    no_ffmpeg.insert("PATH", dir.filePath("empty"));
    no_ffmpeg.insert("HOME", dir.path());
    const CliRun without = cli({"extract", test::test_media("subs_eng_jpn.mkv")}, no_ffmpeg);
    EXPECT_EQ(without.code, 1);
    EXPECT_TRUE(without.err.contains("ffmpeg가 필요합니다")) << without.err.toStdString();
    // Only the first command of this test named o.srt, so this checks the video without subtitles.
    EXPECT_FALSE(QFile::exists(dir.filePath("o.srt")));
}

TEST_F(Cli, ExtractUsesTheConfiguredFfmpeg) {
    // The player's settings name the program; PATH has none.
    const QString real = QStandardPaths::findExecutable("ffmpeg");
    // The test needs a real ffmpeg on its own PATH, since the wrapper passes the work on to it.
    ASSERT_FALSE(real.isEmpty());
    // Each start adds one line to the file "used", then the shell is replaced by the real program
    // with the same arguments. The absolute path lets this work although the child's PATH leads
    // nowhere.
    const QString wrapper = put("my-ffmpeg", "#!/bin/sh\necho used >> '" + dir.filePath("used").toUtf8() + "'\nexec '" +
                                                 real.toUtf8() + "' \"$@\"\n");
    // The script needs execute permission before it can be started as a program.
    chmod(wrapper.toUtf8().constData(), 0755);
    put(".rozodid/config.json", "{\n  \"ffmpeg_path\": \"" + wrapper.toUtf8() + "\"\n}");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", dir.filePath("empty"));
    env.insert("HOME", dir.path());
    const CliRun r = cli({"extract", test::test_media("subs_eng_jpn.mkv"), dir.filePath("o.srt")}, env);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(test::read_all(dir.filePath("used")), "used\nused\n");  // listing and conversion
}

}  // namespace
}  // namespace rozodid
