// The engine's one pool of worker threads. Every parallel loop of the network
// runs here; OpenBLAS is kept to one thread per call (use_single_thread_blas)
// so that its own threads never compete with these for the cores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rozodid::whisper {

// Tells OpenBLAS, once per process, to compute every call on the calling thread.
void use_single_thread_blas();
// The OpenBLAS kernel in use ("Haswell", ...).
const char* blas_core_name();

class ThreadPool {
public:
    // threads: total, the calling thread included (so threads - 1 workers).
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(workers_.size()) + 1; }

    // Calls fn(begin, end) over [0, count) split into at most size() pieces of
    // whole multiples of `grain`; returns when all are done. Calls from several
    // threads take turns.
    void parallel_for(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn,
                      std::size_t grain = 1);

private:
    void work(int index);

    // A decoding step makes ~200 short parallel calls: workers spin briefly
    // before sleeping, so a call costs microseconds rather than a wake-up.
    std::vector<std::thread> workers_;
    std::mutex call_mutex_;  // one parallel_for at a time
    std::mutex m_;
    std::condition_variable wake_;
    const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_;
    std::atomic<std::size_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace rozodid::whisper
