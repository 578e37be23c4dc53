// Runs one fuzz harness without libFuzzer, as a quick test: every seed given
// (files, or folders of files), then --runs=N inputs made by simple mutations
// of them. Input k is the same on every run of the program, so a failure
// reproduces; an input that crashes is written to fuzz-crash-<k> first.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::string> g_seeds;
const std::string* g_current = nullptr;
long g_current_run = -1;

bool read_whole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

void add_seeds(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "fuzz driver: no seed at %s\n", path.c_str());
        std::exit(2);
    }
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (!dir) return;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());  // the same order on every machine
        for (const auto& n : names) add_seeds(path + "/" + n);
        return;
    }
    std::string bytes;
    if (read_whole(path, bytes)) g_seeds.push_back(std::move(bytes));
}

// Keeps the input that brought the process down.
void on_fatal(int sig) {
    if (g_current) {
        char name[64];
        std::snprintf(name, sizeof name, "fuzz-crash-%ld", g_current_run);
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = write(fd, g_current->data(), g_current->size());
            close(fd);
        }
        const char msg[] = "fuzz driver: input kept as fuzz-crash-<run>\n";
        [[maybe_unused]] const ssize_t m = write(2, msg, sizeof msg - 1);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

struct Random {
    std::uint64_t s;
    explicit Random(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return n ? std::size_t(next() % n) : 0; }
};

// Bytes that matter to the formats under test.
constexpr char SPECIAL[] = {'\0', '\xFF', '\x7F', '\x80', '[', ']', '{', '}', '<', '>', '"', '\\',
                            ':', ',', '.', '\n', '\r', '-', '9', ' ', '#'};

std::string mutate(Random& r, std::size_t max_len) {
    std::string in = g_seeds[r.below(g_seeds.size())];
    const int steps = 1 + int(r.below(4));
    for (int k = 0; k < steps; ++k) {
        const std::size_t at = r.below(in.size() + 1);
        switch (r.below(8)) {
        case 0:  // flip a bit
            if (!in.empty()) in[at % in.size()] ^= char(1 << r.below(8));
            break;
        case 1:  // a special byte
            if (!in.empty()) in[at % in.size()] = SPECIAL[r.below(sizeof SPECIAL)];
            break;
        case 2:  // insert a few random bytes
            for (std::size_t n = 1 + r.below(8); n; --n) in.insert(in.begin() + std::ptrdiff_t(at), char(r.next()));
            break;
        case 3: {  // delete a range
            const std::size_t len = std::min(in.size() - at, 1 + r.below(64));
            in.erase(at, len);
            break;
        }
        case 4: {  // repeat a short piece many times: nesting, long lines
            if (in.empty()) break;
            const std::size_t from = r.below(in.size());
            const std::string piece = in.substr(from, 1 + r.below(4));
            std::string rep;
            for (std::size_t n = 1 + r.below(2000); n && rep.size() < max_len / 2; --n) rep += piece;
            in.insert(at, rep);
            break;
        }
        case 5: {  // splice in a piece of another seed
            const std::string& other = g_seeds[r.below(g_seeds.size())];
            const std::size_t from = r.below(other.size() + 1);
            in.insert(at, other.substr(from, r.below(256)));
            break;
        }
        case 6:  // cut the end
            in.resize(at);
            break;
        default: {  // overwrite 4 bytes with a boundary number (sizes, counts)
            static const std::uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1500, 1501, 3000};
            const std::uint32_t v = values[r.below(8)];
            if (in.size() >= 4) std::memcpy(&in[std::min(at, in.size() - 4)], &v, 4);
        }
        }
    }
    if (in.size() > max_len) in.resize(max_len);
    return in;
}

void run_one(const std::string& input, long run) {
    g_current = &input;
    g_current_run = run;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    long runs = 2000;
    std::size_t max_len = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) runs = std::atol(a.c_str() + 7);
        else if (a.rfind("--max-len=", 0) == 0) max_len = std::size_t(std::atol(a.c_str() + 10));
        else add_seeds(a);
    }
    if (g_seeds.empty()) g_seeds.emplace_back();
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) signal(sig, on_fatal);
    if (!max_len) {
        for (const auto& s : g_seeds) max_len = std::max(max_len, s.size());
        max_len = std::clamp<std::size_t>(2 * max_len, 4096, std::size_t(4) << 20);
    }
    for (std::size_t i = 0; i < g_seeds.size(); ++i) {
        const std::string seed = g_seeds[i];
        run_one(seed, -1 - long(i));
    }
    for (long k = 0; k < runs; ++k) {
        Random r(std::uint64_t(k) + 1);
        run_one(mutate(r, max_len), k);
    }
    std::printf("%zu seeds and %ld mutated inputs ran\n", g_seeds.size(), runs);
    return 0;
}
