// The live subtitle session against a scripted window: the start chain, the
// refresh of the shown subtitle with a controllable clock, the final save,
// suspending and re-arming, and the extraction's end (real ffmpeg).
#include "translate/live_session.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/sub_prep_worker.h"
#include "base/log.h"
#include "support/test_support.h"
#include "fake_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rozodid {
namespace {

// Cue i starts at 2i seconds, lasts half a second and carries its index in the text: cue 40 runs
// from 00:01:20,000 and reads "行40". The hour is fixed at 00, so n must not go above 1800, where
// the minutes would reach 60.
QByteArray srt_of(int n, const char* text = "行") {
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        const int s = i * 2;
        out += QByteArray::number(i + 1) + "\n" + QString::asprintf("00:%02d:%02d,000 --> 00:%02d:%02d,500", s / 60, s % 60, s / 60, s % 60).toUtf8() +
               "\n" + text + QByteArray::number(i) + "\n\n";
    }
    return out;
}

// A translate function that never answers until stopped: the test fills the cache itself.
TranslationResult never(const std::vector<std::string>& t, const CancelTest& cancel) {
    while (!cancel()) QThread::msleep(2);
    // The result has one place for each line asked but no translation in any of them, so what the
    // tests find in the cache comes from fill() or their own inserts.
    return TranslationResult(t.size());
}

// The fixture takes time and progress out of the session's hands. A test puts translations into
// the cache with fill(), moves the clock through now, calls _refresh_live_subtitle() itself and
// then looks at what the host recorded. Delayed calls wait in scheduled until a test runs them, so
// no test has to sleep for a rule about seconds.
class Session : public ::testing::Test {
protected:
    test::TempHome home;
    QTemporaryDir dir;
    test::FakeHost host;
    double now = 1000.0;
    std::vector<std::function<void()>> scheduled;
    std::unique_ptr<LiveSession> s;

    // The host's translate function is set before the session is made, so no worker can start with
    // another one. The log is opened first, so the start messages reach the file that log_text()
    // reads.
    void SetUp() override {
        log_open();
        host.translate = never;
        make_session(false);
    }
    // The order matters: the session goes first while its host still exists, the host is drained
    // next, and the log closes last so that messages from either step still find it open.
    void TearDown() override {
        s.reset();
        host.drain();
        log_close();
    }
    // Replaces the session in the middle of a test too. pref is the stored wish for live
    // subtitles; with false, _rearm_live() does nothing. The host's pointer must be set again
    // here, or it would go on pointing at the destroyed session.
    void make_session(bool pref) {
        s = std::make_unique<LiveSession>(host, pref);
        s->set_clock([this] { return now; });
        s->set_scheduler([this](int ms, std::function<void()> fn) {
            // The one delay the session may ask for is that of the re-arm; another value fails
            // whichever test caused it.
            EXPECT_EQ(ms, 900);
            scheduled.push_back(std::move(fn));
        });
        host.session = s.get();
    }
    QString file(const QString& name, const QByteArray& data) {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(test::write_all(p, data));
        return p;
    }
    // Checks the action, as the user does.
    void check() { host.set_live_action_checked(true); }
    void fill(int from, int to, const std::string& prefix = "번역") {
        for (int i = from; i < to; ++i) s->cache()->insert(i, prefix + std::to_string(i));
    }
    QString log_text() const { return QString::fromUtf8(test::read_all(QString::fromStdString(log_path()))); }
};

TEST_F(Session, ASavedKoreanSubtitleIsShownAtOnce) {
    const QString ko = file("movie.ko.srt", srt_of(3, "한국어"));
    // The source subtitle stands there as well, to show that the Korean file wins over it and no
    // translator is started.
    file("movie.srt", srt_of(3));
    host.current = dir.filePath("movie.mkv");
    check();
    EXPECT_TRUE(s->live_on());
    EXPECT_EQ(s->live_thread(), nullptr);
    EXPECT_FALSE(s->live_source_is_ja());
    EXPECT_TRUE(s->full_loaded());
    EXPECT_EQ(host.loaded, QStringList{ko});
    EXPECT_EQ(host.last_sub, ko);
    EXPECT_EQ(host.statuses.last(), "저장된 한국어 자막 표시: movie.ko.srt");
    EXPECT_EQ(s->cache_snapshot().at(2), "한국어2");
    EXPECT_EQ(host.live_setting, true);
}

TEST_F(Session, AfterAWholeFileJobItsKoreanFileIsShown) {
    // No video is current, so the file is found through last_sub alone. Its odd capitals show that
    // the .ko.srt ending is matched without regard to case.
    host.last_sub = file("ep.ja.KO.SRT", srt_of(2, "한"));
    check();
    EXPECT_TRUE(s->live_on());
    EXPECT_EQ(host.loaded, QStringList{host.last_sub});
}

TEST_F(Session, AnEmptySavedKoreanSubtitleUnchecksAndOnAReArmStopsEverything) {
    // The file exists but holds no cue, so it is chosen by its name and then turns out to have
    // nothing to show.
    file("v.ko.srt", "");
    host.current = dir.filePath("v.mkv");
    check();
    EXPECT_FALSE(host.action_checked);
    EXPECT_FALSE(s->live_on());
    // On a re-arm (outside the toggle's guard) the unchecking stops live subtitles.
    make_session(true);
    // The field is set directly, not through set_live_action_checked(), so the session is not told
    // of a toggle and _rearm_live() is the one thing that starts the chain.
    host.action_checked = true;
    s->_rearm_live();
    EXPECT_FALSE(host.action_checked);
    EXPECT_FALSE(s->live_pref());
    EXPECT_EQ(host.live_setting, false);
    EXPECT_EQ(host.statuses.last(), "실시간 번역 끔");
}

TEST_F(Session, ASiblingSubtitleStartsATranslator) {
    const QString ja = file("movie.srt", srt_of(12));
    host.current = dir.filePath("movie.mkv");
    // A value other than 0, so that the check below can see the start of the translation reset it.
    host.time_ms = 5000;
    check();
    ASSERT_TRUE(s->live_on());
    ASSERT_NE(s->live_thread(), nullptr);
    EXPECT_TRUE(s->live_thread()->isRunning());
    EXPECT_TRUE(s->live_source_is_ja());
    EXPECT_EQ(s->entries().size(), 12u);
    // The finished translation is to be saved beside the video, so the session remembers the video
    // apart from the subtitle it reads.
    EXPECT_EQ(s->video_for_save(), host.current);
    EXPECT_EQ(host.last_sub, ja);
    // The engine's own subtitle track is switched off at the start; nothing is loaded in its place
    // until enough lines are cached.
    EXPECT_EQ(host.track_off, 1);
    EXPECT_EQ(host.time_ms.load(), 0);
    EXPECT_TRUE(host.loaded.isEmpty());  // nothing until the first reload
    EXPECT_EQ(host.statuses.last(), "⚡ 실시간 번역 시작 (무료 엔진) · 자막 12줄 · 번역되는 대로 표시됩니다");
    EXPECT_TRUE(log_text().contains("실시간 번역 시작: " + ja + " (12줄, 무료 엔진)"));
}

TEST_F(Session, NoVideoAsksForAFileAndCancellingUnchecks) {
    // With neither a current video nor a last subtitle, the start chain comes down to the file
    // dialog. No answer is queued for it, which counts as cancelling.
    check();
    EXPECT_EQ(host.asked, QStringList{"실시간 번역할 일본어 자막 선택"});
    EXPECT_FALSE(host.action_checked);
    EXPECT_FALSE(s->live_on());
    // A silent start asks nothing and leaves the action alone.
    host.asked.clear();
    host.action_checked = true;
    // The second argument makes the start silent. The same dead end then leaves no dialog and
    // keeps the action checked.
    s->_start_live_translate(std::nullopt, true);
    EXPECT_TRUE(host.asked.isEmpty());
    EXPECT_TRUE(host.action_checked);
}

TEST_F(Session, UnreadableOrEmptySubtitles) {
    // A file that cannot be parsed gives a warning, a readable one without cues an information
    // box. The text is compared by its beginning, because the parser's own message follows the
    // first one.
    const struct {
        QByteArray data;
        const char* name;
        const char* box;
    } cases[] = {
        {"[Events]\nDialogue: 0,bad,0:00:01.00,Default,,0,0,0,,x\n", "bad.ass", "warning|실시간 번역|자막 파싱 실패: "},
        {"no cues here\n", "empty.srt", "info|실시간 번역|자막에서 텍스트를 찾지 못했습니다."},
    };
    for (const auto& c : cases) {
        host.boxes.clear();
        // Each round ends with the action unchecked again, which is what lets the next check() act
        // as a fresh toggle.
        host.last_sub = file(c.name, c.data);
        check();
        ASSERT_EQ(host.boxes.size(), 1) << c.name;
        EXPECT_TRUE(host.boxes[0].startsWith(QString::fromUtf8(c.box))) << host.boxes[0].toStdString();
        EXPECT_FALSE(host.action_checked);
        EXPECT_FALSE(s->live_on());
    }
    host.last_sub = dir.filePath("missing.srt");
    check();
    EXPECT_FALSE(host.action_checked);
}

TEST_F(Session, TheSameSubtitleTwiceIsLoggedAndChangesNothing) {
    const QString ja = file("a.srt", srt_of(3));
    s->_start_live_translate(ja, true);
    Worker* first = s->live_thread();
    // Held to compare pointers: a second start must keep the very same cache, or the lines
    // translated so far would be lost.
    LiveCachePtr cache = s->cache();
    s->_start_live_translate(ja, true);
    EXPECT_EQ(s->live_thread(), first);
    EXPECT_EQ(s->cache(), cache);
    EXPECT_TRUE(log_text().contains("이미 같은 자막 번역 중 — 중복 시작 무시: " + ja));
    // Checking while a session is active starts nothing either.
    host.action_checked = false;
    check();
    EXPECT_EQ(s->live_thread(), first);
}

TEST_F(Session, ReloadsAtTenThenAfterThirtyMoreAndTwelveSeconds) {
    s->_start_live_translate(file("a.srt", srt_of(100)), true);
    // Nine lines are one short of the first load; the tenth triggers it whatever the time. Each
    // load gets a file with the next number, which is how the two loads are told apart below.
    fill(0, 9);
    s->_refresh_live_subtitle();
    EXPECT_EQ(host.loaded.size(), 0);
    fill(9, 10);
    s->_refresh_live_subtitle();
    ASSERT_EQ(host.loaded.size(), 1);
    EXPECT_TRUE(host.loaded[0].endsWith("rozodid_live_1.srt"));
    // From 10 to 39 is 29 more lines, one too few, so even a full minute of waiting gives no
    // reload.
    fill(10, 39);
    now += 60;
    s->_refresh_live_subtitle();
    EXPECT_EQ(host.loaded.size(), 1);  // 29 more
    fill(39, 40);
    // The clock went 60 ahead, so taking back 48.1 leaves it 11.9 after the first load. Now the 30
    // lines are there and the time is what is missing; the next step of 0.1 completes it.
    now -= 60 - 11.9;  // 11.9 s after the first load
    s->_refresh_live_subtitle();
    EXPECT_EQ(host.loaded.size(), 1);
    now += 0.1;
    s->_refresh_live_subtitle();
    ASSERT_EQ(host.loaded.size(), 2);
    EXPECT_TRUE(host.loaded[1].endsWith("rozodid_live_2.srt"));
    // The shown file holds the translations so far and the source elsewhere.
    const Subtitle shown = parse_subtitle(host.loaded[1].toStdString());
    ASSERT_EQ(shown.size(), 100u);
    EXPECT_EQ(shown[39].text, "번역39");
    EXPECT_EQ(shown[40].text, "行40");
    EXPECT_EQ(shown[40].start, 80000);
}

TEST_F(Session, AFiveLineFileIsLoadedOnceWhenCompleteAndSavedBesideTheVideo) {
    host.current = dir.filePath("short.mkv");
    file("short.srt", srt_of(5));
    check();
    // Four of five lines do not load anything: a file this short cannot reach ten, so its first
    // load is the completed one.
    fill(0, 4);
    s->_refresh_live_subtitle();
    EXPECT_TRUE(host.loaded.isEmpty());
    fill(4, 5);
    s->_refresh_live_subtitle();
    // The second call comes after completion and must change nothing; loaded below holds exactly
    // one file, the saved one and not a numbered temporary one.
    s->_refresh_live_subtitle();
    const QString saved = dir.filePath("short.ko.srt");
    EXPECT_EQ(host.loaded, QStringList{saved});
    EXPECT_TRUE(s->full_loaded());
    EXPECT_EQ(host.statuses.last(), "번역 완료 · 한국어 자막 적용됨 (다음엔 자동 표시)");
    const Subtitle back = parse_subtitle(saved.toStdString());
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[4].text, "번역4");
    EXPECT_EQ(back[4].end, 8500);
}

// Completion, with what the cache holds and what the folder allows.
TEST_F(Session, CompletionSavesOnlyAMostlyKoreanTranslationAndNeverOverAnExistingFile) {
    // The limit is a share of 95 % Korean lines, and 19 of 20 is exactly that, so it is saved. Two
    // of 20 is far below it and gets the failure message.
    const struct {
        const char* name;
        int korean;          // of 20 lines; the rest cached as their source
        bool existing;       // a .ko.srt stands beside the video already
        bool saved;          // written beside the video
        const char* status;  // the start of the last status message
    } cases[] = {
        {"all Korean", 20, false, true, "번역 완료 · 한국어 자막 적용됨 (다음엔 자동 표시)"},
        {"19 of 20", 19, false, true, "번역 완료 · 한국어 자막 적용됨 (다음엔 자동 표시)"},
        {"failed after two lines", 2, false, false, "⚠ 번역 실패(네트워크/키 확인) — 원문 자막 표시 중"},
        {"nothing Korean", 0, false, false, "⚠ 번역 실패(네트워크/키 확인) — 원문 자막 표시 중"},
        {"a file already there", 20, true, false, "번역 완료 · 한국어 자막 적용됨 (이미 있는 "},
    };
    for (const auto& c : cases) {
        // Each case has a folder of its own, since a film.ko.srt saved by one case would count as
        // already existing in the next. The session itself stays, so every start here also
        // replaces the one before it.
        QTemporaryDir folder;
        const QString video = folder.filePath("film.mkv");
        const QString target = folder.filePath("film.ko.srt");
        const QByteArray before = "1\n00:00:01,000 --> 00:00:02,000\nClaude가 번역한 줄\n";
        if (c.existing) {
            ASSERT_TRUE(test::write_all(target, before));
        }
        ASSERT_TRUE(test::write_all(folder.filePath("film.ja.srt"), srt_of(20)));
        host.current = video;
        host.loaded.clear();
        s->_start_live_translate(folder.filePath("film.ja.srt"), true);
        fill(0, c.korean);
        // Failed lines end up in the cache as their source text. The cache is therefore full and
        // completion runs although little or nothing was translated, which is why the share of
        // Korean lines has to be checked.
        for (int i = c.korean; i < 20; ++i) s->cache()->insert(i, "行" + std::to_string(i));
        s->_refresh_live_subtitle();
        ASSERT_EQ(host.loaded.size(), 1) << c.name;
        // What is loaded follows from the saving: the file beside the video if it was written, a
        // temporary one if not. In both cases the subtitle is shown once.
        EXPECT_EQ(host.loaded[0] == target, c.saved) << c.name;
        EXPECT_TRUE(host.statuses.last().startsWith(QString::fromUtf8(c.status)))
            << c.name << ": " << host.statuses.last().toStdString();
        if (c.existing)
            EXPECT_EQ(test::read_all(target), before) << c.name;
        else
            EXPECT_EQ(QFile::exists(target), c.saved) << c.name;
        EXPECT_TRUE(s->full_loaded());
        s->_refresh_live_subtitle();
        EXPECT_EQ(host.loaded.size(), 1) << c.name;  // no more reloads
    }
    EXPECT_TRUE(log_text().contains("실시간 번역 전멸 — 네트워크/키 확인 필요. 로그: "));
}

// A folder this process cannot write into, even as root.
QString unwritable_folder(QTemporaryDir& tmp) {
    const QString ro = tmp.filePath("ro");
    QDir().mkpath(ro);
    ::chmod(ro.toLocal8Bit().constData(), 0555);
    // access() shows whether the mode really binds this user: an ordinary user gets an error and
    // the folder will do, while root still may write and needs the other path.
    if (::access(ro.toLocal8Bit().constData(), W_OK) != 0) return ro;
    return "/proc/self";  // root ignores modes; no one creates files here
}

TEST_F(Session, AReadOnlyVideoFolderGetsTheTemporaryFileAndNoPromise) {
    QTemporaryDir tmp;
    const QString folder = unwritable_folder(tmp);
    host.current = folder + "/film.mkv";
    // The subtitle lies in a writable folder and only the video's folder refuses, so reading works
    // and the failure can come from the final save alone.
    s->_start_live_translate(file("film.srt", srt_of(12)), true);
    fill(0, 12);
    s->_refresh_live_subtitle();
    ASSERT_EQ(host.loaded.size(), 1);
    EXPECT_TRUE(host.loaded[0].endsWith("rozodid_live_1.srt"));
    EXPECT_FALSE(QFile::exists(folder + "/film.ko.srt"));
    // The whole history is searched, not just the last message, because a promise to show the file
    // next time would be false even if it was corrected later.
    for (const QString& st : host.statuses) EXPECT_FALSE(st.contains("다음엔 자동 표시")) << st.toStdString();
    EXPECT_TRUE(host.statuses.last().contains("다음엔 다시 번역"));
    EXPECT_TRUE(log_text().contains("ko.srt 저장 실패"));
    ::chmod((tmp.filePath("ro")).toLocal8Bit().constData(), 0755);
}

TEST_F(Session, ThreeQuickItemsGiveOneReArmForTheVideoCurrentThen) {
    file("one.srt", srt_of(3));
    file("three.srt", srt_of(4));
    host.current = dir.filePath("one.mkv");
    check();
    ASSERT_TRUE(s->live_on());
    Worker* first = s->live_thread();
    // The playlist runs on before the delayed re-arm can fire. The first call stops the running
    // translation and schedules the re-arm; the later ones find it pending and add none, so
    // scheduled holds one entry.
    for (const char* v : {"two.mkv", "three.mkv", "three.mkv"}) {
        s->new_item_started();
        host.current = dir.filePath(v);
        host.last_sub.clear();
    }
    EXPECT_FALSE(s->live_on());
    EXPECT_EQ(s->live_thread(), nullptr);
    // The old worker is handed to the host once, at the first change, and the session lets go of
    // it at once.
    ASSERT_EQ(host.retired.size(), 1u);
    EXPECT_EQ(host.retired[0], first);
    // Moving to another item suspends the translation but keeps the wish for it, unlike unchecking
    // the action.
    EXPECT_TRUE(s->live_pref());
    ASSERT_EQ(scheduled.size(), 1u);
    // Running the stored call stands in for the 900 ms passing. It looks at the video current at
    // that moment, so three.srt is used and one.srt is not picked up again. The start is silent:
    // no box and no dialog.
    scheduled[0]();
    EXPECT_FALSE(s->rearm_scheduled());
    EXPECT_TRUE(s->live_on());
    EXPECT_EQ(host.last_sub, dir.filePath("three.srt"));
    EXPECT_TRUE(host.boxes.isEmpty());
    EXPECT_TRUE(host.asked.isEmpty());
}

TEST_F(Session, StoppingEndsTheWishAndTheTrack) {
    file("a.srt", srt_of(3));
    host.current = dir.filePath("a.mkv");
    check();
    host.set_live_action_checked(false);
    EXPECT_FALSE(s->live_on());
    EXPECT_FALSE(s->live_pref());
    EXPECT_EQ(s->live_thread(), nullptr);
    EXPECT_EQ(host.live_setting, false);
    // One switch-off came with the start and the second with the stop, so the translated subtitle
    // does not stay on the picture.
    EXPECT_EQ(host.track_off, 2);
    EXPECT_EQ(host.statuses.last(), "실시간 번역 끔");
}

// ---- the extraction's end, with the real ffmpeg on real media

TEST_F(Session, AVideoWithoutSubtitlesExtractsAndItsSilentFailureStartsSpeechOnlyWithAModel) {
    const QString bare = test::test_media("clip_a.mp4");
    for (bool model : {false, true}) {
        host.speech_starts_asked.clear();
        host.model_on_disk = model;
        host.current = bare;
        // With the wish off, a re-arm must not even start an extraction; the same call after
        // make_session(true) does.
        make_session(false);
        s->_rearm_live();  // not wanted: nothing
        EXPECT_EQ(s->sub_prep_worker(), nullptr);
        make_session(true);
        s->_rearm_live();
        ASSERT_NE(s->sub_prep_worker(), nullptr);
        EXPECT_TRUE(s->subprep_silent());
        EXPECT_EQ(host.statuses.last(), "내장 자막 추출 중... (백그라운드)");
        // The wait keeps the event loop running, which the worker's result needs to reach the
        // session.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.statuses.last() == "내장 텍스트 자막이 없음"; }, 60000));
        EXPECT_TRUE(host.asked.isEmpty());
        // After a silent failure nobody is asked. Speech recognition is requested once if its
        // model is on disk and not at all otherwise.
        EXPECT_EQ(host.speech_starts_asked, model ? QList<bool>{true} : QList<bool>{});
        EXPECT_FALSE(s->live_on());
    }
}

TEST_F(Session, CheckingDuringASilentExtractionOfTheSameVideoStartsNoSecond) {
    host.current = test::test_media("clip_a.mp4");
    make_session(true);
    s->_rearm_live();
    SubPrepWorker* running = s->sub_prep_worker();
    ASSERT_NE(running, nullptr);
    // The user's check finds the extraction already running for this video and leaves it as it is.
    // It stays silent, so its failure ends in a status message and not in a question.
    check();
    EXPECT_EQ(s->sub_prep_worker(), running);
    EXPECT_TRUE(s->subprep_silent());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.statuses.last() == "내장 텍스트 자막이 없음"; }, 60000));
    EXPECT_TRUE(host.asked.isEmpty());
}

TEST_F(Session, TheQuestionAfterAFailedExtraction) {
    const QString bare = test::test_media("clip_a.mp4");
    const QString ja = file("chosen.srt", srt_of(3));
    using C = TranslateHost::NoSubtitleChoice;
    // The answers to the question, with what each leads to. file_answer has three forms: null
    // queues nothing for the file dialog, an empty string queues a cancelled dialog, and other
    // text queues the chosen subtitle.
    const struct {
        const char* name;
        C choice;
        bool speech_starts;
        const char* file_answer;
        bool moves_on;  // the playlist starts another video while the box is open
        bool live_after;
    } cases[] = {
        {"speech starts", C::speech, true, nullptr, false, false},
        {"speech refused", C::speech, false, nullptr, false, false},
        {"a chosen file", C::subtitle_file, false, "chosen", false, true},
        {"file dialog cancelled", C::subtitle_file, false, "", false, false},
        {"cancel", C::cancel, false, nullptr, false, false},
        {"moved on while asking", C::subtitle_file, false, "chosen", true, false},
    };
    for (const auto& c : cases) {
        make_session(false);
        host.current = bare;
        host.last_sub.clear();
        host.asked.clear();
        host.speech_starts_asked.clear();
        host.speech_starts = c.speech_starts;
        if (c.file_answer) host.open_file_answers.push_back(*c.file_answer ? ja : QString());
        // The answer is a function so that it runs while the box is open. That lets the last case
        // change the current video between the question and the reply, after which the reply must
        // be ignored.
        host.no_subtitle_answers.push_back([&, c] {
            if (c.moves_on) host.current = dir.filePath("other.mkv");
            return c.choice;
        });
        host.action_checked = false;
        check();
        ASSERT_NE(s->sub_prep_worker(), nullptr) << c.name;
        EXPECT_FALSE(s->subprep_silent());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host.asked.isEmpty(); }, 60000)) << c.name;
        EXPECT_EQ(host.asked[0], "실시간 번역") << c.name;
        EXPECT_EQ(s->live_on(), c.live_after) << c.name;
        if (c.live_after) {
            // The chosen subtitle has another name and folder, but the translation still belongs
            // to the video whose extraction failed.
            EXPECT_EQ(s->video_for_save(), bare);
            EXPECT_EQ(host.last_sub, ja);
        }
        // The action stays checked only if something really started, a translation or speech
        // recognition. Speech that was refused, a cancelled dialog or a changed video takes the
        // check away again.
        const bool speech = c.choice == C::speech && c.speech_starts && !c.moves_on;
        EXPECT_EQ(host.action_checked, c.live_after || speech) << c.name;
        if (c.moves_on) {
            EXPECT_TRUE(host.speech_starts_asked.isEmpty());
            EXPECT_EQ(host.asked.size(), 1);  // no file dialog either
            EXPECT_EQ(host.statuses.last(), "실시간 번역 끔");
        }
        // An answer that was queued but not used, as when the video changed, must not reach a
        // later dialog.
        host.open_file_answers.clear();
    }
}

TEST_F(Session, AnEmbeddedJapaneseSubtitleIsTranslatedForTheVideo) {
    host.current = test::test_media("subs_movtext.mp4");
    check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->live_on(); }, 60000));
    // The translator reads the extracted temporary file, while the save target stays the video
    // itself; otherwise the result would land beside the temporary file and not be found next
    // time.
    EXPECT_TRUE(host.last_sub.contains("rozodid_emb_0.srt"));
    EXPECT_EQ(s->video_for_save(), host.current);
    EXPECT_EQ(s->entries().size(), 2u);
    // A late answer of a replaced worker changes nothing.
    s->_stop_live_translate();
    EXPECT_FALSE(s->live_on());
}

}  // namespace
}  // namespace rozodid
