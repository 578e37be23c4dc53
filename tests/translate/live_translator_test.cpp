// The look-ahead translator on its own thread, with scripted translate
// functions, and the cache shared with the GUI thread.
#include "translate/live_session.h"
#include "translate/live_translator.h"
#include "support/test_support.h"
#include "fake_host.h"

#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace rozodid {
namespace {

std::shared_ptr<const Subtitle> lines(int n, long long step_ms = 1000) {
    auto s = std::make_shared<Subtitle>();
    for (int i = 0; i < n; ++i) s->push_back({i * step_ms, i * step_ms + step_ms / 2, "行" + std::to_string(i)});
    return s;
}

// Records every batch it is asked for; answers with `answer`.
struct Script {
    std::mutex m;
    std::vector<std::vector<std::string>> batches;
    std::function<TranslationResult(const std::vector<std::string>&)> answer;
    LiveTranslateFn fn() {
        return [this](const std::vector<std::string>& texts, const CancelTest&) {
            {
                std::lock_guard l(m);
                batches.push_back(texts);
            }
            return answer(texts);
        };
    }
    std::size_t calls() {
        std::lock_guard l(m);
        return batches.size();
    }
};

struct Running {
    std::unique_ptr<LiveTranslator> t;
    ~Running() {
        if (t) {
            t->stop();
            t->wait();
        }
    }
};

TEST(LiveTranslator, FirstBatchIsTheWindowAndEveryLineEndsCached) {
    test::TempHome home;
    Script s;
    s.answer = [](const std::vector<std::string>& texts) {
        TranslationResult r;
        for (const auto& t : texts) r.push_back("번역 " + t);
        return r;
    };
    auto entries = lines(100, 1000);  // 100 lines a second apart
    auto cache = std::make_shared<LiveCache>();
    std::atomic<long long> now{60000};
    Running run;
    run.t = std::make_unique<LiveTranslator>(entries, cache, [&] { return now.load(); }, s.fn());
    run.t->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->size() == 100; }, 10000));
    std::lock_guard l(s.m);
    // At 60 s the window holds lines 60..85 (line 59 ended at 59.5 s).
    ASSERT_GE(s.batches.size(), 3u);
    EXPECT_EQ(s.batches[0].front(), "行60");
    EXPECT_EQ(s.batches[0].back(), "行85");
    EXPECT_EQ(s.batches[0].size(), 26u);
    // Then the first uncached lines in index order, 40 at a time.
    EXPECT_EQ(s.batches[1].front(), "行0");
    EXPECT_EQ(s.batches[1].size(), 40u);
    EXPECT_EQ(cache->snapshot().at(7), "번역 行7");
    EXPECT_TRUE(run.t->isRunning());  // it idles, it does not end by itself
}

TEST(LiveTranslator, ThreeEmptyAnswersOrFailuresCacheTheSourceText) {
    test::TempHome home;
    const struct {
        const char* name;
        std::function<TranslationResult(const std::vector<std::string>&)> answer;
    } cases[] = {
        {"empty", [](const std::vector<std::string>& t) { return TranslationResult(t.size(), std::string(" ")); }},
        {"unset", [](const std::vector<std::string>& t) { return TranslationResult(t.size()); }},
        {"short", [](const std::vector<std::string>&) { return TranslationResult{}; }},
        {"raises", [](const std::vector<std::string>&) -> TranslationResult { throw std::runtime_error("down"); }},
    };
    for (const auto& c : cases) {
        Script s;
        s.answer = c.answer;
        auto entries = lines(5);
        auto cache = std::make_shared<LiveCache>();
        Running run;
        run.t = std::make_unique<LiveTranslator>(entries, cache, [] { return 0LL; }, s.fn());
        run.t->set_sleep([](int) { QThread::msleep(1); });
        run.t->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cache->size() == 5; }, 10000)) << c.name;
        EXPECT_EQ(s.calls(), 3u) << c.name;
        EXPECT_EQ(cache->snapshot().at(4), "行4") << c.name;
    }
}

TEST(LiveTranslator, AfterStopALateBatchIsDiscarded) {
    test::TempHome home;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    LiveTranslateFn slow = [&](const std::vector<std::string>& texts, const CancelTest&) {
        if (++calls == 1) return TranslationResult(texts.size(), std::string("첫 배치"));
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
        return TranslationResult(texts.size(), std::string("늦은 배치"));
    };
    auto entries = lines(60, 100);
    auto cache = std::make_shared<LiveCache>();
    Running run;
    run.t = std::make_unique<LiveTranslator>(entries, cache, [] { return 0LL; }, slow);
    run.t->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() == 2; }, 10000));
    const auto before = cache->snapshot();
    run.t->stop();
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(run.t->wait(10000));
    EXPECT_EQ(cache->snapshot(), before);
    EXPECT_EQ(before.size(), 40u);
}

// The GUI thread writes the current subtitle while the translator thread
// inserts as fast as it can; every write must see a consistent cache.
TEST(LiveCache, WritesWhileInsertingSeeOneConsistentCopy) {
    test::TempHome home;
    test::FakeHost host;
    LiveSession session(host, false);
    host.session = &session;
    // A translate function that never answers keeps the session's own
    // translator out of the way; this test inserts by itself.
    host.translate = [](const std::vector<std::string>& t, const CancelTest& cancel) {
        while (!cancel()) QThread::msleep(1);
        return TranslationResult(t.size());
    };
    QTemporaryDir dir;
    const int n = 3000;
    QByteArray srt;
    for (int i = 0; i < n; ++i)
        srt += QByteArray::number(i + 1) + "\n00:00:0" + QByteArray::number(i % 10) + ",000 --> 00:00:0" +
               QByteArray::number(i % 10) + ",500\n行" + QByteArray::number(i) + "\n\n";
    ASSERT_TRUE(test::write_all(dir.filePath("v.srt"), srt));
    host.current = dir.filePath("v.mkv");
    session._start_live_translate(dir.filePath("v.srt"));
    ASSERT_TRUE(session.cache());
    LiveCachePtr cache = session.cache();

    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        while (!reading) std::this_thread::yield();  // start while the reader is at work
        // Far more keys than lines, so the inserts outlast many writes.
        for (int i = 200000; i >= 0; --i) cache->insert(i, "번역" + std::to_string(i));
        done = true;
    });
    int rounds = 0;
    while (!done || rounds < 3) {
        const auto snap = cache->snapshot();
        for (const auto& [i, text] : snap) ASSERT_EQ(text, "번역" + std::to_string(i));
        const auto w = session._write_live_srt(false);
        ASSERT_TRUE(w.path);
        ++rounds;
        reading = true;
    }
    writer.join();
    EXPECT_EQ(cache->size(), 200001);
    session._stop_live_translate();
}

}  // namespace
}  // namespace rozodid
