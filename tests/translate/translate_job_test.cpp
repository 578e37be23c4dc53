// The whole-file job with scripted engines: its rules, the worker's signals,
// and the window's side against a scripted window.
#include "translate/translate_job.h"
#include "base/log.h"
#include "subtitles/subtitle_reader.h"
#include "support/test_support.h"
#include "fake_host.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

namespace rozodid {
namespace {

// Checks the output name, the changed-line count and the merge as plain function calls, with no
// worker or host involved; the Job tests below meet the same rules through a whole run.
TEST(TranslateJobRules, OutputNamesChangedLinesAndMerge) {
    // The last extension, in upper or lower case, gives way to .ko.srt and an earlier language tag
    // stays. A source already ending in .ko.srt therefore gets a second .ko instead of its own
    // name, so the output does not overwrite it.
    EXPECT_EQ(translate_output_path("/s/ep1.srt"), "/s/ep1.ko.srt");
    EXPECT_EQ(translate_output_path("/s/ep1.ja.srt"), "/s/ep1.ja.ko.srt");
    EXPECT_EQ(translate_output_path("/s/ep1.ko.srt"), "/s/ep1.ko.ko.srt");
    EXPECT_EQ(translate_output_path("/s/show.ASS"), "/s/show.ko.srt");
    EXPECT_EQ(translate_output_path("rel.vtt"), "rel.ko.srt");

    using R = TranslationResult;
    // The padded " 二 " against the bare "二" in the echo row shows that the source side is trimmed
    // before comparing, not just the result.
    const std::vector<std::string> src = {"一", " 二 ", "三", "四"};
    const struct {
        R results;
        int changed;
    } cases[] = {
        {{"하나", "둘", "셋", "넷"}, 4},
        {{"一", "二", " 三", "四 "}, 0},       // echoes, trimmed
        {{std::nullopt, "", "  ", "넷"}, 1},  // unset, empty and blank do not count
        {{}, 0},
    };
    // The last row passes no results for four source lines, so the count has to accept a result
    // list shorter than the source.
    for (const auto& c : cases) EXPECT_EQ(changed_line_count(src, c.results), c.changed);

    // Times come from the source cue; an empty or unset result leaves that cue's text as it was,
    // so cues 2 and 3 come back unchanged.
    const Subtitle e = {{0, 10, "一"}, {20, 30, "二"}, {40, 50, "三"}};
    const Subtitle merged = merge_translation(e, {"하나", "", std::nullopt});
    EXPECT_EQ(merged, (Subtitle{{0, 10, "하나"}, {20, 30, "二"}, {40, 50, "三"}}));
}

// Scripted engines: each line's answer from `answer`, every call recorded.
struct Engines {
    // Guards the call records, which are filled off the test's thread. Tests read them without the
    // lock, but only after the end status has arrived.
    std::mutex m;
    std::vector<Engine> translate_engines;
    int probes = 0;
    bool probe_ok = true;
    std::function<std::optional<std::string>(const std::string&)> answer = [](const std::string& s) {
        return std::optional<std::string>("번역:" + s);
    };
    // The returned functions capture this, so the object must outlive the job that holds them.
    TranslateEngines fns() {
        TranslateEngines out;
        out.translate = [this](const std::vector<std::string>& texts, const std::string& source,
                               const std::string& target, const ProgressCallback& progress,
                               const std::optional<std::string>&, Engine engine, const std::optional<std::string>&,
                               const std::string&, const CancelTest&) {
            EXPECT_EQ(source, "ja");
            EXPECT_EQ(target, "ko");
            {
                std::lock_guard l(m);
                translate_engines.push_back(engine);
            }
            TranslationResult r;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // Called without holding m, so an answer that blocks, as in OneJobAtATime, does
                // not also lock the records. One result is pushed per text, in order, because
                // results are matched to cues by index.
                r.push_back(answer(texts[i]));
                if (progress) progress(static_cast<int>(i + 1), static_cast<int>(texts.size()));
            }
            return r;
        };
        out.probe = [this](Engine, const std::string& key, const std::string&) {
            std::lock_guard l(m);
            ++probes;
            // Must match the key that TheProbeDecidesTheEngine puts in host.choice.
            EXPECT_EQ(key, "k");
            return probe_ok;
        };
        return out;
    }
};

// The second cue has two text lines, yet it is sent as one text: progress runs to 3, not 4.
const QByteArray THREE = "1\n00:00:01,000 --> 00:00:02,000\n一\n\n2\n00:00:03,000 --> 00:00:04,500\n二\n行\n\n"
                         "3\n00:00:05,000 --> 00:00:06,000\n三\n";

class Job : public ::testing::Test {
protected:
    test::TempHome home;
    QTemporaryDir dir;
    test::FakeHost host;
    Engines engines;
    // Refers to host and holds functions that point into engines, so it is declared after both and
    // destroyed before them.
    std::unique_ptr<TranslateJob> job;
    void SetUp() override {
        log_open();
        job = std::make_unique<TranslateJob>(host, engines.fns(), std::string("me@example.org"));
    }
    // The job goes first, while host and engines still exist, and the log closes last so that it
    // is open for the whole teardown.
    void TearDown() override {
        job.reset();
        host.drain();
        log_close();
    }
    QString file(const QString& name, const QByteArray& data) {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(test::write_all(p, data));
        return p;
    }
    // Runs the event loop until the newest status is one of the two end messages, or gives up with
    // false after 20 s. Success is matched by its start because the file name follows it.
    bool wait_end() {
        return QTest::qWaitFor([&] {
            return !host.statuses.isEmpty() &&
                   (host.statuses.last().startsWith("번역 완료") || host.statuses.last() == "자막 번역 실패");
        }, 20000);
    }
};

TEST_F(Job, TranslatesTheSiblingSubtitleKeepingTimesAndEmptyLines) {
    file("ep.srt", THREE);
    // last_sub is left unset here, so the source has to be found beside the playing video.
    host.current = dir.filePath("ep.mkv");
    // The empty answer for the third cue makes it keep its source text, while progress still
    // counts it and reaches 3/3.
    engines.answer = [](const std::string& s) {
        return s == "三" ? std::optional<std::string>("") : std::optional<std::string>("번역:" + s);
    };
    job->translate_japanese_subtitle();
    EXPECT_EQ(host.statuses.first(), "일본어 → 한국어 자막 번역 시작...");
    ASSERT_TRUE(wait_end());
    const QString out = dir.filePath("ep.ko.srt");
    EXPECT_EQ(host.statuses.last(), "번역 완료 · 한국어 자막 적용: ep.ko.srt");
    EXPECT_TRUE(host.statuses.contains("자막 번역 중... 3/3"));
    EXPECT_EQ(host.applied, QStringList{out});
    EXPECT_EQ(host.last_sub, out);
    EXPECT_EQ(host.speech_turned_off, 1);
    EXPECT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), std::make_pair(3, 3));
    EXPECT_EQ(host.progress_hidden, 1);
    const Subtitle back = parse_subtitle(out.toStdString());
    EXPECT_EQ(back, (Subtitle{{1000, 2000, "번역:一"}, {3000, 4500, "번역:二\n行"}, {5000, 6000, "三"}}));
    EXPECT_EQ(engines.translate_engines, std::vector<Engine>{Engine::free_engines});

    // Again: the Korean file is now the source, and the output ends in .ko.ko.srt.
    job->translate_japanese_subtitle();
    // The first run also ended in success, so the wait is on the new path in last_sub rather than
    // on a status.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.last_sub.endsWith("ep.ko.ko.srt"); }, 20000));
}

TEST_F(Job, NothingTranslatedWritesNothingAndLeavesNoFileBehind) {
    host.last_sub = file("ep.srt", THREE);
    // Echoing every line gives a changed count of 0, which ends the run as a failure even though
    // the engine answered.
    engines.answer = [](const std::string& s) { return std::optional<std::string>(s); };
    job->translate_japanese_subtitle();
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(host.statuses.last(), "자막 번역 실패");
    ASSERT_EQ(host.boxes.size(), 1);
    EXPECT_TRUE(host.boxes[0].startsWith(
        "warning|자막 번역 실패|번역 백엔드에 연결하지 못해 자막이 번역되지 않았습니다.\n네트워크/방화벽 또는 API 키를 "
        "확인하세요.\n로그: "));
    // No empty file that a later play would take for the saved Korean subtitle.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ep.srt"});
    EXPECT_EQ(host.progress_hidden, 1);
}

// A file without cues and one with an unreadable start time ("x") both end in the failure status;
// just the warning text tells them apart.
TEST_F(Job, FailuresOfTheSourceReachTheUser) {
    const struct {
        const char* name;
        QByteArray data;
        const char* message;
    } cases[] = {
        {"empty.srt", "nothing\n", "자막에서 텍스트를 찾지 못했습니다."},
        {"bad.ass", "[Events]\nDialogue: 0,x,0:00:01.00,Default,,0,0,0,,y\n", "번역 중 오류: "},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since exactly one box is expected per run.
        host.boxes.clear();
        host.statuses.clear();
        host.last_sub = file(c.name, c.data);
        job->translate_japanese_subtitle();
        ASSERT_TRUE(wait_end()) << c.name;
        ASSERT_EQ(host.boxes.size(), 1);
        EXPECT_TRUE(host.boxes[0].startsWith(QString("warning|자막 번역 실패|") + c.message)) << host.boxes[0].toStdString();
    }
}

TEST_F(Job, AnAssSubtitleBecomesSrt) {
    host.last_sub = file("show.ass",
                         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}こんにちは{\\i0}\n");
    job->translate_japanese_subtitle();
    ASSERT_TRUE(wait_end());
    const QByteArray out = test::read_all(dir.filePath("show.ko.srt"));
    // The italic tags are gone before the engine sees the text, otherwise they would stand after
    // the prefix.
    EXPECT_EQ(out, "1\n00:00:01,000 --> 00:00:02,000\n번역:こんにちは\n");
}

// A failed probe does not end the job: it goes on with the free engines and says so in a status.
TEST_F(Job, TheProbeDecidesTheEngine) {
    const struct {
        Engine engine;
        bool probe_ok;
        const char* note;
        Engine used;
    } cases[] = {
        {Engine::gemini, false, "Gemini 연결 실패(키/네트워크) → 무료 번역으로 진행", Engine::free_engines},
        {Engine::claude, true, "Claude로 번역 중 (고품질)", Engine::claude},
    };
    for (const auto& c : cases) {
        engines.translate_engines.clear();
        engines.probe_ok = c.probe_ok;
        host.statuses.clear();
        host.choice = {c.engine, std::string("k"), "m", "x"};
        host.last_sub = file("a.srt", THREE);
        job->translate_japanese_subtitle();
        ASSERT_TRUE(wait_end());
        EXPECT_TRUE(host.statuses.contains(c.note)) << c.note;
        EXPECT_EQ(engines.translate_engines, std::vector<Engine>{c.used});
    }
    // Not reset between the cases, so 2 means one probe per run.
    EXPECT_EQ(engines.probes, 2);
}

TEST_F(Job, OneJobAtATime) {
    std::mutex gate;
    // Holds the worker inside its first answer, so the second call is certain to find a job in
    // progress.
    gate.lock();
    engines.answer = [&](const std::string& s) {
        std::lock_guard l(gate);
        return std::optional<std::string>("번역:" + s);
    };
    host.last_sub = file("a.srt", THREE);
    job->translate_japanese_subtitle();
    job->translate_japanese_subtitle();
    EXPECT_EQ(host.boxes, QStringList{"info|번역|이미 번역이 진행 중입니다."});
    // Must come before the wait, as the worker cannot finish while the gate is locked.
    gate.unlock();
    ASSERT_TRUE(wait_end());
}

// With no last subtitle and no playing video, the job asks for a file; without one it returns
// before creating a worker or posting a status.
TEST_F(Job, NoSourceAndACancelledDialogDoNothing) {
    job->translate_japanese_subtitle();
    EXPECT_EQ(host.asked, QStringList{"번역할 일본어 자막 선택"});
    EXPECT_EQ(job->translate_worker(), nullptr);
    EXPECT_TRUE(host.statuses.isEmpty());
}

TEST_F(Job, AnUnwritableFolderSendsTheOutputToTheTemporaryFolder) {
    // /proc refuses new files even to root, so this holds whichever user runs the tests.
    EXPECT_FALSE(output_writable("/proc/self/x.ko.srt"));
    EXPECT_TRUE(output_writable(dir.filePath("x.ko.srt").toStdString()));
    // Testing a folder for writing must leave nothing behind, hidden files included.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    const std::string moved = choose_output_path("/proc/self/x.ko.srt");
    EXPECT_NE(moved, "/proc/self/x.ko.srt");
    // Only the folder changes; the file name is kept.
    EXPECT_EQ(QFileInfo(QString::fromStdString(moved)).fileName(), "x.ko.srt");
}

}  // namespace
}  // namespace rozodid
