// Every real-world subtitle in the test data, read by us and converted to SRT
// by the ffmpeg program: the two agree entry by entry, except for the files
// listed below, which the two read differently on purpose (each says why).
#include "base/text_util.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_print.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <map>

namespace rozodid {
namespace {

// ffmpeg's SRT of `file`, or nothing when ffmpeg writes no subtitle.
std::optional<std::string> ffmpeg_srt(const QString& file, const QStringList& input_options) {
    // The folder and the SRT in it vanish on return, so the bytes are read into memory first.
    QTemporaryDir dir;
    const QString out = dir.filePath("out.srt");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // ffmpeg applies options to the file that follows them, so the input options must stand before
    // "-i". The .srt ending of the output name selects the output format.
    p.start("ffmpeg", QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + input_options +
                          QStringList{"-i", file, out});
    // A timeout after 60 seconds is recorded as a failure, but the function still goes on to the
    // checks below.
    EXPECT_TRUE(p.waitForFinished(60000)) << file.toStdString();
    const QByteArray srt = test::read_all(out);
    // A failed run and an empty output both become nullopt, so callers cannot tell them apart.
    if (p.exitCode() != 0 || srt.isEmpty()) return std::nullopt;
    return srt.toStdString();
}

// What ffmpeg does to every text, applied to both sides: it turns ASS
// alignment and SRT coordinates into "{\anN}" blocks, trims the spaces at the
// ends of each line (we trim only the whole text), and writes "-->" inside a
// text as "--" so that the text cannot pass for a time line.
std::string trim_lines(const std::string& text) {
    // Cuts at each '\n', trims the piece and puts the '\n' back, so the number of lines stays the
    // same: " a \n b" becomes "a\nb".
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find('\n', from);
        out += trim(std::string_view(text).substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        out += '\n';
        from = at + 1;
    }
}

// Works on its own copy and changes only the texts; start and end times pass through, so they are
// still compared to the millisecond.
Subtitle comparable(Subtitle entries) {
    for (SubtitleEntry& e : entries) {
        std::string t;
        for (std::size_t i = 0; i < e.text.size(); ++i) {
            // A '{' without a later '}' is kept as plain text. Otherwise everything up to the
            // first '}' goes, whatever the block holds.
            const std::size_t close = e.text[i] == '{' ? e.text.find('}', i) : std::string::npos;
            if (close != std::string::npos) {
                // The loop's own ++i then steps past the '}'.
                i = close;
                continue;
            }
            if (e.text.compare(i, 3, "-->") == 0) {
                t += "--";
                // With the loop's ++i this skips all three characters: "a-->b" becomes "a--b".
                i += 2;
                continue;
            }
            t += e.text[i];
        }
        // The outer trim comes last because removing a block can leave an empty first or last
        // line.
        e.text = trim(trim_lines(t));
    }
    return entries;
}

// A default-made FileCase gives ffmpeg no extra options and demands full agreement, which is what
// files without an entry in file_cases() get.
struct FileCase {
    QStringList ffmpeg_input;  // what ffmpeg needs to be told about the file
    // Empty: the two must agree. Otherwise the check of the known difference.
    std::function<void(const Subtitle& ours, const std::optional<Subtitle>& theirs)> differs;
    // Shown only in failures of the differs check; check_file ignores it when differs is empty.
    const char* why = "";
};

const QStringList CP949 = {"-sub_charenc", "CP949"};

// Keys are bare file names, as the directory listing gives them. A key that matches no file is
// never looked up and raises no error.
std::map<QString, FileCase> file_cases() {
    std::map<QString, FileCase> c;
    // ffmpeg assumes UTF-8 and guesses the container; we find both ourselves.
    c["srttools-s01-utf16.srt"] = {
        {"-f", "srt"},
        [](const Subtitle& ours, const std::optional<Subtitle>&) {
            // The CP949 file has its own entry below with no differs check, so it is compared with
            // ffmpeg in full. Equality with it here therefore covers the UTF-16 file too.
            const Subtitle cp949 = parse_subtitle(test::testdata("subtitles/srttools-s01-cp949.srt").toStdString());
            EXPECT_EQ(ours.size(), 737u);
            EXPECT_EQ(ours, cp949);
        },
        "ffmpeg garbles UTF-16BE; the same subtitles in CP949 are compared with ffmpeg instead"};
    c["pysrt-no-indexes.srt"] = {{"-f", "srt"}, {}, ""};
    c["pysrt-windows-1252.srt"] = {{"-sub_charenc", "CP1252"}, {}, ""};
    c["srttools-s01-cp949.srt"] = {CP949, {}, ""};
    c["srttools-s03-cp949.srt"] = {CP949, {}, ""};
    c["libwebvtt-korean-cp949.vtt"] = {CP949, {}, ""};
    c["libwebvtt-long_string_japanese-sjis.vtt"] = {{"-sub_charenc", "SHIFT_JIS"}, {}, ""};

    // Builds a check for files where ffmpeg yields no cue, either as no output or as an empty
    // list. The count is captured by value because the returned lambda outlives this call.
    auto ffmpeg_reads_nothing = [](std::size_t ours_count) {
        return [ours_count](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            EXPECT_FALSE(theirs && !theirs->empty());
            EXPECT_EQ(ours.size(), ours_count);
        };
    };
    const char* vtt_lenient =
        "we read every block with a time line; ffmpeg's WebVTT reader gives up on this file";
    // This sets only the reason and leaves differs empty, which would demand agreement. Each name
    // in the list therefore needs its own differs line below.
    for (const char* f : {"astisub-example-in.vtt", "libwebvtt-long_string_crlf.vtt",
                          "libwebvtt-two_between_id_and_timestamp.vtt", "vttjs-tab-after-bom-before-header.vtt",
                          "wpt-stylesheets.vtt", "wpt-timings-garbage.vtt"})
        c[f] = {{}, {}, vtt_lenient};
    c["astisub-example-in.vtt"].differs = ffmpeg_reads_nothing(5);
    c["libwebvtt-long_string_crlf.vtt"].differs = ffmpeg_reads_nothing(1);
    c["libwebvtt-two_between_id_and_timestamp.vtt"].differs = ffmpeg_reads_nothing(1);
    c["vttjs-tab-after-bom-before-header.vtt"].differs = ffmpeg_reads_nothing(1);
    c["wpt-stylesheets.vtt"].differs = ffmpeg_reads_nothing(2);
    c["wpt-timings-garbage.vtt"].differs = ffmpeg_reads_nothing(15);
    c["astisub-example-in-carriage-return.ssa"] = {{}, ffmpeg_reads_nothing(3),
                                                   "lone CR line ends: ffmpeg finds no line, we read them as LF"};
    c["pysrt-invalid.srt"] = {{"-f", "srt"}, ffmpeg_reads_nothing(0),
                              "its only time line has no fraction: neither reads a cue"};

    c["jellyfin-example2.srt"] = {
        {},
        [](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            ASSERT_TRUE(theirs);
            ASSERT_EQ(ours.size(), 2u);
            EXPECT_EQ(ours[0].text, "Una vez que la gente se entere");
            // rfind with position 0 tests for a prefix: ffmpeg's text must start with ours and
            // continue after a line break.
            EXPECT_EQ((*theirs)[0].text.rfind(ours[0].text + "\n", 0), 0u);
        },
        "an empty line ends a cue for us; ffmpeg keeps the text after it"};
    c["srttools-s04-utf8.srt"] = {
        {},
        [](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            ASSERT_TRUE(theirs);
            ASSERT_EQ(ours.size(), theirs->size());
            // Index 3 is the fourth cue, the one with the one-space line; ffmpeg keeps only its
            // first line.
            EXPECT_EQ(ours[3].text, "- 그만해, 창피해\n- 창피하지 않거든");
            EXPECT_EQ((*theirs)[3].text, "- 그만해, 창피해");
        },
        "a line of one space inside a cue does not end it for us; ffmpeg drops what follows"};
    // ",08" is 80 ms for us (the leading digits of the fraction), 8 ms for ffmpeg.
    auto two_digit_fractions = [](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
        ASSERT_TRUE(theirs);
        // 124080 ms is 2 min 4 s and 80 ms, from a fraction written ",08".
        EXPECT_EQ(ours.front(), (SubtitleEntry{124080, 127120, "MAN:\nHow did we end up here?"}));
        EXPECT_EQ(ours.back(), (SubtitleEntry{151400, 153440, "(computer playing\nelectronic melody)"}));
        // Finds ffmpeg's entry by text, not by index, since the two lists may differ in length.
        // The pointer refers into b, which must stay alive until the last check.
        const SubtitleEntry* same = nullptr;
        const Subtitle b = comparable(*theirs);
        for (const SubtitleEntry& e : b)
            if (e.text == ours.front().text) same = &e;
        ASSERT_TRUE(same);
        // The same cue in ffmpeg's reading: 124000 + 8 ms, so 72 ms earlier than ours.
        EXPECT_EQ(same->start, 124008);
    };
    c["astisub-example-in-non-utf8.srt"] = {
        {"-f", "srt"},
        [two_digit_fractions](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            // A failed ASSERT inside returns only from that inner lambda, so the count below is
            // checked either way.
            two_digit_fractions(ours, theirs);
            EXPECT_EQ(ours.size(), 5u);  // the cue timed "00:01:39 --> 00:01:41,04" has no fraction
        },
        "two-digit fractions are read differently"};
    c["astisub-missing-sequence-in.srt"] = {
        {"-f", "srt"},
        [two_digit_fractions](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            two_digit_fractions(ours, theirs);
            EXPECT_EQ(ours.size(), 5u);
        },
        "two-digit fractions; the cue timed without a fraction is skipped"};
    c["pysrt-capability_tester.srt"] = {
        {},
        [](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            ASSERT_TRUE(theirs);
            const Subtitle a = comparable(ours), b = comparable(*theirs);
            ASSERT_EQ(a.size(), b.size());
            // Entry 32 is left out here because its texts differ; only its text is checked below,
            // not its times.
            for (std::size_t i = 0; i < a.size(); ++i)
                if (i != 32) {
                    EXPECT_EQ(a[i], b[i]) << "entry " << i;
                }
            // The doubled backslash stands for a literal \N in the text, not a line break.
            EXPECT_EQ(a[32].text, b[32].text + "\n\\N^--Forced line break");
        },
        "a last line starting with a literal \\N is text for us; ffmpeg drops that line"};
    c["wpt-timings-60.vtt"] = {
        {},
        [](const Subtitle& ours, const std::optional<Subtitle>&) {
            ASSERT_FALSE(ours.empty());
            // 60 seconds gives 60 * 1000 = 60000 ms. The end, 1000, lies before the start, and the
            // entry is kept with both times unchanged.
            EXPECT_EQ(ours[0], (SubtitleEntry{60000, 1000, "invalid"}));
        },
        "we take 60 seconds or minutes as written; ffmpeg reads them otherwise"};
    c["wpt-newlines.vtt"] = {
        {},
        [](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            ASSERT_TRUE(theirs);
            ASSERT_EQ(ours.size(), 4u);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i].text, "text" + std::to_string(i));
            // Only a smaller count is required of ffmpeg, not an exact one.
            EXPECT_LT(theirs->size(), ours.size());
        },
        "CR, LF, CR LF and LF CR all end a line for us; ffmpeg misses the CR-only ones"};
    c["wpt-nulls.vtt"] = {
        {},
        [](const Subtitle& ours, const std::optional<Subtitle>& theirs) {
            EXPECT_EQ(ours.size(), 20u);
            // No output counts as zero cues, so ffmpeg may give none or one.
            EXPECT_LE(theirs ? theirs->size() : 0u, 1u);
        },
        "NUL bytes are text for us; ffmpeg's reader stops at them"};
    return c;
}

// ffmpeg's SRT goes through our own SRT parser, so both sides arrive as the same entry type. A
// failed ASSERT ends the check of this file only, and EveryFile moves on to the next.
void check_file(const QString& path, const FileCase& fc) {
    Subtitle ours;
    ASSERT_NO_THROW(ours = parse_subtitle(path.toStdString()));
    const auto srt = ffmpeg_srt(path, fc.ffmpeg_input);
    const std::optional<Subtitle> theirs = srt ? std::optional(parse_srt_text(*srt)) : std::nullopt;
    // A differs check replaces the whole comparison. It receives the entries as parsed, so it must
    // call comparable() itself where ffmpeg's rewriting matters.
    if (fc.differs) {
        SCOPED_TRACE(fc.why);
        fc.differs(ours, theirs);
        return;
    }
    // A file without cues: ffmpeg writes nothing at all.
    const Subtitle a = comparable(ours), b = comparable(theirs.value_or(Subtitle{}));
    // Must stop here on a mismatch, because the loop indexes both lists up to a.size().
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "entry " << i;
}

TEST(TestdataVsFfmpeg, EveryFile) {
    const QDir dir(test::testdata("subtitles"));
    // The folder is listed at run time, so a newly added file is tested without being registered,
    // and must agree with ffmpeg unless file_cases() names it.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // Without this, a missing or empty folder would pass with nothing compared.
    ASSERT_FALSE(files.isEmpty());
    const auto cases = file_cases();
    for (const QString& name : files) {
        // Failures in check_file give at most an entry number, so the trace adds the file name.
        SCOPED_TRACE(name.toStdString());
        const auto it = cases.find(name);
        check_file(dir.filePath(name), it == cases.end() ? FileCase{} : it->second);
    }
}

}  // namespace
}  // namespace rozodid
