// The engine's one pool of worker threads. Every parallel loop of the network
// runs here; OpenBLAS is kept to one thread per call (use_single_thread_blas)
// so that its own threads never compete with these for the cores.
//
// Built for cores shared with other programs (the video being decoded): a call
// is cut into more pieces than threads, the pieces are taken one at a time by
// whichever thread is free (the caller too), and a call waits only for pieces
// some thread has already started, never for a worker still waiting for a core.
// Idle threads spin for a few tens of microseconds, then sleep; a thread that
// is preempted while spinning sleeps at once for a while. A worker never keeps
// a processor that another of the pool's threads is queued on: it yields
// between pieces and while spinning (when the cores are shared, the system
// tends to put several of our threads on the few free ones). A worker that
// keeps finding the caller, or a worker before it, queued on its processor
// sits out calls for a while, leaving that processor to the other: two
// threads of ours on one processor take it from each other at every scheduler
// tick, and each call waits for the piece of the one that is off. On Linux the
// workers, and each thread that makes a parallel call, ask for short time
// slices (see thread_pool.cpp).
//
// Reproducible: the pieces of a call depend only on its size, its grain and
// the pool's size, never on which thread runs which piece.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rozodid::whisper {

// Tells OpenBLAS, once per process, to compute every call on the calling thread.
void use_single_thread_blas();
// The OpenBLAS kernel in use ("Haswell", ...).
const char* blas_core_name();

class ThreadPool {
public:
    // threads: total, the calling thread included (so threads - 1 workers).
    // on_wake: called by a worker each time it finds a call with pieces left,
    // before it takes one (tests use it to hold workers back).
    explicit ThreadPool(int threads, std::function<void(int worker)> on_wake = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return threads_; }

    // How many times a worker has sat out, since the pool was made.
    std::uint64_t sit_outs() const { return sit_outs_.load(std::memory_order_relaxed); }

    // Calls fn(begin, end) once per piece of [0, count); pieces are whole
    // multiples of `grain` (the last one may be shorter) and there are
    // pieces(count, grain) of them. Returns when all are done; an exception
    // from fn is rethrown here once the pieces already started have finished
    // (the pieces not yet started are skipped). Any number of threads may call
    // at once, and fn may itself call parallel_for.
    void parallel_for(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn,
                      std::size_t grain = 1);

    // How parallel_for cuts [0, count): piece i is [piece(i).first, piece(i).second).
    std::size_t pieces(std::size_t count, std::size_t grain = 1) const;
    static std::pair<std::size_t, std::size_t> piece(std::size_t i, std::size_t pieces, std::size_t count,
                                                     std::size_t grain);

    // Pieces per thread in a call big enough to have them.
    static constexpr std::size_t PIECES_PER_THREAD = 4;

private:
    struct Job;
    void work(int index);
    std::shared_ptr<Job> take();
    // index: the worker's, 0 for the calling thread. Returns whether the
    // worker should now sit out (never for the calling thread).
    bool run_pieces(Job& job, int index);
    // Another of our threads that waits for the processor `self` runs on: the
    // latest caller (0), or a worker holding a piece that it took there; the
    // lowest such index, -1 if none.
    int queued_here(int self) const;
    bool needed_here(int self) const { return queued_here(self) >= 0; }

    struct alignas(64) Seat {
        std::atomic<int> cpu{-1};
        std::atomic<bool> holding{false};
    };

    int threads_ = 1;  // set before any worker starts: workers read it
    std::vector<std::thread> workers_;
    std::function<void(int)> on_wake_;
    std::unique_ptr<Seat[]> seats_;       // per worker (0 unused): where it holds a piece
    std::atomic<int> caller_cpu_{-1};     // the latest caller's processor, -1 while it sleeps
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable sit_out_;         // where workers sit out: calls never wake them
    std::atomic<std::uint64_t> sit_outs_{0};
    std::vector<std::shared_ptr<Job>> jobs_;  // calls that may have pieces left, oldest first
    int sleeping_ = 0;                        // workers blocked on wake_
    std::atomic<std::uint32_t> epoch_{0};     // moves on every new call
    std::atomic<bool> stop_{false};
};

}  // namespace rozodid::whisper
