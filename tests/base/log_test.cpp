// The log file: record layout, attached error details, appending, and whole
// records under concurrent writers.
#include "base/log.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace rozodid;

namespace {

// Writes records through the logging calls, closes the log, then reads the file back as lines and
// matches them against this pattern, whose two groups capture the level and the message. Tests on
// the fixture start with the log already open in a temporary home and close it themselves before
// reading. The last two tests arrange the home folder first and so open the log on their own.
const QRegularExpression RECORD(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (INFO|WARNING|ERROR) (.*)$)");

// Splitting on the line end leaves an empty string after the final one, so a file of n one-line
// records gives n + 1 entries.
QStringList log_lines() {
    return QString::fromUtf8(test::read_all(QString::fromStdString(log_path()))).split('\n');
}

// The home member is built before SetUp and destroyed after TearDown, so the log is opened and
// closed while its folder exists. TearDown often closes a log the test has already closed, so
// log_close() must accept a second call.
struct LogTest : ::testing::Test {
    test::TempHome home;
    void SetUp() override { log_open(); }
    void TearDown() override { log_close(); }
};

}  // namespace

TEST_F(LogTest, RecordsHaveDateTimeLevelAndFilledMessage) {
    log_info("스레드 은퇴 대기: %s (대기 %d개)", QString("LiveTranslator"), 1);
    log_warning("종료 시 스레드 강제 종료: %s", std::string("TranslateWorker"));
    // %% gives a single percent sign, while %r puts the text in quotes and escapes the quote
    // inside it: it's becomes 'it\'s'.
    log_error("100%% %r", std::string("it's"));
    log_close();

    EXPECT_TRUE(QFile::exists(home.path() + "/.rozodid/rozodid.log"));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 4);  // three records and the final line end
    EXPECT_EQ(lines[3], "");
    const struct {
        const char* level;
        const char* message;
    } expected[] = {{"INFO", "스레드 은퇴 대기: LiveTranslator (대기 1개)"},
                    {"WARNING", "종료 시 스레드 강제 종료: TranslateWorker"},
                    {"ERROR", "100% 'it\\'s'"}};
    for (int i = 0; i < 3; ++i) {
        const auto m = RECORD.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), expected[i].level);
        EXPECT_EQ(m.captured(2), QString::fromUtf8(expected[i].message));
    }
}

// The time of a record is the local wall-clock time it was written, to the
// millisecond (the test runs nine hours from UTC).
TEST_F(LogTest, RecordTimeIsTheLocalTimeOfWriting) {
    const QDateTime before = QDateTime::currentDateTime();
    log_info("시각");
    const QDateTime after = QDateTime::currentDateTime();
    log_close();
    const QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 1);
    // The timestamp is 23 characters long: 10 for the date, a space, 8 for the time, a comma and 3
    // for the milliseconds.
    const QDateTime at = QDateTime::fromString(lines[0].left(23), "yyyy-MM-dd HH:mm:ss,zzz");
    ASSERT_TRUE(at.isValid()) << lines[0].toStdString();
    // A millisecond of slack on each side keeps rounding between the two clock readings from
    // failing the test.
    EXPECT_GE(at, before.addMSecs(-1)) << lines[0].toStdString();
    EXPECT_LE(at, after.addMSecs(1)) << lines[0].toStdString();
}

TEST_F(LogTest, AttachedErrorContinuesOnFollowingLines) {
    const std::runtime_error error("파일이 손상됨");
    log_exception(error, "config.json 읽기 실패(손상 가능) — 기본값 사용: %s", std::string("/x/config.json"));
    log_info("next");
    log_close();

    const QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 4);
    const auto first = RECORD.match(lines[0]);
    ASSERT_TRUE(first.hasMatch());
    EXPECT_EQ(first.captured(1), "ERROR");
    EXPECT_EQ(first.captured(2), "config.json 읽기 실패(손상 가능) — 기본값 사용: /x/config.json");
    // Details: where it was logged, then the type and the description.
    EXPECT_FALSE(RECORD.match(lines[1]).hasMatch());
    // The place named is this test's source file, so the location has to be that of the caller,
    // not of the logging code.
    EXPECT_TRUE(lines[1].contains("log_test.cpp")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "std::runtime_error: 파일이 손상됨");
    EXPECT_TRUE(RECORD.match(lines[3]).hasMatch());
    EXPECT_TRUE(lines[3].endsWith(" INFO next"));
}

TEST_F(LogTest, ErrorRepresentationNamesTypeAndDescription) {
    const std::invalid_argument error("bad value");
    // The same error is formatted twice: %r gives the type with the quoted description, %s the
    // description alone.
    log_error("실패: %r / %s", error, error);
    log_close();
    EXPECT_TRUE(log_lines()[0].endsWith("실패: std::invalid_argument('bad value') / bad value"));
}

TEST_F(LogTest, LaterRunsAppend) {
    log_info("first run");
    log_close();
    // Reopening must keep what is already there; a truncated file would hold 2 entries instead of
    // 3.
    log_open();
    log_info("second run");
    log_close();
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("first run"));
    EXPECT_TRUE(lines[1].endsWith("second run"));
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveWithinALine) {
    constexpr int THREADS = 8, RECORDS = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < RECORDS; ++i)
                log_info("worker %d record %d with some padding text to make lines long", t, i);
        });
    for (auto& th : threads) th.join();
    log_close();
    QStringList lines = log_lines();
    // Drops the empty entry after the final line end, leaving 8 * 300 = 2400 records to count.
    lines.removeLast();
    ASSERT_EQ(lines.size(), THREADS * RECORDS);
    // The count shows lost records; the pattern shows lines that do not start with a full record
    // header.
    for (const QString& line : lines) ASSERT_TRUE(RECORD.match(line).hasMatch()) << line.toStdString();
}

TEST(LogWithoutFolder, UnwritableLogFolderIsSwallowed) {
    test::TempHome home;
    // A file where the settings folder should be: the log cannot be made.
    ASSERT_TRUE(test::write_all(home.path() + "/.rozodid", "not a folder"));
    log_open();
    EXPECT_FALSE(log_is_open());
    log_info("dropped");  // must not crash
    log_close();
}

TEST(LogUnderKoreanHome, FolderAndFileFollowTheUtf8Path) {
    test::TempHome home;
    const QString korean = home.path() + QString::fromUtf8("/사용자 홍길동");
    // Only the home folder is made here; .rozodid inside it is left for the log code to create.
    ASSERT_TRUE(QDir().mkpath(korean));
    qputenv("HOME", korean.toUtf8());
    EXPECT_EQ(QString::fromStdString(log_path()), korean + "/.rozodid/rozodid.log");
    log_open();
    ASSERT_TRUE(log_is_open());
    log_info("한글 경로");
    log_close();
    const QString text = QString::fromUtf8(test::read_all(korean + "/.rozodid/rozodid.log"));
    EXPECT_TRUE(text.endsWith(QString::fromUtf8(" INFO 한글 경로\n"))) << text.toStdString();
}
