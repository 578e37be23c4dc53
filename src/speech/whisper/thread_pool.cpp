#include "speech/whisper/thread_pool.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A decoding step makes ~100 short calls back to back: an idle worker spins
// about as long as the gap between two of them, then sleeps so that a shared
// core goes back to the other programs. The caller spins less before it sleeps
// on pieces others have started: a sleeping caller leaves its core free, and
// the scheduler can move a worker stalled behind another program onto it.
constexpr auto WORKER_SPIN = std::chrono::microseconds(50);
constexpr auto CALLER_SPIN = std::chrono::microseconds(10);
// A spinning thread that finds a gap this long between two looks at the clock,
// and was switched out meanwhile, lost its processor to another thread: that
// thread wants the processor, so this one stops spinning for a while and
// sleeps at once instead, leaving it to that thread until a call wakes it. (A
// gap without a switch is the host of a virtual machine running something
// else: spinning goes on.)
constexpr auto PREEMPTED_GAP = std::chrono::microseconds(40);
constexpr auto NO_SPIN_AFTER_PREEMPTION = std::chrono::milliseconds(20);

// Asks the scheduler for short time slices for the calling thread (Linux 6.12
// and later read a fair task's sched_runtime as its slice; older kernels ignore
// it). The share of the processor stays the same; what changes is how soon a
// thread woken on a core another program is busy on gets to run: with the
// default slice of a few milliseconds, every call of a decoding step waits
// that long for some thread of ours. Measured: a 100-token block with busy
// loops on all four of its cores took 9.1-9.6 s with default slices, 5.4 s
// with 200 us ones.
void prefer_short_slices() {
#if defined(__linux__) && defined(SYS_sched_setattr)
    struct SchedAttr {  // the kernel's struct sched_attr
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = 0;  // SCHED_OTHER
    attr.flags = 0;
    attr.nice = 0;
    attr.runtime = 200'000;  // nanoseconds
    // Only for a thread running at the default policy and priority (never
    // touching one the application has set up otherwise).
    SchedAttr now{};
    if (syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) != 0 || now.policy != 0) return;
    attr.nice = now.nice;
    syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

int current_cpu() {
#if defined(__linux__)
    return sched_getcpu();  // glibc reads it from rseq: no system call
#else
    return -1;
#endif
}

void yield_processor() {
#if defined(__linux__)
    sched_yield();
#else
    std::this_thread::yield();
#endif
}

thread_local std::chrono::steady_clock::time_point no_spin_until{};

// A worker that finds the caller, or a worker before it, queued on its
// processor QUEUED_TIMES times within QUEUED_WITHIN sits out for SIT_OUT: the
// system has put more of our threads on this processor than it gives us, and
// the two would take it from each other at every scheduler tick (4 ms at
// 250 Hz) while a call waits for the piece of the one that is off. Measured
// with busy loops on two of four cores: a 100-token block in 2.13 s against
// 2.38 s (medians of five). Rejoining after SIT_OUT finds out whether the
// processors have come free again.
constexpr int QUEUED_TIMES = 3;
constexpr auto QUEUED_WITHIN = std::chrono::milliseconds(20);
constexpr auto SIT_OUT = std::chrono::milliseconds(200);

struct Queued {  // one worker's count of finding one of ours queued behind it
    std::chrono::steady_clock::time_point since{};
    int times = 0;
};
thread_local Queued queued_behind;

// Whether the calling thread was preempted since the last time it asked.
bool preempted_since_last_asked() {
#if defined(__linux__) && defined(RUSAGE_THREAD)
    thread_local long switches = 0;
    rusage use{};
    if (getrusage(RUSAGE_THREAD, &use) != 0) return false;
    const bool moved = use.ru_nivcsw != switches;
    switches = use.ru_nivcsw;
    return moved;
#else
    return true;
#endif
}

// Spins until done() or `limit`; `between` runs after each look that is not
// done. Gives up at once (and for a while) once the thread has been preempted.
template <class Done, class Between>
bool spin_until(Done done, std::chrono::nanoseconds limit, Between between) {
    const auto start = std::chrono::steady_clock::now();
    if (start < no_spin_until) return done();
    auto last = start;
    for (unsigned i = 1;; ++i) {
        if (done()) return true;
        between();
        if (i % 64 == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last > PREEMPTED_GAP && preempted_since_last_asked()) {
                no_spin_until = now + NO_SPIN_AFTER_PREEMPTION;
                return done();
            }
            if (now - start > limit) return done();
            last = now;
        }
    }
}

}  // namespace

struct ThreadPool::Job {
    const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
    std::size_t count = 0, grain = 1;
    std::uint32_t pieces = 0;
    std::atomic<std::uint32_t> next{0};  // first piece nobody has taken
    std::atomic<std::uint32_t> done{0};  // pieces finished (or skipped after a failure)
    std::atomic<bool> failed{false};
    std::mutex error_m;
    std::exception_ptr error;
};

ThreadPool::ThreadPool(int threads, std::function<void(int)> on_wake) : on_wake_(std::move(on_wake)) {
    use_single_thread_blas();
    const int n = std::max(1, threads);
    threads_ = n;
    seats_ = std::make_unique<Seat[]>(std::size_t(n));
    for (int i = 1; i < n; ++i) workers_.emplace_back([this, i] { work(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        epoch_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    sit_out_.notify_all();
    for (auto& t : workers_) t.join();
}

std::size_t ThreadPool::pieces(std::size_t count, std::size_t grain) const {
    grain = std::max<std::size_t>(1, grain);
    const std::size_t units = (count + grain - 1) / grain;
    if (size() == 1) return std::min<std::size_t>(units, 1);
    return std::min(units, std::size_t(size()) * PIECES_PER_THREAD);
}

std::pair<std::size_t, std::size_t> ThreadPool::piece(std::size_t i, std::size_t pieces, std::size_t count,
                                                      std::size_t grain) {
    grain = std::max<std::size_t>(1, grain);
    const std::size_t units = (count + grain - 1) / grain;
    return {std::min(count, units * i / pieces * grain), std::min(count, units * (i + 1) / pieces * grain)};
}

int ThreadPool::queued_here(int self) const {
    const int cpu = current_cpu();
    if (cpu < 0) return -1;
    if (self > 0 && caller_cpu_.load(std::memory_order_relaxed) == cpu) return 0;
    for (int i = 1; i < size(); ++i)
        if (i != self && seats_[std::size_t(i)].holding.load(std::memory_order_relaxed) &&
            seats_[std::size_t(i)].cpu.load(std::memory_order_relaxed) == cpu)
            return i;
    return -1;
}

bool ThreadPool::run_pieces(Job& job, int index) {
    Seat* const seat = index > 0 ? &seats_[std::size_t(index)] : nullptr;
    for (;;) {
        // Between two pieces, the one moment a worker holds nothing, it steps
        // aside for a thread of ours queued behind it on this processor, and
        // sits out when that keeps happening with one that comes before it
        // (so that of two packed together, one always stays).
        if (seat) {
            const int queued = queued_here(index);
            if (queued >= 0) {
                yield_processor();
                if (queued < index) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - queued_behind.since > QUEUED_WITHIN) queued_behind = {now, 0};
                    if (++queued_behind.times >= QUEUED_TIMES) {
                        queued_behind = {};
                        return true;
                    }
                }
            }
        }
        const std::uint32_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.pieces) return false;
        if (seat) {
            seat->cpu.store(current_cpu(), std::memory_order_relaxed);
            seat->holding.store(true, std::memory_order_relaxed);
        }
        if (!job.failed.load(std::memory_order_relaxed)) {
            try {
                const auto [b, e] = piece(i, job.pieces, job.count, job.grain);
                (*job.fn)(b, e);
            } catch (...) {
                std::lock_guard<std::mutex> lock(job.error_m);
                if (!job.error) job.error = std::current_exception();
                job.failed = true;
            }
        }
        if (seat) seat->holding.store(false, std::memory_order_relaxed);
        if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.pieces) job.done.notify_all();
    }
}

std::shared_ptr<ThreadPool::Job> ThreadPool::take() {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->next.load(std::memory_order_relaxed) < (*it)->pieces) return *it;
        it = jobs_.erase(it);
    }
    return nullptr;
}

void ThreadPool::work(int index) {
    prefer_short_slices();
    for (;;) {
        // Read before looking for work, so that a call posted meanwhile moves it.
        const std::uint32_t seen = epoch_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;
        if (std::shared_ptr<Job> job = take()) {
            if (on_wake_) on_wake_(index);
            if (run_pieces(*job, index)) {
                sit_outs_.fetch_add(1, std::memory_order_relaxed);
                const auto until = std::chrono::steady_clock::now() + SIT_OUT;
                std::unique_lock<std::mutex> lock(m_);
                sit_out_.wait_until(lock, until, [&] { return stop_.load(std::memory_order_acquire); });
            }
            continue;
        }
        if (spin_until([&] { return epoch_.load(std::memory_order_acquire) != seen; }, WORKER_SPIN, [&] {
                if (needed_here(index)) yield_processor();
                else cpu_relax();
            }))
            continue;
        std::unique_lock<std::mutex> lock(m_);
        ++sleeping_;
        wake_.wait(lock, [&] { return epoch_.load(std::memory_order_acquire) != seen; });
        --sleeping_;
    }
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn,
                              std::size_t grain) {
    if (count == 0) return;
    grain = std::max<std::size_t>(1, grain);
    const std::size_t n = pieces(count, grain);
    if (n <= 1) {
        fn(0, count);
        return;
    }
    // The thread every other one waits on: short slices for it too, once.
    thread_local const bool sliced = (prefer_short_slices(), true);
    (void)sliced;
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->count = count;
    job->grain = grain;
    job->pieces = std::uint32_t(n);
    int wake = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(job);
        epoch_.fetch_add(1, std::memory_order_release);
        wake = std::min(sleeping_, int(n) - 1);
    }
    for (; wake > 0; --wake) wake_.notify_one();

    caller_cpu_.store(current_cpu(), std::memory_order_relaxed);
    (void)run_pieces(*job, 0);
    {
        std::lock_guard<std::mutex> lock(m_);
        const auto it = std::find(jobs_.begin(), jobs_.end(), job);
        if (it != jobs_.end()) jobs_.erase(it);
    }
    // What is left are pieces other threads are computing right now.
    // One of them on this processor needs it: sleep at once.
    const std::uint32_t all = job->pieces;
    const auto finished = [&] { return job->done.load(std::memory_order_acquire) == all; };
    if (needed_here(0) || !spin_until(finished, CALLER_SPIN, cpu_relax)) {
        caller_cpu_.store(-1, std::memory_order_relaxed);
        for (std::uint32_t d; (d = job->done.load(std::memory_order_acquire)) != all;) job->done.wait(d);
        caller_cpu_.store(current_cpu(), std::memory_order_relaxed);
    }
    if (job->error) std::rethrow_exception(job->error);
}

}  // namespace rozodid::whisper
