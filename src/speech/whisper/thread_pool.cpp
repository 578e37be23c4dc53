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

void ThreadPool::work(int index) {
    std::size_t seen = 0;
    for (;;) {
        const std::function<void(std::size_t, std::size_t)>* job;
        std::pair<std::size_t, std::size_t> range;
        {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            job = job_;
            range = ranges_[std::size_t(index)];
        }
        if (range.first < range.second) (*job)(range.first, range.second);
        {
            std::lock_guard<std::mutex> lock(m_);
            if (--pending_ == 0) done_.notify_one();
        }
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
    {
        std::lock_guard<std::mutex> lock(m_);
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            const std::size_t b = std::min(count, (units * i / parts) * grain);
            const std::size_t e = std::min(count, (units * (i + 1) / parts) * grain);
            ranges_[i] = i < parts ? std::make_pair(b, e) : std::make_pair(count, count);
        }
        job_ = &fn;
        pending_ = int(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    if (ranges_[0].first < ranges_[0].second) fn(ranges_[0].first, ranges_[0].second);
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace rozodid::whisper
