// The subtitle readers, the time notations and the SRT writer.
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_times.h"
#include "subtitles/subtitle_writer.h"
#include "subtitles/text_decoding.h"
#include "subtitles/subtitle_print.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>
#include <unistd.h>

namespace rozodid {
namespace {

using test::read_all;
using test::write_all;

// Feeds literal texts and small files to the subtitle code and compares whole results, with times
// in milliseconds. parse_srt_text and parse_ass_text work on text that is already decoded and rest
// on the time notations and the cue search tested first. parse_subtitle stands above them: it
// reads the file, finds the encoding, unifies line ends and picks the reader by extension. The
// writer goes the other way and is checked by reading its file back. Most tests are tables whose
// failure message names the row.
TEST(SubtitleTimes, SrtTimes) {
    // A fraction counts as decimal digits, not as a number of milliseconds: ",5" is 500 ms and
    // ".25" is 250 ms, so "01:02.25" gives 62000 + 250 = 62250. Digits past the third are cut, so
    // ",1234" adds 123. Hours may be left out, and comma and dot are both accepted.
    const struct {
        const char* text;
        long long ms;
    } cases[] = {
        {"00:00:01,5", 1500},   {"01:02.25", 62250},   {"1:00:00.000", 3600000},
        {" 00:01:02,345 ", 62345}, {"00:00:07", 7000}, {"10:00:00,1234", 36000123},
    };
    for (const auto& c : cases) EXPECT_EQ(_srt_time_to_ms(c.text), c.ms) << c.text;
    // Seconds alone are not a time; at least one colon is needed.
    EXPECT_THROW(_srt_time_to_ms("7"), std::invalid_argument);
    EXPECT_THROW(_srt_time_to_ms("a:b:c"), std::invalid_argument);
}

// The limit is 10^15 ms. 277777777 h 46 min 40 s is exactly 10^12 seconds and still passes, while
// 277777778 h is 800 s more and is refused. The excess may sit in any field, and a large negative
// hour is refused as well.
TEST(SubtitleTimes, TimesBeyondAnyFilmAreRefusedNotWrapped) {
    // 13-digit hours overflowed the millisecond count.
    for (const char* bad : {"9999999999999:00:00,000", "-9999999999999:00:00,000", "0:9999999999999:00,000",
                            "277777778:00:00,000"})
        EXPECT_THROW(_srt_time_to_ms(bad), std::invalid_argument) << bad;
    for (const char* bad : {"9999999999999:00:00.00", "-9999999999999:00:00.00", "0:00:9999999999999.00",
                            "277777778:00:00.00"})
        EXPECT_THROW(_ass_time_to_ms(bad), std::invalid_argument) << bad;
    // The largest accepted times still read exactly.
    EXPECT_EQ(_srt_time_to_ms("277777777:46:40,000"), 1'000'000'000'000'000LL);
    // Both notations share the same limit, so the same clock time has to be the last accepted one
    // here too.
    EXPECT_EQ(_ass_time_to_ms("277777777:46:40.00"), 1'000'000'000'000'000LL);
    // A small negative time is read as it stands, not refused or raised to zero.
    EXPECT_EQ(_ass_time_to_ms("-1:00:00.00"), -3'600'000LL + 0);
}

TEST(SubtitleTimes, AssTimes) {
    // ASS times count in hundredths: two fraction digits are used, so ".678" gives 670 ms and 5670
    // in all, and ".4" gives 400. Anything after a second dot is ignored, and white space around
    // each field is allowed: "0: 01 :02.5" is 60000 + 2500.
    const struct {
        const char* text;
        long long ms;
    } cases[] = {
        {"0:00:01.50", 1500}, {"1:02:03.4", 3723400}, {"0:00:05.678", 5670},
        {"0:00:07", 7000},    {" 0:00:02.00.99 ", 2000}, {"0: 01 :02.5", 62500},
    };
    for (const auto& c : cases) EXPECT_EQ(_ass_time_to_ms(c.text), c.ms) << c.text;
    // Exactly three colon-separated fields are required, unlike in SRT where hours may be missing.
    // Letters in a field or in the used fraction digits are an error.
    for (const char* bad : {"abc", "0:00", "0:00:00:01", "0:0x:01.00", "", "0:00:01.5x"})
        EXPECT_THROW(_ass_time_to_ms(bad), std::invalid_argument) << bad;
}

TEST(SubtitleTimes, Formatting) {
    // 3723004 is 3600000 + 120000 + 3000 + 4, one part for each field.
    EXPECT_EQ(_ms_to_srt_time(3723004), "01:02:03,004");
    // Hours are padded to two digits but may grow wider.
    EXPECT_EQ(_ms_to_srt_time(360000000), "100:00:00,000");
    // SRT has no negative times, so these are written as zero.
    EXPECT_EQ(_ms_to_srt_time(-5), "00:00:00,000");
    EXPECT_EQ(_ms_to_srt_time(59999), "00:00:59,999");
}

TEST(CueTimes, PatternSearch) {
    // The pattern is searched for anywhere in the line, with one or two hour digits and a fraction
    // of one to three digits. Hence "100:00:01,000" as the start matches from its second digit,
    // while the same three-digit hour after the arrow fails, because only white space may stand
    // between. Likewise a fourth fraction digit is left over at the end time but breaks the match
    // before the arrow.
    const struct {
        const char* line;
        const char* start;  // nullptr: no match
        const char* end;
    } cases[] = {
        {"00:00:01,000 --> 00:00:02,000", "00:00:01,000", "00:00:02,000"},
        {"00:01.000 --> 00:04.000 align:start", "00:01.000", "00:04.000"},
        {"00:01.000-->00:02.000line:40%", "00:01.000", "00:02.000"},
        {"x 1:02:03.4\t-->  1:02:04,56 X1:40", "1:02:03.4", "1:02:04,56"},
        {"100:00:01,000 --> 00:00:02,000", "00:00:01,000", "00:00:02,000"},
        {"00:00:01,000 --> 100:00:02,000", nullptr, nullptr},
        {"00:00:01,000 --> 00:00:02,0004", "00:00:01,000", "00:00:02,000"},
        {"00:00:01 --> 00:00:02", nullptr, nullptr},
        {"00:00:01,0000 --> 00:00:02,000", nullptr, nullptr},
        {"00:00:01,000 -> 00:00:02,000", nullptr, nullptr},
        {"00:00:01,000\u3000-->\u300000:00:02,000", "00:00:01,000", "00:00:02,000"},
    };
    for (const auto& c : cases) {
        const auto m = match_cue_times(c.line);
        if (!c.start) {
            EXPECT_FALSE(m) << c.line;
            // There is no match to look into, so the comparisons below are skipped.
            continue;
        }
        // Stops the test here, since the next lines dereference the match.
        ASSERT_TRUE(m) << c.line;
        EXPECT_EQ(m->start, c.start) << c.line;
        EXPECT_EQ(m->end, c.end) << c.line;
    }
}

TEST(SrtReader, BlocksTextAndTags) {
    // Blocks are split at empty lines, and a block without a readable time line gives no cue; that
    // is how the WebVTT header and notes drop out. Text is trimmed before its tags go, so "<i>
    // </i>" keeps its inner space and stays a cue, while "<b></b>" ends up empty and is skipped. A
    // line of white space alone does not split a block unless a new cue follows it: "2" and then a
    // time line starts one, "2" and then "B" is still text.
    const struct {
        const char* name;
        const char* text;
        // The full list of cues in file order; nothing is sorted, merged or put right, so a cue
        // ending before it starts and a repeated cue both remain.
        Subtitle want;
    } cases[] = {
        {"two cues, CRLF", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nA\r\nB\r\n",
         {{1000, 2500, "Hello"}, {3000, 4000, "A\nB"}}},
        {"lone CR", "1\r00:00:01,000 --> 00:00:02,000\rOne\r\r2\r00:00:03,000 --> 00:00:04,000\rTwo",
         {{1000, 2000, "One"}, {3000, 4000, "Two"}}},
        {"tags removed after trimming", "1\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i>\n\n"
                                        "2\n00:00:03,000 --> 00:00:04,000\n<i> </i>\n",
         {{1000, 2000, "Hello"}, {3000, 4000, " "}}},
        {"braces and entities stay", "00:00:01,000 --> 00:00:02,000\n{\\an8}Hello &amp; bye\n",
         {{1000, 2000, "{\\an8}Hello &amp; bye"}}},
        {"no fraction skips the block", "1\n00:00:01 --> 00:00:02\nGone\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n",
         {{3000, 4000, "Kept"}}},
        {"empty text skips", "1\n00:00:01,000 --> 00:00:02,000\n<b></b>\n\n2\n00:00:03,000 --> 00:00:04,000\n\n",
         {}},
        {"webvtt header, note, settings",
         "WEBVTT\n\nNOTE a note\n\nSTYLE\n::cue { color: red }\n\nid-1\n00:01.000 --> 00:04.000 align:start\nHi\n",
         {{1000, 4000, "Hi"}}},
        {"ideographic space trimmed and kept inside", "1\n00:00:01,000 --> 00:00:02,000\n\u3000日本\u3000語\u3000\n",
         {{1000, 2000, "日本\u3000語"}}},
        {"white-space line inside a cue stays", "1\n00:00:01,000 --> 00:00:02,000\nfirst\n \nsecond\n",
         {{1000, 2000, "first\nsecond"}}},
        // The next cue after a white-space line begins its own block.
        {"white-space line before a numbered cue", "1\n00:00:01,000 --> 00:00:02,000\nA\n  \n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"white-space line before a time line", "00:00:01,000 --> 00:00:02,000\nA\n\t\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"number then text after white space stays", "1\n00:00:01,000 --> 00:00:02,000\nA\n \n2\nB\n",
         {{1000, 2000, "A\n2\nB"}}},
        // A time line is one holding "-->", readable or not: the next cue is
        // skipped, never shown as the text of the one before it.
        {"white-space line before a cue with unreadable times",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n \n2\n00:00:03 --> 00:00:04\nB\n\n3\n00:00:05,000 --> 00:00:06,000\nC\n",
         {{1000, 2000, "A"}, {5000, 6000, "C"}}},
        {"white-space line before an unreadable time line", "00:00:01,000 --> 00:00:02,000\nA\n \n00:00:03 --> 00:00:04\nB\n",
         {{1000, 2000, "A"}}},
        {"end before start and duplicates kept", "00:00:05,000 --> 00:00:01,000\nX\n\n00:00:05,000 --> 00:00:01,000\nX\n",
         {{5000, 1000, "X"}, {5000, 1000, "X"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_srt_text(c.text), c.want) << c.name;
}

TEST(AssReader, EventsAndFields) {
    // Ends inside the events section, so each row goes on directly with its Format or Dialogue
    // lines.
    const std::string head = "[Script Info]\nTitle: x\n\n[Events]\n";
    // The Format line tells where start, end and text stand and how many fields there are. The
    // line is split into that many, so the last one keeps its commas: three fields turn
    // "0:00:01.00,0:00:02.00,a,b" into two times and "a,b". Without a usable Format line, fields 1
    // and 2, counted from 0, are the times and the last is the text. Comment lines and Dialogue
    // lines outside the events section are passed over.
    const struct {
        const char* name;
        std::string text;
        // Override blocks in braces are gone and both \N and \n are line breaks, while \h is left
        // as typed.
        Subtitle want;
    } cases[] = {
        {"standard format, commas in text",
         head + "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hello, world, again\n"
                "Comment: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,not shown\n",
         {{1500, 3000, "Hello, world, again"}}},
        {"override blocks and breaks",
         head + "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hi{\\i0}\\NThere\\nnow\\hspace\n",
         {{1000, 2000, "Hi\nThere\nnow\\hspace"}}},
        {"no format line: fields 1, 2 and the last",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a,b\n", {{1000, 2000, "a,b"}}},
        {"format without Start falls back to 1, 2, last",
         head + "Format: Layer, Begin, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,x,y\n",
         {{1000, 2000, "x,y"}}},
        {"SSA field order with Marked",
         head + "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                "Dialogue: Marked=0,0:00:03.766,0:00:04.00,Default,,0000,0000,0000,,Text\n",
         {{3760, 4000, "Text"}}},
        {"text field placed first",
         head + "Format: Text, Start, End\nDialogue: hello,0:00:01.00,0:00:02.00\n", {{1000, 2000, "hello"}}},
        {"too few fields is skipped",
         head + "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n",
         {}},
        {"empty text after cleaning is skipped",
         head + "Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,{\\p1}\n", {}},
        {"dialogue outside events and after another section ignored",
         "[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,before\n"
         "[EVENTS]\nDialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,in\n[Fonts]\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,after\n",
         {{1000, 2000, "in"}}},
        {"a later format line replaces the first",
         head + "Format: Layer, Start, End, Text\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,a,b\n",
         {{1000, 2000, "a,b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ass_text(c.text), c.want) << c.name;
}

TEST(TagStripping, UnclosedOpenersAmongClosedOnes) {
    // A tag runs from a "<" to the next ">", with at least one character between. So "<a<b>c"
    // loses everything up to the ">" and gives "c", "<>" is no tag and stays, and "<<b>>" leaves
    // the last ">". An opener with no ">" after it is kept as text.
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"<a<a<a", "<a<a<a"},          {"<a<b>c", "c"},          {"x<i>y</i>z<", "xyz<"},
        {"<>a<b>", "<>a"},             {"a<b>c<d", "ac<d"},      {"<<b>>", ">"},
        {"<a>b<c", "b<c"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_tags(c.text), c.want) << c.text;
    // Override blocks: an unclosed "{" stays, a closed block goes.
    const std::string head = "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,";
    // The braces follow the same rule: "{a{b}c" is one block from the first brace to the closing
    // one, leaving "c".
    const struct {
        const char* body;
        const char* want;
    } blocks[] = {{"{a{a{a", "{a{a{a"}, {"{a{b}c", "c"}, {"x{\\i1}y{z", "xy{z"}, {"{a}b{c}d{", "bd{"}};
    for (const auto& c : blocks) {
        const Subtitle got = parse_ass_text(head + c.body + "\n");
        // Needed before got[0]; a text wrongly cleaned to nothing would give no cue at all.
        ASSERT_EQ(got.size(), 1u) << c.body;
        EXPECT_EQ(got[0].text, c.want) << c.body;
    }
}

TEST(AssReader, UnreadableTimeFailsTheFile) {
    // The first cue is good, yet it is not returned either: one bad ASS time gives up the whole
    // file. The SRT reader differs and skips just the block.
    const std::string text =
        "[Events]\nFormat: Layer, Start, End, Style, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,D,fine\nDialogue: 0,abc,0:00:02.00,D,bad\n";
    EXPECT_THROW(parse_ass_text(text), std::invalid_argument);
    // A lone field with no Format line before it is an error too, whereas a short line under a
    // Format line, as in the table above, is merely skipped.
    EXPECT_THROW(parse_ass_text("[Events]\nDialogue: only\n"), std::invalid_argument);
}

class SubtitleFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Writing the same name again replaces the file, which the encoding table uses for each of its
    // rows.
    std::string put(const QString& name, const QByteArray& bytes) {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(write_all(p, bytes));
        return p.toStdString();
    }
};

// Text with a UTF-16 byte-order mark in front, as Windows editors save "Unicode".
QByteArray utf16(const QByteArray& utf8, bool big_endian) {
    QByteArray out = big_endian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    // Goes by UTF-16 units, not characters. An emoji is two units, and each has its own bytes
    // ordered: 😀 is D83D DE00, in big-endian D8 3D DE 00.
    for (char16_t u : QString::fromUtf8(utf8).toStdU16String()) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

TEST_F(SubtitleFiles, EncodingCascade) {
    // Pure ASCII, so these bytes read the same in each of the encodings tried without a byte-order
    // mark.
    const QByteArray cue = "1\n00:00:01,000 --> 00:00:02,000\n";
    // A byte-order mark decides at once. Otherwise strict UTF-8 is tried, then CP932, then Korean,
    // and Latin-1 takes what is left. The order shows in C7 D1 B1 B9, valid as Korean too but read
    // as half-width katakana. A single bad byte rejects UTF-8 for the whole text: "caf C3 A9 FF"
    // falls through to Latin-1, where C3 and A9 become two separate letters. An odd last byte in
    // UTF-16 turns into U+FFFD.
    const struct {
        const char* name;
        QByteArray body;
        const char* want;
    } cases[] = {
        {"utf8", QByteArray("こんにちは"), "こんにちは"},
        {"utf8 with mark", QByteArray("\xEF\xBB\xBF") + cue + "ok", "ok"},
        {"cp932", QByteArray("\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"), "こんにちは"},
        // CP932 extensions (NEC row 13 circled digits) are not plain Shift_JIS.
        {"cp932 only", QByteArray("\x87\x40"), "①"},
        // EUC-KR Hangul bytes that are not valid CP932 or Shift_JIS.
        {"euc-kr", QByteArray("\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4"), "안녕하세요"},
        // CP949 extended Hangul beyond EUC-KR's set.
        {"cp949", QByteArray("\xC6\x52\xB0\xFE"), "\uD7A3\uAD06"},
        // Valid in both: CP932 comes first and reads half-width katakana.
        {"cp932 and euc-kr", QByteArray("\xC7\xD1\xB1\xB9"), "ﾇﾑｱｹ"},
        {"utf8 with one bad byte", QByteArray("caf\xC3\xA9\xFF"), "caf\u00C3\u00A9\u00FF"},
        {"latin-1", QByteArray("\xC9t\xE9"), "\u00C9t\u00E9"},
        {"utf16le", utf16(cue + "あい", false), "あい"},
        {"utf16be surrogate pair", utf16(cue + "😀", true), "😀"},
        {"utf16le odd last byte", utf16(cue + "a", false) + "b", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        // A byte-order mark works only at the very start, so the marked rows bring their own cue
        // lines, in UTF-16 where needed. The others get the ASCII cue put in front.
        const bool whole = c.body.startsWith("\xEF\xBB\xBF") || c.body.startsWith("\xFF\xFE") ||
                           c.body.startsWith("\xFE\xFF");
        const QByteArray body = whole ? c.body : cue + c.body;
        const std::string path = put("cascade.srt", body);
        const Subtitle got = parse_subtitle(path);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].text, c.want) << c.name;
    }
}

TEST_F(SubtitleFiles, MarkDroppedAndLineEnds) {
    const std::string plain = put("a.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nx\r\n");
    // The literal is in two pieces because a hex escape takes every hex digit that follows;
    // joined, the "1" would become part of the last escape.
    const std::string marked = put("b.srt", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    // CR LF is unified while reading, so the parsers meet plain line feeds.
    EXPECT_EQ(_read_text_any_encoding(plain), "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    EXPECT_EQ(parse_subtitle(plain), parse_subtitle(marked));
    // A lone CR is a line end as well, and the mixed ends come out alike.
    EXPECT_EQ(_read_text_any_encoding(put("c.txt", "a\rb\r\nc")), "a\nb\nc");
}

TEST_F(SubtitleFiles, ReaderChosenByExtension) {
    const QByteArray ass = "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,D,hi\n";
    const QByteArray srt = "00:00:01,000 --> 00:00:02,000\nhi\n";
    // Case does not matter, and only the file name's own ending counts: "dir.srt/x.Ass" is read as
    // ASS in spite of its folder.
    for (const char* name : {"x.ass", "x.SSA", "dir.srt/x.Ass"})
        EXPECT_EQ(parse_subtitle(put(name, ass)).size(), 1u) << name;
    // Any other ending, or none, goes to the SRT reader, and of two endings the last one decides.
    for (const char* name : {"x.srt", "x.vtt", "x.txt", "noext", "x.ass.srt"}) {
        EXPECT_EQ(parse_subtitle(put(name, srt)), (Subtitle{{1000, 2000, "hi"}})) << name;
        // ".ass2" is not ".ass": the SRT reader gets the text, finds no time line in it and
        // returns an empty list, not an error.
        EXPECT_TRUE(parse_subtitle(put(QString(name) + ".ass2", ass)).empty()) << name;
    }
}

TEST_F(SubtitleFiles, UnreadableFileCarriesTheReason) {
    try {
        parse_subtitle(dir.filePath("missing.srt").toStdString());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message has to name the file, since it is what tells a user which one could not be
        // read.
        EXPECT_NE(std::string(e.what()).find("missing.srt"), std::string::npos) << e.what();
    }
    // A folder is refused like a missing file.
    EXPECT_THROW(parse_subtitle(dir.path().toStdString()), std::runtime_error);
    if (getuid() != 0) {  // root reads anything
        const std::string locked = put("locked.srt", "x");
        // Leaves the owner only the right to write, so opening the file for reading fails.
        QFile::setPermissions(QString::fromStdString(locked), QFileDevice::WriteOwner);
        EXPECT_THROW(parse_subtitle(locked), std::runtime_error);
    }
}

TEST(SrtWriter, TextAndStoredForm) {
    // Numbers start at 1, one empty line stands between cues and none follows the last. The start
    // of -5 is written as zero.
    EXPECT_EQ(entries_to_srt({{-5, 3723004, "one"}, {3723004, 360000000, "two\nlines"}}),
              "1\n00:00:00,000 --> 01:02:03,004\none\n\n2\n01:02:03,004 --> 100:00:00,000\ntwo\nlines\n");
    EXPECT_EQ(entries_to_srt({}), "");

    // Starts at 0 and not below, because a negative time would come back as 0 and the comparison
    // after rereading would fail.
    const Subtitle entries = {{0, 3723004, "하나"}, {3723004, 3724000, "two\nlines"}};
    const std::string want = entries_to_srt(entries);

    QTemporaryDir dir;
    const QString path = dir.filePath("out.ko.srt");
    // Longer than the new content, so leftovers of the old file would show if it were overwritten
    // without being cut.
    write_all(path, "old content that is longer than the new one ......................................");
    save_srt_file(path.toStdString(), entries);
    const QByteArray stored = read_all(path);
#ifdef _WIN32
    // On Windows the stored file has CR LF, while entries_to_srt itself gives plain line feeds.
    EXPECT_EQ(stored, QByteArray::fromStdString(want).replace("\n", "\r\n"));
#else
    EXPECT_EQ(stored, QByteArray::fromStdString(want));
#endif
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.ko.srt"});  // no temporary left
    // Holds on both systems, since reading turns CR LF back into line feeds.
    EXPECT_EQ(parse_subtitle(path.toStdString()), entries);
    // A missing folder is not created; the failure reaches the caller.
    EXPECT_THROW(save_srt_file(dir.filePath("no/such/dir/x.srt").toStdString(), entries), std::runtime_error);
}

TEST(SubtitleExts, DialogFilter) {
    // Two filters in Qt's notation, separated by ";;", the subtitle endings first so that they are
    // the ones preselected.
    EXPECT_EQ(subtitle_dialog_filter(), "자막 파일 (*.srt *.ass *.ssa *.vtt);;모든 파일 (*.*)");
}

}  // namespace
}  // namespace rozodid
