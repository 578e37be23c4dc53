// Speech captions with a scripted window: the start checks and question, the
// handlers that listen only to the current worker, the caption pick and its
// drawing, and the completion rule.
#include "speech/speech_captions.h"

#include "speech/loop_harness.h"
#include "speech/speech_subtitler.h"
#include "subtitles/subtitle_search.h"
#include "support/test_support.h"

#include <atomic>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

// Stands in for the player window. Settings are plain fields a test sets, and what the captions
// ask of the window is appended to lists in call order, so a test can compare whole sequences and
// catch an extra call as well as a missing one.
struct FakeHost : SpeechHost {
    QString path;
    std::string model = "small";
    bool ready = true;
    std::deque<bool> answers;
    // Runs inside ask_yes_no() before the answer is given, so a test can change the host's state
    // while the question is still open.
    std::function<void()> during_question;
    QStringList boxes, statuses, calls;
    long long size = 0, color = 16777215;
    std::atomic<long long> time{0};  // the subtitler's thread reads it, as it reads the player's clock
    bool bad_size = false;
    int height = 0;
    std::vector<std::pair<unsigned, std::string>> marquee;
    std::vector<Worker*> retired;

    QString current_path() const override { return path; }
    // Text and duration are joined with a bar, so one string comparison checks both: "new" shown
    // for 6000 ms is stored as "new|6000".
    void show_status(const QString& t, int ms) override { statuses << QStringLiteral("%1|%2").arg(t).arg(ms); }
    void info_box(const QString& title, const QString& t) override { boxes << "info:" + title + ":" + t; }
    void warning_box(const QString& title, const QString& t) override { boxes << "warning:" + title + ":" + t; }
    // Answers are used up from the front. With none queued the reply is no, so a question the test
    // did not prepare for never counts as consent.
    bool ask_yes_no(const QString& title, const QString& t) override {
        boxes << "question:" + title + ":" + t;
        if (during_question) during_question();
        bool a = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    std::string whisper_model() const override { return model; }
    std::string whisper_language() const override { return "ja"; }
    // Throwing here makes a caption draw fail part way, as a size setting that is not a number
    // would.
    long long sub_size() const override {
        if (bad_size) throw std::invalid_argument("sub_size: big");
        return size;
    }
    long long sub_color() const override { return color; }
    int video_height() const override { return height; }
    // Numbers are stored as text so that integer and string options share one list, which keeps
    // their relative order.
    void set_marquee_int(MarqueeOption o, int v) override { marquee.push_back({o, std::to_string(v)}); }
    void set_marquee_string(MarqueeOption o, const std::string& t) override { marquee.push_back({o, t}); }
    void subtitle_track_off() override { calls << "track off"; }
    void take_over_live(const QString& v) override { calls << "take over " + v; }
    void stop_live_subtitles() override { calls << "stop live"; }
    void suspend_live() override { calls << "suspend"; }
    void live_off_by_user() override { calls << "live off"; }
    std::function<long long()> playback_time_fn() override {
        return [this] { return time.load(); };
    }
    std::function<double()> playback_rate_fn() override {
        return [] { return 1.0; };
    }
    LiveTranslateFn live_translate_fn() override { return {}; }
    bool whisper_model_ready(const std::string&) const override { return ready; }
    // The model returns no segments for any block, so the worker recognises no speech of its own
    // and the cues in these tests are the ones passed to the handlers by hand.
    SpeechBackends speech_backends() override {
        SpeechBackends b;
        auto model = std::make_shared<test::ScriptedModel>(
            [](const float*, std::size_t) { return std::vector<whisper::Segment>{}; });
        b.load_model = [model](const std::string&, const StatusFn&, const StopFn&) {
            return LoadedSpeechModel{model, "cpu"};
        };
        b.open_audio = [](const std::string&) {
            return std::unique_ptr<SpeechAudioSource>(std::make_unique<test::MemoryAudio>(60000));
        };
        return b;
    }
    // Only asks the worker to stop. It is deleted in the destructor, so a test may still compare
    // or pass the old pointer, and a new worker cannot be given the same address meanwhile.
    void retire(Worker* w) override {
        retired.push_back(w);
        w->stop();
    }
    // Each retired worker gets up to 10 s to finish before it is deleted.
    ~FakeHost() override {
        for (Worker* w : retired) {
            w->wait(10000);
            delete w;
        }
    }
};

// Member order matters: captions is built from host, so host comes first, and home comes before
// both because members are destroyed in reverse. The temporary home is therefore still there while
// the host waits for its workers.
class SpeechCaptionsTest : public ::testing::Test {
protected:
    test::TempHome home;
    FakeHost host;
    std::unique_ptr<SpeechCaptions> captions = std::make_unique<SpeechCaptions>(host);
    // Speech is ended and captions destroyed while the host is still whole; the host's destructor
    // then waits for the retired workers.
    void TearDown() override {
        captions->_end_speech();
        captions.reset();
    }
};

// The mixed-case extensions show that the audio file check ignores case. The calls list is never
// cleared between cases, because no refused start may add to it.
TEST_F(SpeechCaptionsTest, StartChecksChangeNothing) {
    struct Case {
        QString path;
        bool automatic;
        QString box;
    } cases[] = {
        {"", false, "info:음성 자막:먼저 영상을 재생하세요."},
        {"/m/song.MP3", false, "info:음성 자막:음성 자막은 영상 파일에서만 쓸 수 있습니다."},
        {"/m/song.Opus", false, "info:음성 자막:음성 자막은 영상 파일에서만 쓸 수 있습니다."},
        {"/m/song.flac", true, ""},  // automatic: no box
    };
    for (const Case& c : cases) {
        host.path = c.path;
        host.boxes.clear();
        EXPECT_FALSE(captions->start_speech_subtitle(c.automatic)) << c.path.toStdString();
        EXPECT_EQ(host.boxes, c.box.isEmpty() ? QStringList{} : QStringList{c.box}) << c.path.toStdString();
        EXPECT_TRUE(host.calls.isEmpty());
        EXPECT_FALSE(captions->live_speech());
    }
}

TEST_F(SpeechCaptionsTest, ModelQuestion) {
    host.path = "/v/a.mkv";
    host.ready = false;
    struct Case {
        // A model with a known size shows it in the question; an unknown name gets a general
        // phrase instead of a number.
        std::string model;
        QString size;
    } cases[] = {{"medium", "약 1530 MB"}, {"giant", "용량은 모델마다 다름"}};
    for (const Case& c : cases) {
        host.model = c.model;
        host.boxes.clear();
        host.answers = {false};
        EXPECT_FALSE(captions->start_speech_subtitle());
        ASSERT_EQ(host.boxes.size(), 1);
        EXPECT_EQ(host.boxes[0], QStringLiteral("question:음성 자막:음성 인식 모델(%1)을 처음 한 번 내려받아야 합니다 (%2).\n"
                                                "받은 모델은 이 PC에 저장됩니다. 계속할까요?")
                                     .arg(QString::fromStdString(c.model), c.size));
        EXPECT_TRUE(host.calls.isEmpty());
    }
    // Yes, but the playlist moved on while the box was open: nothing starts.
    host.answers = {true};
    // The file changes from a.mkv to b.mkv before the yes is returned, so consent given for the
    // first must not start speech on the second.
    host.during_question = [&] { host.path = "/v/b.mkv"; };
    EXPECT_FALSE(captions->start_speech_subtitle());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(captions->worker(), nullptr);
}

TEST_F(SpeechCaptionsTest, StartTakesLiveOverAndReplacedWorkersAreIgnored) {
    host.path = "/v/a.mkv";
    ASSERT_TRUE(captions->start_speech_subtitle());
    // The exact list also fixes the order: live subtitles are taken over first, then the subtitle
    // track is switched off.
    EXPECT_EQ(host.calls, (QStringList{"take over /v/a.mkv", "track off"}));
    EXPECT_TRUE(host.statuses.contains("🎙 음성 자막 준비 중...|5000"));
    SpeechSubtitler* first = captions->worker();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(captions->live_speech());

    ASSERT_TRUE(captions->start_speech_subtitle());
    SpeechSubtitler* second = captions->worker();
    EXPECT_NE(first, second);
    EXPECT_EQ(host.retired, std::vector<Worker*>{first});
    // The old worker's late batch is dropped, the new one's kept in order.
    captions->_on_speech_cues(first, {{100, 200, "옛"}});
    captions->_on_speech_cues(second, {{5000, 6000, "나"}, {1000, 2000, "가"}});
    // This batch must be merged into the cues already held. Two cues now start at 1000, and the
    // one ending at 1500 goes before the one ending at 2000 although it arrived later.
    captions->_on_speech_cues(second, {{3000, 4000, "다"}, {1000, 1500, "가0"}});
    EXPECT_EQ(captions->entries(),
              (Subtitle{{1000, 1500, "가0"}, {1000, 2000, "가"}, {3000, 4000, "다"}, {5000, 6000, "나"}}));
    // The starts run parallel to the entries, so the shared start of 1000 appears twice.
    EXPECT_EQ(captions->speech_starts(), (std::vector<long long>{1000, 1000, 3000, 5000}));
    host.statuses.clear();
    captions->_on_speech_status(first, "old");
    captions->_on_speech_status(second, "new");
    EXPECT_EQ(host.statuses, QStringList{"new|6000"});
}

TEST_F(SpeechCaptionsTest, CaptionPickAndDrawing) {
    host.path = "/v/a.mkv";
    ASSERT_TRUE(captions->start_speech_subtitle());
    SpeechSubtitler* w = captions->worker();
    // The cues overlap from 2500 to 3000. At 2800 both are running and the one that started later
    // is picked.
    captions->_on_speech_cues(w, {{1000, 3000, "첫째"}, {2500, 6000, "둘째 100%"}});
    host.height = 1080;
    struct Step {
        long long now;
        std::string caption;
    } steps[] = {{500, ""}, {2800, "둘째 100%"}, {3500, "둘째 100%"}, {6500, ""}};
    for (const Step& s : steps) {
        host.time = s.now;
        captions->_update_speech_caption();
        EXPECT_EQ(captions->caption_text(), s.caption) << s.now;
    }
    // Drawn once per change, options in order, per cent doubled.
    using M = std::vector<std::pair<unsigned, std::string>>;
    M once = {{marquee_Size, "67"}, {marquee_Color, "16777215"}, {marquee_Position, "8"}, {marquee_Y, "67"},
              {marquee_Enable, "1"}, {marquee_Text, "둘째 100%%"}};
    // Clearing sends the same six options again with an empty text, and the marquee stays enabled.
    M cleared = once;
    cleared.back().second = "";
    M want = once;
    // Four updates give two draws: 500 matches the empty caption at the start, 2800 draws, 3500
    // keeps the same text and 6500 clears it.
    want.insert(want.end(), cleared.begin(), cleared.end());
    EXPECT_EQ(host.marquee, want);
    // A failed draw is logged and not repeated until the text changes.
    host.marquee.clear();
    // sub_size() now throws during the draw. The exception must not leave _set_caption, no option
    // may reach the marquee, and the new text is still remembered.
    host.bad_size = true;
    captions->_set_caption("x");
    captions->_set_caption("x");
    EXPECT_TRUE(host.marquee.empty());
    EXPECT_EQ(captions->caption_text(), "x");
}

TEST_F(SpeechCaptionsTest, FailureAutomaticSuspendsManualAsks) {
    host.path = "/v/a.mkv";
    ASSERT_TRUE(captions->start_speech_subtitle(true));
    // The status line has room for one line, so only the last of the three lines of the message is
    // shown after the prefix.
    captions->_on_speech_failed(captions->worker(), "음성 인식을 시작하지 못했습니다.\n없음\n로그: /h/rozodid.log");
    EXPECT_TRUE(host.statuses.contains("음성 자막을 쓸 수 없습니다: 로그: /h/rozodid.log|5000"));
    EXPECT_TRUE(host.calls.contains("suspend"));
    EXPECT_TRUE(host.boxes.isEmpty());

    // Cleared so that the check for "stop live" sees only what the manual start and its failure
    // add.
    host.calls.clear();
    ASSERT_TRUE(captions->start_speech_subtitle(false));
    captions->_on_speech_failed(captions->worker(), "실패");
    EXPECT_EQ(host.boxes, QStringList{"warning:음성 자막:실패"});
    EXPECT_TRUE(host.calls.contains("stop live"));
}

TEST_F(SpeechCaptionsTest, CompletionSavesOnlyMostlyKoreanAndNeverOverwrites) {
    QTemporaryDir dir;
    const QString video = dir.filePath("영상.mkv");
    const QString target = QString::fromStdString(saved_korean_path(video.toStdString()));
    // Builds one cue per second, each 500 ms long, with the Korean ones first: batch(94, 100) has
    // 94 Korean cues and then 6 Japanese.
    auto batch = [](int korean, int total) {
        Subtitle s;
        for (int i = 0; i < total; ++i) s.push_back({i * 1000LL, i * 1000LL + 500, i < korean ? "안녕" : "こんにちは"});
        return s;
    };
    // The cases sit on both sides of the limit: 94 of 100 Korean cues is too few and 96 is enough.
    // The last is all Korean, so only the existing file can prevent the save.
    struct Case {
        int korean;
        bool existing;
        bool written;
    } cases[] = {{94, false, false}, {96, false, true}, {100, true, false}};
    for (const Case& c : cases) {
        // The cases share one target path, so a file saved by an earlier case must not be taken
        // for the result of this one.
        QFile::remove(target);
        if (c.existing) {
            ASSERT_TRUE(test::write_all(target, "old"));
        }
        host.path = video;
        ASSERT_TRUE(captions->start_speech_subtitle());
        captions->_on_speech_cues(captions->worker(), batch(c.korean, 100));
        captions->_on_speech_completed(captions->worker());
        if (c.existing) {
            EXPECT_EQ(test::read_all(target), QByteArray("old"));
        } else {
            EXPECT_EQ(QFile::exists(target), c.written) << c.korean;
        }
        if (c.written) {
            // The first cue runs from 0 to 500 ms, which gives the first SRT block its number 1
            // and these times.
            EXPECT_TRUE(test::read_all(target).startsWith("1\n00:00:00,000 --> 00:00:00,500\n안녕"));
        }
    }
}

TEST_F(SpeechCaptionsTest, TurnOffEndsAndRetires) {
    host.path = "/v/a.mkv";
    captions->_turn_off_speech();  // nothing while off
    EXPECT_TRUE(host.calls.isEmpty());
    ASSERT_TRUE(captions->start_speech_subtitle());
    SpeechSubtitler* w = captions->worker();
    // Puts a text on screen first, so that the empty caption checked below proves it was cleared.
    captions->_set_caption("보임");
    captions->_turn_off_speech();
    EXPECT_FALSE(captions->live_speech());
    EXPECT_EQ(captions->caption_text(), "");
    EXPECT_EQ(captions->worker(), nullptr);
    // The worker is handed to the host rather than deleted, which is why its pointer can still be
    // looked up here.
    EXPECT_TRUE(std::find(host.retired.begin(), host.retired.end(), w) != host.retired.end());
    EXPECT_TRUE(host.calls.contains("live off"));
    EXPECT_TRUE(captions->workers().isEmpty());
}

}  // namespace
}  // namespace rozodid
