// The network's thread pool: coverage, fixed pieces, callers that never wait
// on a worker that has not started, concurrent and nested calls, errors, all
// threads on one processor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "speech/whisper/thread_pool.h"

using namespace rozodid::whisper;

namespace {

using Ranges = std::set<std::pair<std::size_t, std::size_t>>;

// Runs one call and checks that [0, count) was covered exactly once, by pieces
// that start on the grain and are those the pool announces. Returns the pieces.
Ranges covered_once(ThreadPool& pool, std::size_t count, std::size_t grain) {
    std::vector<std::atomic<int>> hits(count);
    std::mutex m;
    Ranges ranges;
    pool.parallel_for(count, [&](std::size_t b, std::size_t e) {
        EXPECT_LT(b, e);
        EXPECT_LE(e, count);
        EXPECT_EQ(b % grain, 0u);
        for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(m);
        ranges.emplace(b, e);
    }, grain);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << "index " << i << " of " << count;
    const std::size_t n = pool.pieces(count, grain);
    Ranges want;
    for (std::size_t i = 0; i < n; ++i) want.insert(ThreadPool::piece(i, n, count, grain));
    if (count == 0) want.clear();
    if (n == 1) want = {{0, count}};
    EXPECT_EQ(ranges, want) << count << " by " << grain;
    return ranges;
}

// Holds workers back at their next call until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

}  // namespace

TEST(ThreadPool, CoversEveryIndexOnceInFixedPieces) {
    for (int threads : {1, 2, 3, 4, 7}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (std::size_t grain : {1, 3, 16, 64})
            for (std::size_t count : {0, 1, 2, 5, 16, 17, 63, 100, 1000, 4097}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " by " +
                             std::to_string(grain));
                covered_once(pool, count, grain);
                // More pieces than threads once there is enough to cut.
                if (threads > 1 && (count + grain - 1) / grain >= std::size_t(threads) * ThreadPool::PIECES_PER_THREAD) {
                    EXPECT_EQ(pool.pieces(count, grain), std::size_t(threads) * ThreadPool::PIECES_PER_THREAD);
                }
            }
    }
}

TEST(ThreadPool, PiecesDoNotDependOnWhichThreadRunsThem) {
    // Workers slowed at random: whoever runs what, each call gets the same
    // pieces, and sums taken per piece in a fixed order come out bit for bit equal.
    std::vector<float> data(10007);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& v : data) v = u(rng);
    std::atomic<unsigned> seed{1};
    ThreadPool slowed(4, [&](int worker) {
        std::minstd_rand r(seed.fetch_add(1) * 7919u + unsigned(worker));
        std::this_thread::sleep_for(std::chrono::microseconds(r() % 300));
    });
    ThreadPool quick(4);
    const auto caller = std::this_thread::get_id();
    const auto sums = [&](ThreadPool& pool) {
        std::mutex m;
        std::condition_variable cv;
        bool worker_ran = false;
        std::map<std::size_t, float> part;  // by the piece's start
        pool.parallel_for(data.size(), [&](std::size_t b, std::size_t e) {
            float s = 0;
            for (std::size_t i = b; i < e; ++i) s = s * 0.999f + data[i];
            std::unique_lock<std::mutex> lock(m);
            part[b] = s;
            // The caller's pieces wait for a worker's, so that both kinds of thread take part.
            if (std::this_thread::get_id() == caller) {
                cv.wait(lock, [&] { return worker_ran; });
            } else {
                worker_ran = true;
                cv.notify_all();
            }
        }, 8);
        return part;
    };
    const auto want = sums(quick);
    const Ranges layout = covered_once(quick, data.size(), 8);
    for (int round = 0; round < 30; ++round) {
        EXPECT_EQ(sums(slowed), want) << "round " << round;
        EXPECT_EQ(covered_once(slowed, data.size(), 8), layout);
    }
}

TEST(ThreadPool, CallsFinishWithoutWorkersThatNeverStart) {
    // Every worker is held back before it takes a piece, as if no core were
    // free for it: the caller must do every piece itself, and never wait.
    Gate gate;
    std::mutex m;
    std::condition_variable cv;
    int held = 0;
    ThreadPool pool(4, [&](int) {
        {
            std::lock_guard<std::mutex> lock(m);
            ++held;
        }
        cv.notify_all();
        gate.wait();
    });
    // A first call holds its caller until all three workers are stuck.
    pool.parallel_for(100, [&](std::size_t, std::size_t) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held == 3; });
    });
    const auto caller = std::this_thread::get_id();
    for (int call = 0; call < 200; ++call) {
        const std::size_t count = 1 + std::size_t(call) * 13;
        std::vector<int> hits(count);
        pool.parallel_for(count, [&](std::size_t b, std::size_t e) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            for (std::size_t i = b; i < e; ++i) ++hits[i];
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << "call " << call << " index " << i;
    }
    gate.release();
    // Released, the workers find nothing left of those calls and take part again.
    for (int call = 0; call < 20; ++call) covered_once(pool, 5000, 1);
}

TEST(ThreadPool, TwoCallersAndNestedCalls) {
    ThreadPool pool(3);
    const auto caller = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int call = 0; call < 300; ++call) {
            const std::size_t outer = 1 + rng() % 40, inner = 1 + rng() % 200;
            std::vector<std::atomic<int>> hits(outer * inner);
            pool.parallel_for(outer, [&](std::size_t b, std::size_t e) {
                for (std::size_t o = b; o < e; ++o)
                    pool.parallel_for(inner, [&](std::size_t ib, std::size_t ie) {
                        for (std::size_t i = ib; i < ie; ++i) hits[o * inner + i].fetch_add(1);
                    });
            });
            for (std::size_t i = 0; i < hits.size(); ++i)
                if (hits[i].load() != 1) {
                    ADD_FAILURE() << "seed " << seed << " call " << call << " index " << i << ": " << hits[i].load();
                    return;
                }
        }
    };
    std::thread a(caller, 1u), b(caller, 2u);
    caller(3u);
    a.join();
    b.join();
}

TEST(ThreadPool, ErrorOfAPieceReachesTheCaller) {
    for (int threads : {1, 4}) {
        ThreadPool pool(threads);
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.parallel_for(1000, [&](std::size_t b, std::size_t e) {
            ran.fetch_add(1);
            if (b <= 500 && 500 < e) throw std::runtime_error("piece failed");
        }), std::runtime_error);
        EXPECT_GE(ran.load(), 1);
        covered_once(pool, 1000, 1);  // still usable
    }
}

#if defined(__linux__)
TEST(ThreadPool, AllThreadsOnOneProcessor) {
    // The caller and every worker queued on one processor, as when the others
    // are taken: the workers step aside for each other and for the caller,
    // and then sit out, and every call still covers its range once, with the
    // sums of a free pool.
    std::vector<float> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = float(i % 97) * 0.25f;
    const auto sums = [&](ThreadPool& pool) {
        std::mutex m;
        std::map<std::size_t, float> part;
        pool.parallel_for(data.size(), [&](std::size_t b, std::size_t e) {
            float s = 0;
            for (std::size_t i = b; i < e; ++i) s = s * 0.999f + data[i];
            std::lock_guard<std::mutex> lock(m);
            part[b] = s;
        }, 8);
        return part;
    };
    ThreadPool free_pool(4);
    const auto want = sums(free_pool);
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        ThreadPool pool(4);  // its workers inherit the one processor
        for (int call = 0; call < 400; ++call) {
            covered_once(pool, 1 + std::size_t(call) * 7, 1 + std::size_t(call % 3));
            if (call % 40 == 0) {
                EXPECT_EQ(sums(pool), want) << "call " << call;
            }
        }
        // Three workers packed behind the caller: they sit out, and the calls
        // made meanwhile still come out the same.
        for (int call = 0; pool.sit_outs() == 0 && call < 200000; ++call) covered_once(pool, 64, 1);
        EXPECT_GT(pool.sit_outs(), 0u);
        for (int call = 0; call < 20; ++call) EXPECT_EQ(sums(pool), want) << "after sitting out, call " << call;
    });
    pinned.join();
}
#endif
