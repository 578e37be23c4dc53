// The speech worker's loop with a scripted engine, memory audio and a
// playback clock the test moves.
#include "speech/loop_harness.h"
#include "speech/model_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace rozodid {
namespace {

using test::LoopRun;
using test::MemoryAudio;

// Stops once the loop has waited `n` times in a row without working.
std::function<bool(LoopRun&)> after_idle(std::size_t n) {
    // Each call hands out a closure with its own two counters. `seen` is the number of sleeps at
    // the last new block, so the count restarts whenever a block is transcribed; before the first
    // block it counts from the start of the run.
    return [n, seen = std::size_t{0}, blocks = std::size_t{0}](LoopRun& r) mutable {
        // The baseline moves before the comparison below, so waits that came before a block don't
        // count towards `n` after it.
        if (r.block_starts.size() != blocks) blocks = r.block_starts.size(), seen = r.sleeps.size();
        return r.sleeps.size() >= seen + n;
    };
}

TEST(SpeechLoop, StartOfPlaybackFillsAheadThenWaits) {
    LoopRun r;
    r.time.playing = false;  // held at 0
    r.stop_when = after_idle(5);
    MemoryAudio audio(600000);
    r.run(&audio);
    EXPECT_EQ(audio.seeks, (std::vector<long long>{0}));
    // With the clock held at 0, the loop still reads on when 40 s are finished, and rests once the
    // third block brings that to 60 s. Each start is the end of the block before it, so one seek
    // is enough.
    EXPECT_EQ(r.block_starts, (std::vector<long long>{0, 20000, 40000}));
    // 320000 samples are 20 s at 16 samples per millisecond, which matches the 20000 ms between
    // starts.
    EXPECT_EQ(r.block_sizes, (std::vector<std::size_t>(3, 320000)));
    // The whole list is compared, so this also shows that the loop did not wait between the three
    // blocks.
    EXPECT_EQ(r.sleeps, (std::vector<int>(5, 300)));
    EXPECT_EQ(r.statuses.value(0), QStringLiteral("🎙 음성 인식 중 (CPU · small)"));
    EXPECT_EQ(audio.closed, 1);
    EXPECT_EQ(r.completed, 0);
}

TEST(SpeechLoop, HeldBackCueStartsTheNextBlock) {
    LoopRun r;
    r.time.playing = false;
    // The second cue ends 500 ms before the first block does at 20000, close enough to the cut
    // that it may be incomplete. The first cue ends at 6000 and goes out at once.
    r.speech = {{5000, 6000, "前です。"}, {18000, 19500, "後です。"}, {30000, 31000, "次。"}};
    r.stop_when = after_idle(2);
    MemoryAudio audio(600000);
    r.run(&audio);
    ASSERT_GE(r.block_starts.size(), 2u);
    EXPECT_EQ(r.block_starts[1], 18000);  // the held-back cue is heard again whole
    EXPECT_EQ(audio.seeks, (std::vector<long long>{0}));  // from the audio left in the buffer
    ASSERT_GE(r.batches.size(), 2u);
    // A cue is shown for at least 1200 ms: 5000-6000 is stretched to 6200, while 18000-19500 in
    // the next batch already lasts 1500 ms and stays as it is.
    EXPECT_EQ(r.batches[0], (Subtitle{{5000, 6200, "번역 前です。"}}));
    EXPECT_EQ(r.batches[1], (Subtitle{{18000, 19500, "번역 後です。"}, {30000, 31200, "번역 次。"}}));
}

TEST(SpeechLoop, CueAtPos60000AndBlankTranslationKeepsJapanese) {
    LoopRun r;
    r.time.play = 60000;  // playing from 1:00, nothing done yet
    r.time.playing = false;
    // The first two cues last 400 and 1000 ms, so both are stretched to 1200 ms (63000-64200 and
    // 65000-66200); the third lasts 2000 ms and keeps its end. None of them reaches the start of
    // the next.
    r.speech = {{63000, 63400, "一。"}, {65000, 66000, "二。"}, {68000, 70000, "三。"}};
    // All three cues of the block arrive in one call, and the replies are matched to them by
    // position. The middle reply is a lone space, so a test for an empty string would not be
    // enough to bring back the Japanese.
    r.translate = [](const std::vector<std::string>& texts) {
        EXPECT_EQ(texts.size(), 3u);
        return TranslationResult{"하나", " ", "셋"};
    };
    r.stop_when = [](LoopRun& x) { return !x.batches.empty(); };
    MemoryAudio audio(600000);
    r.run(&audio);
    // The first read starts exactly at the playback position, without a lead, because no block has
    // been timed or overtaken yet.
    EXPECT_EQ(audio.seeks.front(), 60000);
    ASSERT_EQ(r.batches.size(), 1u);
    EXPECT_EQ(r.batches[0], (Subtitle{{63000, 64200, "하나"}, {65000, 66200, "二。"}, {68000, 70000, "셋"}}));
}

TEST(SpeechLoop, TranslationThatThrowsKeepsJapanese) {
    LoopRun r;
    r.time.playing = false;
    r.speech = {{1000, 2000, "はい。"}};
    // The exception has to stay inside the translation step: the cue still goes out with its
    // original text and the usual minimum length, and the worker reports no failure.
    r.translate = [](const std::vector<std::string>&) -> TranslationResult { throw std::runtime_error("net down"); };
    r.stop_when = [](LoopRun& x) { return !x.batches.empty(); };
    MemoryAudio audio(600000);
    r.run(&audio);
    ASSERT_EQ(r.batches.size(), 1u);
    EXPECT_EQ(r.batches[0], (Subtitle{{1000, 2200, "はい。"}}));
    EXPECT_TRUE(r.failures.isEmpty());
}

// The user jumps from 1:10 to 5:00 while the block from 1:10 is transcribed.
TEST(SpeechLoop, PlaybackOvertakenJumpsAheadByTheLead) {
    struct Case {
        double cost, rate;
        // The lead is 1.2 times the block's cost times the playback rate. 8000 ms at rate 1.0
        // gives 9600, so 300000 becomes 309600. 50000 ms at 1.5 would give 90000, but the lead is
        // capped at 40000, hence 340000.
        long long target;
    } cases[] = {{8000, 1.0, 309600}, {50000, 1.5, 340000}};
    for (const Case& c : cases) {
        LoopRun r;
        r.time.play = 70000;
        r.time.rate = c.rate;
        r.time.playing = false;
        // Keyed by wall time: one millisecond before the first block's cost has run out, so the
        // jump falls inside its transcription.
        r.time.user_seeks.insert({c.cost - 1, 300000});
        // One line in the overtaken block, one between the new position and the target, and one
        // just past the target. The last is the first that may come out.
        r.speech = {{75000, 76000, "跳ばされる。"}, {302000, 303000, "聞かれない。"}, {c.target + 1000, c.target + 2000, "先。"}};
        bool first = true;
        r.cost = [&](long long) {
            // The first block sets the lead; later ones are cheap, so they are not overtaken
            // themselves and the reader does not have to jump again.
            double k = first ? c.cost : 100.0;
            first = false;
            return k;
        };
        r.stop_when = after_idle(3);
        MemoryAudio audio(900000);
        r.run(&audio);
        ASSERT_GE(audio.seeks.size(), 2u);
        EXPECT_EQ(audio.seeks[0], 70000);
        EXPECT_EQ(audio.seeks[1], c.target) << "cost " << c.cost;
        // The overtaken block is neither translated nor shown; the skipped
        // stretch after 5:00 gets nothing.
        Subtitle all = r.all_cues();
        ASSERT_FALSE(all.empty());
        // Cues are gathered in order of delivery, so a front at this start rules out both earlier
        // lines.
        EXPECT_EQ(all.front().start, c.target + 1000);
        for (const auto& texts : r.translated)
            for (const auto& t : texts) EXPECT_NE(t, "跳ばされる。");
    }
}

TEST(SpeechLoop, SeekBackCases) {
    // Finished audio up to pos, seek back by 0.8 s or by 5 s: the reader goes on.
    for (double back : {800.0, 5000.0}) {
        LoopRun r;
        r.time.play = 0;
        r.time.user_seeks.insert({5000, 20000});
        // Playback has reached 24000 by then, so the new position is 23200 or 19000. Both lie in
        // audio heard since 0, even the one before the first seek's target, so the list of seeks
        // must not grow.
        r.time.user_seeks.insert({9000, 20000 + 4000 - back});  // played 4 s, then back
        r.stop_when = [](LoopRun& x) { return x.time.wall > 20000; };
        MemoryAudio audio(600000);
        r.run(&audio);
        EXPECT_EQ(audio.seeks, (std::vector<long long>{0})) << back;
    }
    // Jumped past a stretch: a seek back of 0.8 s keeps the skipped stretch
    // skipped; 5 s back into it clears the mark and reads ahead of there.
    struct Case {
        double back;
        // The first jump leads by 1.2 × 8000 = 9600. The last one starts from 295000 and leads by
        // 600, which is 1.2 × 500: the lead follows the recent block cost, and the slow first
        // block no longer counts.
        std::vector<long long> seeks;
    } cases[] = {{800, {70000, 309600}}, {5000, {70000, 309600, 295600}}};
    for (const Case& c : cases) {
        LoopRun r;
        r.time.play = 70000;
        r.time.playing = false;  // only the user's seeks move it
        // Due just as the first block's 8000 ms are spent, so that block is overtaken and the
        // stretch from 300000 to 309600 is skipped.
        r.time.user_seeks.insert({8000, 300000});
        r.time.user_seeks.insert({10000, 300000 - c.back});
        bool first = true;
        r.cost = [&](long long) {
            double k = first ? 8000.0 : 500.0;
            first = false;
            return k;
        };
        // Stopping on wall time, not on idle waits, carries the run past the user's second seek at
        // 10000 even if the loop is already waiting when it comes.
        r.stop_when = [](LoopRun& x) { return x.time.wall > 14000; };
        MemoryAudio audio(900000);
        r.run(&audio);
        EXPECT_EQ(audio.seeks, c.seeks) << c.back;

    }
}

TEST(SpeechLoop, EndOfFileCompletesOnce) {
    LoopRun r;
    r.time.playing = false;
    r.speech = {{2000, 3000, "一。"}, {45000, 46000, "二。"}};
    // The run goes on after the completion, so that a second signal would be counted.
    r.stop_when = [](LoopRun& x) { return x.completed > 0 && x.sleeps.size() > 10; };
    r.time.user_seeks.insert({1000, 40000});  // so the end comes within reach
    MemoryAudio audio(50000);
    r.run(&audio);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.all_cues().size(), 2u);
    // With nothing left to hear the loop waits 400 ms at a time, against 300 ms when it is merely
    // far enough ahead.
    EXPECT_EQ(r.sleeps.back(), 400);
}

TEST(SpeechLoop, DamagedAudioNeverCompletes) {
    LoopRun r;
    r.time.playing = false;
    r.time.user_seeks.insert({1000, 40000});
    // No completion is expected, so the stop condition has to be a row of waits.
    r.stop_when = after_idle(10);
    MemoryAudio audio(50000, {}, 30000);
    r.run(&audio);
    EXPECT_TRUE(audio.damaged());
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.sleeps.back(), 400);  // nothing left ahead, but no completion
}

TEST(SpeechLoop, LongHoleIsMarkedFinishedAndSkipped) {
    LoopRun r;
    // The clock runs so that playback draws nearer to the far side of the hole and the loop goes
    // on to the end of the file.
    r.time.playing = true;
    r.speech = {{2000, 3000, "前。"}, {52000, 53000, "後。"}};
    r.stop_when = [](LoopRun& x) { return x.completed > 0; };
    MemoryAudio audio(70000, {{10000, 50000}});
    r.run(&audio);
    // The second seek goes straight to the end of the hole, and no block starts between 10000 and
    // 50000.
    EXPECT_EQ(audio.seeks, (std::vector<long long>{0, 50000}));
    EXPECT_EQ(r.block_starts, (std::vector<long long>{0, 50000}));
    EXPECT_EQ(r.all_cues().size(), 2u);
    EXPECT_EQ(r.completed, 1);  // the hole counts as done
}

TEST(SpeechLoop, SlowWarningOnce) {
    LoopRun r;
    r.time.playing = false;
    // 19000 ms for a 20000 ms block is still just faster than playback at normal speed, so the
    // warning comes with a margin, before the loop really falls behind.
    r.cost = [](long long) { return 19000.0; };
    // Three equally slow blocks give the warning the chance to repeat.
    r.stop_when = [](LoopRun& x) { return x.block_starts.size() >= 3; };
    MemoryAudio audio(600000);
    r.run(&audio);
    EXPECT_EQ(r.statuses.count(QStringLiteral("⚠ 음성 처리가 재생보다 느립니다. 일부 대사는 건너뛸 수 있습니다")), 1);
}

// A block playback passed before its captions were made leaves a hole: the
// run does not count as complete (and so nothing is saved) until a later pass
// fills it.
TEST(SpeechLoop, OvertakenBlockKeepsTheRunOpenUntilALaterPass) {
    LoopRun r;
    r.time.playing = true;
    r.speech = {{3000, 4000, "一。"}, {22000, 23000, "二。"}};
    int blocks = 0;
    // The second block covers 20000-30000 and starts with playback near 1000. Its 30000 ms carry
    // the clock to about 31000, past the block's end. The third takes 1000 ms, so after the return
    // to 20000 it is ready before the line at 22000.
    r.cost = [&](long long) { return ++blocks == 2 ? 30000.0 : 1000.0; };
    bool sought_back = false;
    r.stop_when = [&](LoopRun& x) {
        // Twenty waits give a wrong completion time to show up before the position is moved. The
        // flag keeps the move to a single time, as this runs again at later checks.
        if (!sought_back && x.sleeps.size() >= 20) {
            EXPECT_EQ(x.completed, 0) << "completed with the block from 20 s overtaken";
            sought_back = true;
            // The position is set directly because the moment depends on the loop's progress, not
            // on a wall time known beforehand.
            x.time.play = 20000;  // the user goes back to it
        }
        // The wall-time limit ends the run if the completion does not come, so the checks below
        // fail instead of the test hanging.
        return x.completed > 0 || x.time.wall > 200000;
    };
    MemoryAudio audio(30000);
    r.run(&audio);
    EXPECT_TRUE(sought_back);
    EXPECT_EQ(r.completed, 1);
    Subtitle all = r.all_cues();
    // Two cues, not three: the first hearing of the block from 20000 delivered nothing, so the
    // later pass makes no duplicate.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text, "번역 二。");  // captions of the later pass
    EXPECT_EQ(r.block_starts, (std::vector<long long>{0, 20000, 20000}));
}

TEST(SpeechLoop, EngineErrorFailsAndClosesTheReader) {
    auto audio = std::make_unique<MemoryAudio>(60000);
    // `run` borrows the reader, so the test still owns it and can read its counters afterwards.
    MemoryAudio* a = audio.get();
    LoopRun r;
    r.time.playing = false;
    // Thrown while the block is being transcribed. There is no stop condition, as the error itself
    // has to end the loop.
    r.cost = [](long long) -> double { throw std::runtime_error("engine broke"); };
    r.run(a);
    ASSERT_EQ(r.failures.size(), 1);
    // Only the start is compared, because the text after the last label depends on where the log
    // is kept.
    EXPECT_TRUE(r.failures[0].startsWith(QStringLiteral("음성 인식 중 오류가 났습니다.\nengine broke\n로그: ")))
        << r.failures[0].toStdString();
    EXPECT_EQ(a->closed, 1);
}

// Each case lets one of the two preparation steps throw and leaves the other working, so the
// message can be traced to that step.
struct PrepCase {
    const char* name;
    std::function<LoadedSpeechModel()> load;
    std::function<std::unique_ptr<SpeechAudioSource>()> open;
    QString failure_prefix;  // empty: ends without a message
};

TEST(SpeechWorker, PreparationErrors) {
    auto model = std::make_shared<test::ScriptedModel>([](const float*, std::size_t) {
        return std::vector<whisper::Segment>{};
    });
    auto ok_model = [model] { return LoadedSpeechModel{model, "cpu"}; };
    auto ok_audio = [] { return std::unique_ptr<SpeechAudioSource>(std::make_unique<MemoryAudio>(1000)); };
    PrepCase cases[] = {
        {"cancelled", [] () -> LoadedSpeechModel { throw WhisperCancelled(); }, ok_audio, {}},
        {"libraries", [] () -> LoadedSpeechModel { throw SpeechLibraryError("libctranslate2.so"); }, ok_audio,
         QStringLiteral("음성 인식 라이브러리가 설치되지 않았습니다.\n")},
        {"download", [] () -> LoadedSpeechModel { throw std::runtime_error("다운로드 실패"); }, ok_audio,
         QStringLiteral("음성 인식을 시작하지 못했습니다.\n다운로드 실패\n로그: ")},
        {"no audio", ok_model,
         [] () -> std::unique_ptr<SpeechAudioSource> { throw std::runtime_error("이 영상에는 오디오 트랙이 없습니다"); },
         QStringLiteral("음성 인식을 시작하지 못했습니다.\n이 영상에는 오디오 트랙이 없습니다\n로그: ")},
    };
    for (const PrepCase& c : cases) {
        SpeechBackends b;
        b.load_model = [&](const std::string&, const StatusFn&, const StopFn&) { return c.load(); };
        b.open_audio = [&](const std::string&) { return c.open(); };
        // The translator is empty, which is fine as long as preparation ends before there is a cue
        // to translate.
        SpeechSubtitler w("/v.mkv", [] { return 0LL; }, [] { return 1.0; }, {}, "small", "ja", b);
        QStringList failed, status;
        QObject::connect(&w, &SpeechSubtitler::failed, [&](const QString& s) { failed << s; });
        QObject::connect(&w, &SpeechSubtitler::status, [&](const QString& s) { status << s; });
        // Called directly on the test's thread, so the signals have reached the lists by the time
        // it returns.
        w.run();
        // A cancelled download is the user's own wish and ends quietly; the other cases give
        // exactly one message.
        if (c.failure_prefix.isEmpty()) {
            EXPECT_TRUE(failed.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(failed.size(), 1) << c.name;
            EXPECT_TRUE(failed[0].startsWith(c.failure_prefix)) << c.name << ": " << failed[0].toStdString();
        }
        EXPECT_TRUE(status.isEmpty()) << c.name;  // the loop never started
    }
}

TEST(SpeechWorker, StopWhileLoadingOpensNoAudio) {
    auto model = std::make_shared<test::ScriptedModel>([](const float*, std::size_t) {
        return std::vector<whisper::Segment>{};
    });
    bool opened = false;
    // The backends go into the worker's constructor, so the loader reaches the worker through a
    // pointer that is filled in afterwards, before `run`.
    SpeechSubtitler* self = nullptr;
    SpeechBackends b;
    b.load_model = [&](const std::string&, const StatusFn& st, const StopFn&) {
        st("모델 다운로드 중...");
        self->stop();
        // The loader still returns a usable model after the stop, so the worker has to check for
        // the stop itself before it opens the audio.
        return LoadedSpeechModel{model, "cpu"};
    };
    b.open_audio = [&](const std::string&) {
        opened = true;
        return std::unique_ptr<SpeechAudioSource>(std::make_unique<MemoryAudio>(1000));
    };
    SpeechSubtitler w("/v.mkv", [] { return 0LL; }, [] { return 1.0; }, {}, "small", "ja", b);
    self = &w;
    QStringList status;
    QObject::connect(&w, &SpeechSubtitler::status, [&](const QString& s) { status << s; });
    w.run();
    EXPECT_FALSE(opened);
    // The loader's own status is passed on, and the loop's "recognising" status does not follow
    // it.
    EXPECT_EQ(status, QStringList{QStringLiteral("모델 다운로드 중...")});
}

// On its own thread with the real sleeps: a stop during a wait ends the
// worker promptly and closes the reader.
TEST(SpeechWorker, StopDuringSleepEndsTheThread) {
    auto model = std::make_shared<test::ScriptedModel>([](const float*, std::size_t) {
        return std::vector<whisper::Segment>{};
    });
    // Three seconds fit into one block, so the worker completes quickly and then stays in its
    // waits at the end of the file.
    auto* audio = new MemoryAudio(3000);
    // Counted on the worker's thread and read here; it lives outside the reader, so it can still
    // be read once the reader is gone.
    std::atomic<int> closed{0};
    // Owns the memory audio and deletes it, so the raw pointer in the test must not be used once
    // the worker has let go of the reader.
    struct Watch : SpeechAudioSource {
        MemoryAudio* a;
        std::atomic<int>* closed;
        void seek(long long ms) override { a->seek(ms); }
        std::pair<std::vector<float>, bool> read(std::size_t n) override { return a->read(n); }
        std::optional<long long> jump_ms() const override { return a->jump_ms(); }
        bool damaged() const override { return a->damaged(); }
        void close() override { ++*closed; }
        ~Watch() override { delete a; }
    };
    SpeechBackends b;
    b.load_model = [&](const std::string&, const StatusFn&, const StopFn&) { return LoadedSpeechModel{model, "cpu"}; };
    b.open_audio = [&](const std::string&) {
        auto w = std::make_unique<Watch>();
        w->a = audio;
        w->closed = &closed;
        return std::unique_ptr<SpeechAudioSource>(std::move(w));
    };
    SpeechSubtitler w("/v.mkv", [] { return 0LL; }, [] { return 1.0; }, {}, "small", "ja", b);
    std::atomic<bool> done{false};
    // Without a context object the lambda runs on the emitting worker thread, hence the atomic
    // flag. It also means that the polling below needs no event loop.
    QObject::connect(&w, &SpeechSubtitler::completed, [&] { done = true; });
    w.start();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) QThread::msleep(5);
    ASSERT_TRUE(done);
    QThread::msleep(100);  // now inside a 400 ms wait
    w.stop();
    // Restarted after the stop, so the printed time covers just the wait for the thread to end.
    t.restart();
    EXPECT_TRUE(w.wait(5000));
    std::printf("stop during a wait took %lld ms\n", static_cast<long long>(t.elapsed()));
    // Read after the thread has ended, so the count is final: the reader was closed once, not
    // again on the way out.
    EXPECT_EQ(closed.load(), 1);
}

}  // namespace
}  // namespace rozodid
