#include "speech/whisper/thread_pool.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

extern "C" {
void openblas_set_num_threads(int);
char* openblas_get_corename(void);
}

namespace rozodid::whisper {

void use_single_thread_blas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

const char* blas_core_name() { return openblas_get_corename(); }

ThreadPool::ThreadPool(int threads) {
    use_single_thread_blas();
    const int n = std::max(1, threads);
    ranges_.resize(std::size_t(n));
    for (int i = 1; i < n; ++i) workers_.emplace_back([this, i] { work(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

namespace {
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
constexpr int SPINS = 20000;  // about a tenth of a millisecond or more
}  // namespace

void ThreadPool::work(int index) {
    std::size_t seen = 0;
    for (;;) {
        for (int i = 0; i < SPINS && generation_.load(std::memory_order_acquire) == seen && !stop_; ++i) cpu_relax();
        if (generation_.load(std::memory_order_acquire) == seen && !stop_) {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait(lock, [&] { return stop_ || generation_.load(std::memory_order_acquire) != seen; });
        }
        if (stop_) return;
        seen = generation_.load(std::memory_order_acquire);
        const auto range = ranges_[std::size_t(index)];
        if (range.first < range.second) (*job_)(range.first, range.second);
        pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn,
                              std::size_t grain) {
    if (count == 0) return;
    grain = std::max<std::size_t>(1, grain);
    const std::size_t units = (count + grain - 1) / grain;
    const std::size_t parts = std::min<std::size_t>(units, std::size_t(size()));
    if (parts <= 1) {
        fn(0, count);
        return;
    }
    std::lock_guard<std::mutex> call(call_mutex_);
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const std::size_t b = std::min(count, (units * i / parts) * grain);
        const std::size_t e = std::min(count, (units * (i + 1) / parts) * grain);
        ranges_[i] = i < parts ? std::make_pair(b, e) : std::make_pair(count, count);
    }
    job_ = &fn;
    pending_.store(int(workers_.size()), std::memory_order_relaxed);
    {
        // Under the lock, so a worker about to sleep cannot miss the new round.
        std::lock_guard<std::mutex> lock(m_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    wake_.notify_all();
    if (ranges_[0].first < ranges_[0].second) fn(ranges_[0].first, ranges_[0].second);
    while (pending_.load(std::memory_order_acquire) != 0) cpu_relax();
}

}  // namespace rozodid::whisper
