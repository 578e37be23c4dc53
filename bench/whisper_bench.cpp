// Speed and memory of the Whisper engine on one 20 s block of speech-like audio,
// with random weights at the real tiny, base and small shapes.
//
//   whisper_bench [--sizes tiny,base,small] [--models DIR] [--tokens N] [--samples-only]
//
// Then, on the small model, the samples of one fallback temperature (5 x 80
// forced tokens) decoded one after the other and together (--samples-only:
// that figure alone). Each configuration runs in a process of its own so that
// its peak memory is its own; models are written once (float16, as published)
// into DIR.
//
//   whisper_bench --gemm
//
// compares our int8 product with oneDNN's u8s8s32 GEMM on the network's shapes,
// and with the weights packed at load as the encoder's are ("panels").
//
//   whisper_bench --roofline DIR COMPUTE THREADS PASSES
//
// the encoder's time per stage against the arithmetic it does and against
// this machine's peaks, measured on THREADS threads.
//
//   whisper_bench --run DIR SIZE COMPUTE THREADS TOKENS
//
// one configuration, one table row.
//
//   whisper_bench --shared DIR [--size small] [--compute int8] [--threads 4] [--tokens 100]
//                 [--runs 5] [--busy 0,2,4] [--cores 4,5,6,7] [--free-reference]
//
// the same measurement while other programs want the same cores: the block runs
// pinned to THREADS cores (by default the least used ones of this machine), and
// for each count K in --busy, K busy-loop processes are pinned one each to the
// first K of those cores. Runs of the different counts are interleaved; the
// summary gives medians and their ratios to the quiet runs (K = 0).
// --free-reference adds, for each K between 0 and THREADS, a quiet run of
// THREADS - K threads on the cores the busy loops leave free, in the same
// rounds: what those cores give alone. A busy figure below it means the
// engine took work from the shared cores; above it, that sharing cost it time.
#include <dlfcn.h>
#include <immintrin.h>
#include <oneapi/dnnl/dnnl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/whisper/features.h"
#include "speech/whisper/int8_gemm.h"
#include "speech/whisper/int8_panels.h"
#include "speech/whisper/network.h"
#include "speech/whisper/thread_pool.h"
#include "whisper/model_writer.h"

// Handed to posix_spawn, so that child processes inherit settings such as OPENBLAS_CORETYPE.
extern char** environ;

using namespace rozodid::whisper;
namespace wt = ::rozodid::whisper::testing;

namespace {

// Fills in the dimensions that differ between sizes; each gives 64 values per attention head (384
// / 6, 512 / 8, 768 / 12). An unknown name throws. In a --write child nothing catches that, so the
// child aborts and the parent reports that the model cannot be written.
wt::TestModelSpec shape(const std::string& size) {
    wt::TestModelSpec s;
    s.storage = wt::Storage::float16;
    s.audio_ctx = 1500;
    s.text_ctx = 448;
    s.n_mels = 80;
    if (size == "tiny") s.d_model = 384, s.n_heads = 6, s.encoder_layers = s.decoder_layers = 4;
    else if (size == "base") s.d_model = 512, s.n_heads = 8, s.encoder_layers = s.decoder_layers = 6;
    else if (size == "small") s.d_model = 768, s.n_heads = 12, s.encoder_layers = s.decoder_layers = 12;
    else throw std::invalid_argument("unknown size " + size);
    return s;
}

// Builds a buzzing voice with a pitch gliding between 120 and 220 Hz, its level following the
// positive half of a 3 Hz sine, so half of each period holds only faint noise. The generator has a
// fixed seed, so each configuration gets the same samples.
std::vector<float> speech_like(std::size_t n) {
    std::vector<float> a(n);
    double phase = 0;
    unsigned r = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 16000;
        // Adds up the phase sample by sample, which keeps the wave continuous while the pitch
        // changes. The twelfth harmonic reaches at most 2640 Hz, well below the 8 kHz limit of 16
        // kHz audio.
        phase += 2 * M_PI * (170 + 50 * std::sin(2 * M_PI * 0.7 * t)) / 16000;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        r = r * 1103515245u + 12345u;
        a[i] = float(0.2 * std::max(0.0, std::sin(2 * M_PI * 3.0 * t)) * v + 0.01 * ((r >> 16) / 32768.0 - 1));
    }
    return a;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Starts this same program again through /proc/self/exe, whatever name it was called by, and waits
// for it. Returns its exit code, or -1 if it could not start or was ended by a signal.
int run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds up the processor time of all threads in the process, so four threads busy for one second
// read as four seconds.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One configuration: prints one row (report_cpu: then a line with the processor
// time of the block, every thread's).
int run_config(const std::string& dir, const std::string& size, const std::string& compute, int threads, int tokens,
               bool report_cpu = false) {
    auto t0 = std::chrono::steady_clock::now();
    ModelOptions o;
    o.compute_type = compute;
    o.cpu_threads = threads;
    const auto model = load_model(dir, o);
    const double load = seconds_since(t0);
    const WhisperNetwork& net = *model->network;

    const auto audio = speech_like(20 * 16000);
    // Taken after the model is loaded and the audio made, so the processor time covers the same
    // steps as the block column: features, encoder, decoding and alignment.
    const double cpu0 = process_cpu_seconds();
    t0 = std::chrono::steady_clock::now();
    const MelSpectrogram mel = log_mel_spectrogram(audio.data(), audio.size(), model->n_mels());
    const auto window = mel_window(mel, 0);
    const double features = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto state = net.begin_window(window.data());
    const double encoder = seconds_since(t0);

    // Greedy steps, forced to run `tokens` times whatever comes out.
    const SpecialTokens& sp = model->special;
    // The prompt goes in as one feed of three tokens and is part of the decoding time, as are the
    // single-token feeds that follow.
    std::vector<int> seq = {sp.sot, sp.language("ja"), sp.transcribe};
    t0 = std::chrono::steady_clock::now();
    std::vector<float> logits = net.feed(*state, seq);
    std::vector<int> text;
    for (int i = 0; i < tokens; ++i) {
        // Takes the last vocabulary-sized row, since the scores of the newest token stand at the
        // end whether the feed returns one row or one for each token.
        const float* last = logits.data() + logits.size() - std::size_t(net.vocab_size());
        // Searches only the ids below the end-of-text token. It and the ids above it therefore
        // cannot be picked, and the loop is never given a reason to stop early.
        int best = int(std::max_element(last, last + sp.eot) - last);
        text.push_back(best);
        logits = net.feed(*state, {best});
    }
    const double decoding = seconds_since(t0);

    // Alignment gets a complete sequence of its own: four prompt tokens, the decoded text and the
    // end token. With 100 tokens that makes 105 rows, the alignment size also used in
    // compare_gemm.
    std::vector<int> forced = {sp.sot, sp.language("ja"), sp.transcribe, sp.notimestamps};
    forced.insert(forced.end(), text.begin(), text.end());
    forced.push_back(sp.eot);
    t0 = std::chrono::steady_clock::now();
    const auto al = net.align(*state, forced);
    const double alignment = seconds_since(t0);
    const double cpu = process_cpu_seconds() - cpu0;

    // Linux reports the peak resident size in kilobytes, hence the division by 1024 for MB. It is
    // the peak of the whole process, loading included, which is why each configuration needs a
    // process of its own.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // measure_pinned reads this row back by column position, so a change in the order or number of
    // columns has to be made there too.
    std::printf("%-6s %-8s %7d %8.2f %9.3f %8.3f %9.3f %9.3f %8.3f %8.0f\n", size.c_str(), compute.c_str(), threads,
                load, features, encoder, decoding, alignment, features + encoder + decoding + alignment,
                double(ru.ru_maxrss) / 1024.0);
    if (report_cpu) std::printf("cpu %.3f\n", cpu);
    std::fflush(stdout);
    // An alignment without head scores makes the process exit with 1, which the parent reports as
    // a failed configuration.
    return al.head_scores.empty() ? 1 : 0;
}

// One fallback temperature: `samples` forks of the prompt, each fed `tokens`
// forced tokens, one sample after the other and then all together per step.
int run_samples(const std::string& dir, const std::string& size, const std::string& compute, int threads,
                int samples, int tokens) {
    ModelOptions o;
    o.compute_type = compute;
    o.cpu_threads = threads;
    const auto model = load_model(dir, o);
    const WhisperNetwork& net = *model->network;
    const SpecialTokens& sp = model->special;
    const auto audio = speech_like(20 * 16000);
    const MelSpectrogram mel = log_mel_spectrogram(audio.data(), audio.size(), model->n_mels());
    const auto window = mel_window(mel, 0);
    auto prefix = net.begin_window(window.data());
    // The shared start of the prompt is fed before either clock runs. The third prompt token is
    // left to step 0 of each sample, so the forks begin from the same state.
    net.feed(*prefix, {sp.sot, sp.language("ja")});
    // Gives each sample and step a repeatable token below the end-of-text id. Sample 1 at step 1
    // takes 7919 + 104729 = 112648 and reduces it by the modulo. Both passes call it with the same
    // arguments, so their scores can be compared.
    const auto forced = [&](int sample, int step) {
        return step == 0 ? sp.transcribe : (sample * 7919 + step * 104729) % sp.eot;
    };
    const std::size_t V = std::size_t(net.vocab_size());

    std::vector<std::vector<float>> last(static_cast<std::size_t>(samples));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < samples; ++i) {
        // Feeding advances a state, so each sample works on its own clone and the prefix stays
        // ready for the next one. Cloning is inside the clock here and in the batched pass.
        auto s = net.clone(*prefix);
        for (int k = 0; k < tokens; ++k) last[std::size_t(i)] = net.feed(*s, {forced(i, k)});
    }
    const double one_by_one = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    // The unique pointers own the forks, and the plain pointers beside them are what feed_each
    // takes. The owners have to live until the last step is done.
    std::vector<std::unique_ptr<WindowState>> forks;
    std::vector<WindowState*> states;
    for (int i = 0; i < samples; ++i) forks.push_back(net.clone(*prefix)), states.push_back(forks.back().get());
    std::vector<float> together;
    std::vector<int> step_tokens(static_cast<std::size_t>(samples));
    for (int k = 0; k < tokens; ++k) {
        // Puts step k of all samples into one call, where the pass above finishes one sample
        // before starting the next.
        for (int i = 0; i < samples; ++i) step_tokens[std::size_t(i)] = forced(i, k);
        together = net.feed_each(states, step_tokens);
    }
    const double batched = seconds_since(t0);

    // Compares the scores of the last step, where sample i's row starts at i x V in the batched
    // result. The largest difference shows how closely the two ways agree.
    double diff = 0;
    for (int i = 0; i < samples; ++i)
        for (std::size_t j = 0; j < V; ++j)
            diff = std::max(diff, double(std::fabs(together[std::size_t(i) * V + j] - last[std::size_t(i)][j])));
    std::printf("%-6s %-8s %7d %7d %6d %11.3f %9.3f %7.2fx %10.2g\n", size.c_str(), compute.c_str(), threads, samples,
                tokens, one_by_one, batched, one_by_one / batched, diff);
    std::fflush(stdout);
    return 0;
}

// Ours (activation quantization and dequantization included) against oneDNN's
// integer product alone, at the shapes of one encoder layer, of a decoding
// step (1 row, or 5 samples of one step) and of an alignment pass (105 rows). Products of few rows take turns over
// copies of the weights 64 MB or more in all, so that each one reads its
// weights from memory as a decoding step does; GB/s is of those weights.
int compare_gemm() {
    using Omp = void (*)(int);
    // Looks the function up in whatever OpenMP runtime the process has loaded. Without one the
    // pointer is null, so each use tests it first.
    auto omp_threads = reinterpret_cast<Omp>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    use_own_int8_kernels(true);
    // The name is read while our own kernels are switched on, since it is used as the label of
    // their column.
    const std::string own = int8_kernel_name();
    use_own_int8_kernels(false);
    std::printf("int8 GEMM, milliseconds per product, quantization included except for \"oneDNN alone\"\n"
                "(pool = the network's own threads; oneDNN %d.%d alone = one call on its OpenMP threads;\n"
                "few rows = the kernel for at most %d rows, panels = weights packed at load as the encoder's,\n"
                "GB/s the weight bytes per second of the best of ours)\n",
                dnnl_version()->major, dnnl_version()->minor, FEW_ROWS);
    std::printf("%6s %6s %6s %7s %12s %12s %12s %12s %12s %6s %6s\n", "M", "N", "K", "threads", ("pool+" + own).c_str(),
                "pool+oneDNN", "pool+few", "pool+panels", "oneDNN alone", "GB/s", "cores");
    // Columns are rows of input, outputs and inputs. With a width of 768, 2304 is the three joined
    // projections for queries, keys and values, and 3072 is the fourfold feed-forward width.
    const struct { int m, n, k; } shapes[] = {{1500, 3072, 768}, {1500, 768, 3072}, {1500, 2304, 768},
                                              {1500, 768, 768},  {1500, 18432, 768}, {1, 768, 768},     {1, 2304, 768},    {1, 3072, 768},
                                              {1, 768, 3072},    {1, 51865, 768},   {5, 768, 768},
                                              {5, 2304, 768},    {5, 3072, 768},    {5, 768, 3072},
                                              {5, 51865, 768},   {105, 2304, 768},  {105, 3072, 768},
                                              {105, 768, 3072},  {105, 768, 768},   {105, 51865, 768}};
    for (int threads : {1, 4}) {
        ThreadPool pool(threads);
        for (const auto& s : shapes) {
            const bool few = s.m <= 256;  // one block of rows: streams its weights
            const std::size_t bytes = std::size_t(s.n) * std::size_t(s.k);
            // Enough copies to pass 64 MB together. A 768 x 768 product has 589824 weight bytes,
            // so 64 MB holds 113 of them and one more is added, giving 114.
            const int copies = few ? int((std::size_t(64) << 20) / bytes + 1) : 1;
            std::vector<float> x(std::size_t(s.m) * std::size_t(s.k)), w(bytes);
            // A fixed seed fills input and weights with the same values between -1 and 1, in steps
            // of 0.001, on every run.
            unsigned r = 7;
            for (auto* v : {&x, &w})
                for (auto& e : *v) r = r * 1103515245u + 12345u, e = float(int(r >> 16) % 2001 - 1000) / 1000.0f;
            std::vector<QuantizedMatrix> q(std::size_t(copies), quantize_rows(w.data(), s.n, s.k));
            // Swapping with an empty vector gives the memory back at once, which clearing would
            // not do. The float weights take four times the room of the quantized ones.
            std::vector<float>().swap(w);
            std::vector<float> y(std::size_t(s.m) * std::size_t(s.n));
            std::vector<std::uint8_t> a(std::size_t(s.m) * std::size_t(s.k), 130);
            std::vector<std::vector<std::int8_t>> b(static_cast<std::size_t>(copies), std::vector<std::int8_t>(bytes));
            // Our quantized rows lie a stride apart, which may be more than K bytes. The oneDNN
            // call is given a row length of K, so the rows are copied close together.
            for (auto& bc : b)
                for (int j = 0; j < s.n; ++j)
                    std::memcpy(bc.data() + std::size_t(j) * std::size_t(s.k),
                                q[0].q.data() + std::size_t(j) * std::size_t(q[0].stride), std::size_t(s.k));
            std::vector<std::int32_t> c(std::size_t(s.m) * std::size_t(s.n));
            const std::int32_t co = 0;
            // With few rows the copies are gone through at least twice: 114 copies give 228
            // products. Larger products take long enough for five to do.
            const int reps = few ? std::max(2 * copies, 100) : 5;
            double cores = 0;  // processor time over wall time of the last measurement
            // Runs one product before starting the clock, then averages the rest in milliseconds.
            // The cores value is overwritten by each call, so the printed one belongs to the last
            // variant measured: the panels if they ran, otherwise oneDNN alone.
            auto time = [&](auto&& f) {
                f(0);
                timespec c0{}, c1{};
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < reps; ++i) f(std::size_t(i % copies));
                const double wall = seconds_since(t0);
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
                cores = (double(c1.tv_sec - c0.tv_sec) + 1e-9 * double(c1.tv_nsec - c0.tv_nsec)) / wall;
                return wall / reps * 1000;
            };
            const auto pooled = [&](std::size_t i) { int8_gemm(x.data(), s.m, q[i], nullptr, y.data(), s.n, pool); };
            // The calling thread takes pieces too: one OpenMP thread for it, as in the network.
            if (omp_threads) omp_threads(1);
            // The kernel switches outlive each call, so their order matters. The few-rows kernel
            // stays off for the first two variants, is turned on for the third, and is turned off
            // again here for the next shape.
            use_few_rows_int8_kernel(false);
            use_own_int8_kernels(true);
            const double ours = time(pooled);
            use_own_int8_kernels(false);
            const double dnnl_pool = time(pooled);
            use_few_rows_int8_kernel(true);
            // Shapes with more than FEW_ROWS rows show 0 in this column, meaning not measured.
            const double rows = s.m <= FEW_ROWS ? time(pooled) : 0;
            // oneDNN alone is one call from this thread, so OpenMP gets the full thread count
            // here. The next shape sets it back to one before the pool is used.
            if (omp_threads) omp_threads(threads);
            const double dnnl = time([&](std::size_t i) {
                // Arguments are row-major: M x K unsigned inputs, and weights stored as N x K and
                // therefore marked as transposed. The zero in place of the second factor makes
                // each call overwrite the result instead of adding to it.
                dnnl_gemm_u8s8s32('N', 'T', 'F', s.m, s.n, s.k, 1.0f, a.data(), s.k, 0, b[i].data(), s.k, 0, 0.0f,
                                  c.data(), s.n, &co);
            });
            double panels = 0;
            if (s.m > FEW_ROWS && has_panel_kernel()) {
                // Packs a copy, so the matrix used by the other variants keeps its plain layout.
                QuantizedMatrix p = q[0];
                pack_panels(p);
                panels = time([&](std::size_t) { int8_gemm(x.data(), s.m, p, nullptr, y.data(), s.n, pool); });
            }
            // Few-row shapes take the few-rows figure as best, the others the faster of the two
            // pool variants. A panels value of 0 means not measured and must not win the minimum.
            double best = s.m <= FEW_ROWS ? rows : std::min(ours, dnnl_pool);
            if (panels > 0) best = std::min(best, panels);
            // Bytes divided by milliseconds x 1e6 are GB/s: 589824 bytes in 0.05 ms make about
            // 11.8.
            std::printf("%6d %6d %6d %7d %12.3f %12.3f %12.3f %12.3f %12.3f %6.1f %6.1f\n", s.m, s.n, s.k, threads, ours,
                        dnnl_pool, rows, panels, dnnl, double(bytes) / (best * 1e6), cores);
        }
    }
    return 0;
}


// ---- Shared cores ----------------------------------------------------------

std::vector<int> parse_list(const std::string& text) {
    // Turns "0,2,4" into three numbers and skips empty items. Text that does not start with a
    // number makes stoi throw.
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(std::stoi(item));
    return out;
}

// Busy and total jiffies per processor, from /proc/stat.
std::map<int, std::pair<double, double>> cpu_jiffies() {
    std::map<int, std::pair<double, double>> out;
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        // Keeps lines such as "cpu0" and passes over the machine's total, where a space follows
        // "cpu".
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        std::stringstream f(line.substr(3));
        int cpu;
        double user, nice, sys, idle, iowait, irq, softirq, steal;
        // The guest times that follow in the line are left unread, because the kernel already
        // counts them in user and nice.
        f >> cpu >> user >> nice >> sys >> idle >> iowait >> irq >> softirq >> steal;
        const double busy = user + nice + sys + irq + softirq + steal;
        out[cpu] = {busy, busy + idle + iowait};
    }
    return out;
}

// Share of each processor busy over `ms` milliseconds.
std::map<int, double> cpu_load(int ms) {
    // The kernel's counters run since boot, so a load figure needs two readings and their
    // difference.
    const auto a = cpu_jiffies();
    usleep(useconds_t(ms) * 1000);
    const auto b = cpu_jiffies();
    std::map<int, double> out;
    for (const auto& [cpu, v] : b) {
        const auto it = a.find(cpu);
        // A processor that came online between the two readings has no earlier value and is left
        // out.
        if (it == a.end()) continue;
        const double total = v.second - it->second.second;
        out[cpu] = total > 0 ? (v.first - it->second.first) / total : 0.0;
    }
    return out;
}

// The first field is the average over the last minute. It stays text because it is only printed.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

cpu_set_t cpu_set_of(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return set;
}

// A process that spins on one core until killed.
pid_t start_busy_loop(int core) {
    const pid_t pid = fork();
    if (pid == 0) {
        const cpu_set_t set = cpu_set_of({core});
        sched_setaffinity(0, sizeof set, &set);
        // The empty assembly statement counts as a side effect, so the compiler has to keep the
        // endless loop. The child never leaves it; the caller has to kill the process and wait for
        // it.
        for (;;) __asm__ volatile("" ::: "memory");
    }
    return pid;
}

// Times in seconds as read from a child's output. The ok flag becomes true only when both the
// table row and the processor time were found.
struct Measurement {
    double encoder = 0, decoding = 0, block = 0, cpu = 0;
    bool ok = false;
};

// One --run of this program pinned to `cores`, its row and processor time read back.
Measurement measure_pinned(const std::vector<int>& cores, const std::vector<std::string>& args) {
    Measurement m;
    int fds[2];
    if (pipe(fds) != 0) return m;
    const pid_t pid = fork();
    if (pid == 0) {
        const cpu_set_t set = cpu_set_of(cores);
        // Set before execv, because the affinity survives it and is inherited by the threads that
        // the new program starts.
        sched_setaffinity(0, sizeof set, &set);
        // Puts the pipe in place of standard output. Descriptor 1 then keeps the pipe open, so
        // both original ends can be closed.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the output buffers copied
        // from the parent, which would otherwise be written twice, and the code 127 marks the
        // measurement as failed.
        _exit(127);
    }
    // The parent has to drop its own write end, otherwise the loop below would never see the end
    // of the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads up to the end of the output before waiting for the child, since a child facing a full
    // pipe would block and never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return m;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::stringstream f(line);
        std::string first;
        f >> first;
        if (first == "cpu") {
            f >> m.cpu;
        } else {
            std::string compute;
            int threads;
            double load, features, alignment;
            // The model name is already in `first`, so reading goes on with the second column. A
            // line whose columns do not fit these types leaves ok as it was, and the peak memory
            // at the end stays unread.
            if (f >> compute >> threads >> load >> features >> m.encoder >> m.decoding >> alignment >> m.block)
                m.ok = true;
        }
    }
    m.ok = m.ok && m.cpu > 0;
    return m;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: 1, 2, 3, 4 give 2.5. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Chooses the cores, runs the rounds through measure_pinned with busy loops beside it, and prints
// medians against the quiet runs. Returns 2 without a model directory and 1 as soon as one
// measurement fails.
int run_shared(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    const std::string dir = args[0];
    std::string size = "small", compute = "int8";
    int threads = 4, tokens = 100, runs = 5;
    std::vector<int> busy = {0, 2, 4}, cores;
    bool reference = false;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (args[i] == "--free-reference") {
            reference = true;
            // This option has no value, so stepping back by one makes the loop's step of two move
            // on by just one argument.
            --i;
            continue;
        }
        if (i + 1 >= args.size()) throw std::invalid_argument("option " + args[i] + " needs a value");
        const std::string& k = args[i];
        const std::string& v = args[i + 1];
        if (k == "--size") size = v;
        else if (k == "--compute") compute = v;
        else if (k == "--threads") threads = std::stoi(v);
        else if (k == "--tokens") tokens = std::stoi(v);
        else if (k == "--runs") runs = std::stoi(v);
        else if (k == "--busy") busy = parse_list(v);
        else if (k == "--cores") cores = parse_list(v);
        else throw std::invalid_argument("unknown option " + k);
    }
    // Sampled for half a second before anything is started, so it shows what other programs are
    // using.
    const auto before = cpu_load(500);
    if (cores.empty()) {
        // The least used processors this program may run on.
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        std::vector<std::pair<double, int>> free;
        for (const auto& [cpu, load] : before)
            if (CPU_ISSET(cpu, &allowed)) free.emplace_back(load, cpu);
        // Pairs sort by load first and by processor number second, so equally idle processors are
        // taken in number order. The chosen ones are put back into number order below, and the
        // busy loops later take them from the front.
        std::sort(free.begin(), free.end());
        for (std::size_t i = 0; i < free.size() && int(cores.size()) < threads; ++i) cores.push_back(free[i].second);
        std::sort(cores.begin(), cores.end());
    }
    double machine = 0;
    for (const auto& [cpu, load] : before) machine += load;
    std::printf("%s %s, %d threads, %d tokens, on cores", size.c_str(), compute.c_str(), threads, tokens);
    for (int c : cores) std::printf(" %d (%.0f%% busy)", c, 100 * before.at(c));
    std::printf("; machine: %zu processors, %.1f busy, load average %s\n", before.size(), machine,
                load_average().c_str());
    std::printf("%4s %5s %8s %8s %9s %10s %8s %7s %6s\n", "run", "busy", "block", "cpu", "encoder", "ms/token",
                "cpu/wall", "others", "load1");
    std::fflush(stdout);

    std::map<int, std::vector<Measurement>> all, free_only;
    const auto child_args = [&](int n) {
        return std::vector<std::string>{"whisper_bench", "--measure", dir, size, compute, std::to_string(n),
                                        std::to_string(tokens)};
    };
    const std::vector<std::string> child = child_args(threads);
    // Each round goes through all the counts, so a slow change in the machine's load affects them
    // alike instead of favouring one.
    for (int r = 0; r < runs; ++r)
        for (int k : busy) {
            if (reference && k > 0 && k < int(cores.size())) {
                // Busy loops take the cores from the front, so the free ones are the rest: with
                // cores 4, 5, 6, 7 and K = 2, this run gets two threads on 6 and 7. K = 0 is
                // already a quiet run, and K equal to the number of cores leaves nothing to
                // measure.
                const std::vector<int> rest(cores.begin() + k, cores.end());
                const Measurement m = measure_pinned(rest, child_args(int(rest.size())));
                if (!m.ok) {
                    std::fprintf(stderr, "run %d on the %zu free cores failed\n", r + 1, rest.size());
                    return 1;
                }
                free_only[k].push_back(m);
                std::printf("%4d %5s %8.3f %8.3f %9.3f %10.2f %8.2f %7s %6s\n", r + 1, ("f" + std::to_string(k)).c_str(),
                            m.block, m.cpu, m.encoder, 1000 * m.decoding / tokens, m.cpu / m.block, "",
                            load_average().c_str());
                std::fflush(stdout);
            }
            std::vector<pid_t> loops;
            for (int i = 0; i < k && i < int(cores.size()); ++i) loops.push_back(start_busy_loop(cores[std::size_t(i)]));
            // What the rest of the machine does meanwhile (our cores left out).
            const auto j0 = cpu_jiffies();
            const Measurement m = measure_pinned(cores, child);
            const auto j1 = cpu_jiffies();
            // The loops end only by a signal, and waiting for them afterwards leaves no dead
            // processes behind. Both happen before the result is checked, so a failed run does not
            // leave them spinning.
            for (pid_t p : loops) kill(p, SIGKILL);
            for (pid_t p : loops) waitpid(p, nullptr, 0);
            double others = 0;
            for (const auto& [cpu, v] : j1)
                if (std::find(cores.begin(), cores.end(), cpu) == cores.end() && j0.count(cpu)) {
                    const double total = v.second - j0.at(cpu).second;
                    // Adds up the busy share of each outside processor, so two that are half busy
                    // count as 1.0.
                    if (total > 0) others += (v.first - j0.at(cpu).first) / total;
                }
            if (!m.ok) {
                std::fprintf(stderr, "run %d with %d busy loops failed\n", r + 1, k);
                return 1;
            }
            all[k].push_back(m);
            std::printf("%4d %5d %8.3f %8.3f %9.3f %10.2f %8.2f %7.1f %6s\n", r + 1, k, m.block, m.cpu, m.encoder,
                        1000 * m.decoding / tokens, m.cpu / m.block, others, load_average().c_str());
            std::fflush(stdout);
        }

    std::printf("\nmedians over %d runs (x = ratio to the quiet median); others = busy processors outside ours\n",
                runs);
    std::printf("%5s %8s %7s %8s %7s %10s %12s %10s\n", "busy", "block", "x", "cpu", "x", "best_block",
                "best_encoder", "ms/token");
    const auto column = [](const std::vector<Measurement>& ms, double Measurement::*f) {
        std::vector<double> v;
        for (const auto& m : ms) v.push_back(m.*f);
        return v;
    };
    // Looked up with count, because indexing the map would create an empty entry. Without K = 0 in
    // the list there is no quiet median, and the ratio columns print 0.00.
    const bool quiet = all.count(0) != 0;
    const double qb = quiet ? median(column(all[0], &Measurement::block)) : 0;
    const double qc = quiet ? median(column(all[0], &Measurement::cpu)) : 0;
    for (int k : busy) {
        if (all[k].empty()) continue;
        const auto& ms = all[k];
        const double b = median(column(ms, &Measurement::block)), c = median(column(ms, &Measurement::cpu));
        const auto blocks = column(ms, &Measurement::block), encs = column(ms, &Measurement::encoder);
        // The time per token is the whole decoding time, prompt included, over the number of
        // tokens: 2.5 s for 100 tokens is 25 ms.
        std::printf("%5d %8.3f %7.2f %8.3f %7.2f %10.3f %12.3f %10.2f\n", k, b, qb > 0 ? b / qb : 0.0, c,
                    qc > 0 ? c / qc : 0.0, *std::min_element(blocks.begin(), blocks.end()),
                    *std::min_element(encs.begin(), encs.end()),
                    1000 * median(column(ms, &Measurement::decoding)) / tokens);
    }
    if (!free_only.empty()) {
        std::printf("\nfree cores alone (fK: THREADS - K threads on the cores K busy loops leave free, no busy loop)\n");
        std::printf("%5s %8s %7s %14s\n", "busy", "block", "x", "busy/free");
        for (const auto& [k, ms] : free_only) {
            const double f = median(column(ms, &Measurement::block));
            // The last column divides the block time under load by that of the free cores alone.
            // 3.0 s against 3.3 s gives 0.91, so the shared cores still contributed work.
            const double b = all[k].empty() ? 0 : median(column(all[k], &Measurement::block));
            std::printf("%5s %8.3f %7.2f %14.2f\n", ("f" + std::to_string(k)).c_str(), f, qb > 0 ? f / qb : 0.0,
                        f > 0 ? b / f : 0.0);
        }
    }
    return 0;
}


// ---- Roofline ----------------------------------------------------------------

// Arithmetic peaks of one thread: twelve independent chains of fused
// multiply-adds (float, 8 and 16 lanes) and of u8 x s8 dot products (VNNI),
// kept in registers; GFLOP/s or GOP/s.
#define ROZODID_TWELVE(OP) OP(0) OP(1) OP(2) OP(3) OP(4) OP(5) OP(6) OP(7) OP(8) OP(9) OP(10) OP(11)

// A fused multiply-add takes several cycles, and a core can start more than one per cycle. With a
// latency of 4 and two units, at least 8 independent chains are needed to keep it full. Twelve
// chains and the two constants fit into the 16 AVX2 registers.
__attribute__((target("avx2,fma"))) double fma256_gflops() {
#define DECL(i) __m256 a##i = _mm256_set1_ps(float(i));
#define STEP(i) a##i = _mm256_fmadd_ps(a##i, x, y);
#define SUM(i) sum = _mm256_add_ps(sum, a##i);
    ROZODID_TWELVE(DECL)
    const __m256 x = _mm256_set1_ps(1.0000001f), y = _mm256_set1_ps(0.9999999f);
    const long n = 20'000'000;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        ROZODID_TWELVE(STEP)
    }
    const double s = seconds_since(t0);
    // Adding up the chains and testing the result makes their values count, so the compiler cannot
    // drop the loop being timed.
    __m256 sum = _mm256_setzero_ps();
    ROZODID_TWELVE(SUM)
    if (_mm256_cvtss_f32(sum) == 42.0f) std::printf(" ");
#undef DECL
#undef STEP
#undef SUM
    // Twelve chains of 8 lanes, with a multiply and an add each, make 192 operations per pass. 20
    // million passes are 3.84 billion, so 0.04 s would mean 96 GFLOP/s.
    return 12.0 * 8 * 2 * double(n) / s / 1e9;
}

__attribute__((target("avx512f"))) double fma512_gflops() {
#define DECL(i) __m512 a##i = _mm512_set1_ps(float(i));
#define STEP(i) a##i = _mm512_fmadd_ps(a##i, x, y);
#define SUM(i) sum = _mm512_add_ps(sum, a##i);
    ROZODID_TWELVE(DECL)
    const __m512 x = _mm512_set1_ps(1.0000001f), y = _mm512_set1_ps(0.9999999f);
    // Half the passes of the AVX2 version at twice the lanes, so both loops do the same amount of
    // arithmetic.
    const long n = 10'000'000;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        ROZODID_TWELVE(STEP)
    }
    const double s = seconds_since(t0);
    __m512 sum = _mm512_setzero_ps();
    ROZODID_TWELVE(SUM)
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, sum);
    if (lanes[0] == 42.0f) std::printf(" ");
#undef DECL
#undef STEP
#undef SUM
    return 12.0 * 16 * 2 * double(n) / s / 1e9;
}

__attribute__((target("avx512f,avx512bw,avx512vnni"))) double vnni512_gops() {
#define DECL(i) __m512i a##i = _mm512_set1_epi32(i);
#define STEP(i) a##i = _mm512_dpbusd_epi32(a##i, x, y);
#define SUM(i) sum = _mm512_add_epi32(sum, a##i);
    ROZODID_TWELVE(DECL)
    const __m512i x = _mm512_set1_epi8(3), y = _mm512_set1_epi8(-2);
    // Each 32-bit lane gains 4 x 3 x -2 = -24 per pass, so a chain ends near -240 million, inside
    // the range of a 32-bit integer.
    const long n = 10'000'000;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        ROZODID_TWELVE(STEP)
    }
    const double s = seconds_since(t0);
    __m512i sum = _mm512_setzero_si512();
    ROZODID_TWELVE(SUM)
    alignas(64) int lanes[16];
    _mm512_store_si512(lanes, sum);
    if (lanes[0] == 42) std::printf(" ");
#undef DECL
#undef STEP
#undef SUM
    // One instruction multiplies 64 byte pairs and adds the products, counted as 128 operations.
    // Twelve chains make 1536 per pass.
    return 12.0 * 64 * 2 * double(n) / s / 1e9;
}
#undef ROZODID_TWELVE

// Runs f on `threads` threads at once; the sum of what each returns.
template <class F>
double on_threads(int threads, F f) {
    // Each thread writes its own slot, so no lock is needed, and the slots are read only after all
    // threads have been joined. The index is captured by value because the loop goes on changing
    // it.
    std::vector<double> got(static_cast<std::size_t>(threads));
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i) ts.emplace_back([&, i] { got[std::size_t(i)] = f(i); });
    for (auto& t : ts) t.join();
    double sum = 0;
    for (double g : got) sum += g;
    return sum;
}

// Memory read bandwidth of `threads` threads, each summing its own 256 MB, in GB/s.
double read_bandwidth(int threads) {
    // 256 MB are 67108864 floats, a multiple of 16, so the inner loop of 16 stays inside the
    // buffer.
    const std::size_t n = (256u << 20) / sizeof(float);
    std::vector<std::vector<float>> bufs(std::size_t(threads), std::vector<float>(n, 1.0f));
    std::vector<double> secs(static_cast<std::size_t>(threads));
    on_threads(threads, [&](int i) {
        const float* p = bufs[std::size_t(i)].data();
        double best = 1e9;
        for (int rep = 0; rep < 3; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            // Sixteen separate sums do not depend on each other, which lets the compiler use
            // vector additions.
            float lanes[16] = {};
            for (std::size_t j = 0; j < n; j += 16)
                for (int l = 0; l < 16; ++l) lanes[l] += p[j + std::size_t(l)];
            best = std::min(best, seconds_since(t0));
            if (lanes[3] == 42.0f) std::printf(" ");
        }
        secs[std::size_t(i)] = best;
        return 0.0;
    });
    // All the bytes over the slowest thread's best time, so the figure is not raised by a thread
    // that finished early.
    return double(threads) * double(n * sizeof(float)) / *std::max_element(secs.begin(), secs.end()) / 1e9;
}

int run_roofline(const std::string& dir, const std::string& compute, int threads, int runs) {
    use_single_thread_blas();
    std::printf("machine peaks on %d threads (measured): ", threads);
    std::fflush(stdout);
    // Best of three: other programs on the machine only ever lower a peak.
    double f256 = 0, f512 = 0, i8 = 0;
    for (int rep = 0; rep < 3; ++rep) {
        // The peaks are taken with all threads running at once, as the encoder runs, so any drop
        // in clock speed under full load is already in them.
        f256 = std::max(f256, on_threads(threads, [](int) { return fma256_gflops(); }));
        f512 = std::max(f512, on_threads(threads, [](int) { return fma512_gflops(); }));
        i8 = std::max(i8, on_threads(threads, [](int) { return vnni512_gops(); }));
    }
    const double bw = read_bandwidth(threads);
    const double fpeak = std::max(f256, f512);
    std::printf("float FMA %.0f GFLOP/s (AVX2 %.0f, AVX-512 %.0f), int8 VNNI %.0f GOP/s, memory read %.1f GB/s\n",
                fpeak, f256, f512, i8, bw);

    ModelOptions o;
    o.compute_type = compute;
    o.cpu_threads = threads;
    const auto model = load_model(dir, o);
    const WhisperNetwork& net = *model->network;
    const NetworkDims& dm = net.dims();
    const auto audio = speech_like(20 * 16000);
    const MelSpectrogram mel = log_mel_spectrogram(audio.data(), audio.size(), model->n_mels());
    const auto window = mel_window(mel, 0);
    net.encode(window.data());  // warm up: pages, caches, worker threads

    EncoderProfile best;
    double best_total = 1e9, best_wall = 0;
    for (int r = 0; r < runs; ++r) {
        EncoderProfile p;
        const auto t0 = std::chrono::steady_clock::now();
        net.encode(window.data(), &p);
        const double wall = seconds_since(t0);
        const double total = p.convolutions + p.norms + p.qkv + p.attn_out + p.fc1 + p.fc2 + p.attention + p.residual;
        // The pass with the smallest sum of stages wins, and its wall time is kept with it, so the
        // table and the heading describe the same pass.
        if (total < best_total) best_total = total, best = p, best_wall = wall;
    }
    // Held as doubles, since the products below are far beyond the range of an int. There are
    // twice as many spectrogram frames as encoder positions.
    const double A = dm.audio_ctx, T = 2.0 * dm.audio_ctx, d = dm.d_model, L = dm.encoder_layers, M = dm.n_mels;
    const bool q = compute == "int8";
    const double gemm_peak = q ? i8 : fpeak;
    // Work counts a multiply and an add per weight use. For the small shape qkv is 12 x 2 x 1500 x
    // 768 x 2304, about 63.7 GOP. Attention has the factor 4 for its two products, the scores and
    // the weighted values. Rows without a peak count bytes, at 4 per float.
    struct Row {
        const char* name;
        double seconds, work;  // work: GFLOP (or GB for the passes over memory)
        double peak;           // 0: a pass over memory
    } rows[] = {
        {"convolutions", best.convolutions, (2 * T * d * 3 * M + 2 * A * d * 3 * d) / 1e9, fpeak},
        {"qkv", best.qkv, L * 2 * A * d * 3 * d / 1e9, gemm_peak},
        {"attention", best.attention, L * 4 * A * A * d / 1e9, fpeak},
        {"attn_out", best.attn_out, L * 2 * A * d * d / 1e9, gemm_peak},
        {"fc1+gelu", best.fc1, L * 2 * A * d * 4 * d / 1e9, gemm_peak},
        {"fc2", best.fc2, L * 2 * A * 4 * d * d / 1e9, gemm_peak},
        // With packed int8 weights only the last norm is a pass of its own (the others are in qkv and fc1).
        {"layer norms", best.norms, (q && has_panel_kernel() ? 1 : 2 * L + 1) * 2 * A * d * 4 / 1e9, 0},
        {"position add", best.residual, 3 * A * d * 4 / 1e9, 0},  // the residual adds are in attn_out and fc2
    };
    std::printf("\nencoder, %s, best of %d passes: %.3f s (stages add up to %.3f s)\n", compute.c_str(), runs,
                best_wall, best_total);
    std::printf("%-13s %8s %6s %9s %10s %8s\n", "stage", "seconds", "share", "GFLOP|GB", "GFLOP/s", "of peak");
    double flops = 0;
    for (const Row& r : rows) {
        // A stage that recorded no time shows a rate of 0 instead of dividing by zero.
        const double rate = r.seconds > 0 ? r.work / r.seconds : 0;
        if (r.peak > 0) {
            flops += r.work;
            std::printf("%-13s %8.3f %5.1f%% %9.1f %10.1f %7.1f%%\n", r.name, r.seconds, 100 * r.seconds / best_total,
                        r.work, rate, 100 * rate / r.peak);
        } else {
            std::printf("%-13s %8.3f %5.1f%% %8.2fGB %8.1fGB/s %7s\n", r.name, r.seconds, 100 * r.seconds / best_total,
                        r.work, rate, "");
        }
    }
    // The work is that of the arithmetic stages alone, but the time covers the memory passes as
    // well, so this is the rate of the encoder as a whole.
    std::printf("%-13s %8.3f %6s %9.1f %10.1f\n", "all", best_total, "", flops, flops / best_total);
    // begin_window: the same encoder pass plus the cross-attention keys and values of every decoder layer.
    double best_window = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto state = net.begin_window(window.data());
        best_window = std::min(best_window, seconds_since(t0));
    }
    // Two projections, keys and values, for each decoder layer. For the small shape 12 x 2 x 1500
    // x 768 x 1536 gives about 42.5 GOP.
    const double kv_work = double(dm.decoder_layers) * 2 * A * d * 2 * d / 1e9;
    std::printf("begin_window best of %d: %.3f s; over the encoder pass: %.3f s for %.1f GOP of cross K/V\n", runs,
                best_window, best_window - best_wall, kv_work);
    return 0;
}

}  // namespace

// The modes with a fixed argument count come first and return at once; several of them are what
// the table run below starts as child processes. Other arguments are read as options of the table
// run.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--write") {
        wt::write_test_model(args[1], shape(args[2]));
        return 0;
    }
    if (args.size() == 1 && args[0] == "--gemm") return compare_gemm();
    if (args.size() == 6 && args[0] == "--run")
        return run_config(args[1], args[2], args[3], std::stoi(args[4]), std::stoi(args[5]));
    if (args.size() == 6 && args[0] == "--measure")
        return run_config(args[1], args[2], args[3], std::stoi(args[4]), std::stoi(args[5]), true);
    if (args.size() >= 2 && args[0] == "--shared") return run_shared({args.begin() + 1, args.end()});
    if (args.size() == 5 && args[0] == "--roofline")
        return run_roofline(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
    if (args.size() == 7 && args[0] == "--run-samples")
        return run_samples(args[1], args[2], args[3], std::stoi(args[4]), std::stoi(args[5]), std::stoi(args[6]));

    const auto flag = std::find(args.begin(), args.end(), "--samples-only");
    const bool samples_only = flag != args.end();
    // Removed before the options are read in pairs, since a lone flag would shift each name and
    // value after it.
    if (samples_only) args.erase(flag);
    std::vector<std::string> sizes = {"tiny", "base", "small"};
    std::string models = (std::filesystem::temp_directory_path() / "rozodid-bench-models").string();
    int tokens = 80;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sizes") {
            sizes.clear();
            std::string s = args[i + 1];
            // Cuts the list at its commas. The piece after the last comma, or the whole text when
            // there is none, is added after the loop.
            for (std::size_t p; (p = s.find(',')) != std::string::npos; s = s.substr(p + 1)) sizes.push_back(s.substr(0, p));
            sizes.push_back(s);
        } else if (args[i] == "--models") {
            models = args[i + 1];
        } else if (args[i] == "--tokens") {
            tokens = std::stoi(args[i + 1]);
        }
    }

    use_single_thread_blas();
    std::printf("OpenBLAS core: %s; int8 kernel: %s; OPENBLAS_CORETYPE=%s\n", blas_core_name(), int8_kernel_name(),
                std::getenv("OPENBLAS_CORETYPE") ? std::getenv("OPENBLAS_CORETYPE") : "(unset)");
    std::printf("20 s block; decoding = prompt + %d greedy steps; times in seconds, peak memory in MB\n", tokens);
    std::printf("%-6s %-8s %7s %8s %9s %8s %9s %9s %8s %8s\n", "model", "compute", "threads", "load", "features",
                "encoder", "decoding", "alignment", "block", "peak_MB");
    // The children write to the same standard output, so the heading has to leave this process's
    // buffer before they start. Otherwise it could land after their rows in a file.
    std::fflush(stdout);
    // Writes a model only if its mark is missing. The mark is created after the writer has
    // succeeded, so an interrupted write is done again next time.
    const auto written = [&](const std::string& size) {
        const std::string dir = models + "/" + size;
        if (!std::filesystem::exists(dir + "/done")) {
            if (run_child({argv[0], "--write", dir, size}) != 0) {
                std::fprintf(stderr, "cannot write the %s model into %s\n", size.c_str(), dir.c_str());
                return false;
            }
            std::FILE* f = std::fopen((dir + "/done").c_str(), "w");
            if (f) std::fclose(f);
        }
        return true;
    };
    // With --samples-only the list is empty and the whole table is skipped.
    for (const auto& size : samples_only ? std::vector<std::string>{} : sizes) {
        const std::string dir = models + "/" + size;
        if (!written(size)) return 1;
        // Each size runs as four processes, two compute types by two thread counts. A failed one
        // is reported and the rest still run.
        for (const char* compute : {"float32", "int8"})
            for (int threads : {2, 4})
                if (run_child({argv[0], "--run", dir, size, compute, std::to_string(threads), std::to_string(tokens)}) != 0)
                    std::fprintf(stderr, "%s %s %d threads failed\n", size.c_str(), compute, threads);
    }

    // The samples of one fallback temperature, on the small model.
    if (!written("small")) return 1;
    std::printf("\none fallback temperature: samples x forced tokens after the prompt, one by one vs batched "
                "(feed_each); seconds\n");
    std::printf("%-6s %-8s %7s %7s %6s %11s %9s %8s %10s\n", "model", "compute", "threads", "samples", "tokens",
                "one_by_one", "batched", "speedup", "max_diff");
    std::fflush(stdout);
    // The arguments after the compute type are 4 threads, 5 samples and 80 forced tokens. They are
    // fixed here, so --tokens does not change this part.
    for (const char* compute : {"int8", "float32"})
        if (run_child({argv[0], "--run-samples", models + "/small", "small", compute, "4", "5", "80"}) != 0)
            std::fprintf(stderr, "small %s samples failed\n", compute);
    return 0;
}
