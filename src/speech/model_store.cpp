/*
 * Fetches speech models from a hub, opens them for the engine and keeps each opened one in memory.
 * _load_whisper drives this under a single lock: it looks in the map of loaded models, downloads
 * the model if its ready mark is missing, then opens it on the GPU or else the CPU. Downloads grow
 * as ".part" files that are renamed when complete, and the mark is written last, so an interrupted
 * download can go on later. The stop callback is polled on the way and ends the work with
 * WhisperCancelled. Clock, lock wait, device counts and opener are reached through replaceable
 * seams.
 */
#include "speech/model_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/http_client.h"
#include "base/json_limits.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text_util.h"

namespace fs = std::filesystem;

namespace rozodid {

namespace {

constexpr double HUB_TIMEOUT_SEC = 30;
constexpr std::size_t READ_BYTES = 1048576;
constexpr double LOCK_POLL_SEC = 0.3;

// Strings holding paths are UTF-8 in this code. Going through u8string keeps Windows from reading
// them in the narrow code page.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string u8string(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

WhisperStoreSeams make_default_seams() {
    WhisperStoreSeams s;
    s.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.cuda_devices = [] { return whisper::cuda_device_count(); };
    // hardware_concurrency() may return 0 when the count is unknown; _whisper_cpu_threads allows
    // for that.
    s.cores = [] { return static_cast<int>(std::thread::hardware_concurrency()); };
    // A wall-clock deadline waits in pthread_mutex_timedlock; try_lock_for's
    // steady-clock wait (pthread_mutex_clocklock) is one that GCC 12's
    // ThreadSanitizer does not intercept, so it would miss the lock entirely.
    // A clock step only shortens or stretches one poll.
    s.try_lock = [](std::timed_mutex& m, double seconds) {
        return m.try_lock_until(std::chrono::system_clock::now() +
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(seconds)));
    };
    s.open = _open_whisper;
    return s;
}

// Percent-encoding of one path segment.
std::string url_segment(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes from 0x80 up stay non-negative for isalnum and the table index. A space,
    // 0x20, has the halves 2 and 0 and becomes "%20".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string hub_base() {
    std::string base = _whisper_hub_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Models are code-like input for the engine: only a verified HTTPS hub.
    if (base.rfind("https://", 0) != 0) throw std::runtime_error("모델 허브 주소가 HTTPS가 아닙니다: " + base);
    return base;
}

std::unique_ptr<HttpResponse> hub_open(const std::string& url, const HttpHeaders& headers,
                                       const WhisperStopFn& stop) {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    HttpOptions options;
    options.connect_timeout = HUB_TIMEOUT_SEC;
    options.read_timeout = HUB_TIMEOUT_SEC;
    if (stop) options.cancel = stop;
    auto response = http_open(request, options);
    // hub_base checked the address that was asked for; this checks the one that answered, since a
    // redirect may have led elsewhere.
    if (response->url().rfind("https://", 0) != 0)
        throw std::runtime_error("모델 허브가 HTTPS가 아닌 주소로 보냈습니다: " + response->url());
    return response;
}

// A windowed program may have no standard streams; the engine and libraries
// may still write to them.
void ensure_standard_streams() {
#ifdef _WIN32
    if (_fileno(stdout) < 0) std::freopen("NUL", "w", stdout);
    if (_fileno(stderr) < 0) std::freopen("NUL", "w", stderr);
#else
    for (int fd : {1, 2}) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd < 0) continue;
        // open() takes the lowest free descriptor, which may be `fd` itself. Then it is already in
        // place, and closing it would undo the work.
        if (null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
#endif
}

// Read and changed only while _whisper_lock is held.
std::map<std::string, WhisperLoaded>& loaded_models() {
    static std::map<std::string, WhisperLoaded> loaded;
    return loaded;
}

}  // namespace

// One shared, mutable set: replacing a member changes what later loads and downloads use.
WhisperStoreSeams& whisper_store_seams() {
    static WhisperStoreSeams seams = make_default_seams();
    return seams;
}

// A timed mutex, so that a waiting loader can look at its stop callback between attempts.
std::timed_mutex& _whisper_lock() {
    static std::timed_mutex lock;
    return lock;
}

std::string WHISPER_DIR() { return u8string(u8path(settings_dir()) / "whisper"); }

std::string _whisper_model_dir(const std::string& name) { return u8string(u8path(WHISPER_DIR()) / u8path(name)); }

// _download_whisper writes the mark after the last file, so files without a mark mean an
// unfinished model. With an error code, a failed lookup counts as not ready instead of throwing.
bool _whisper_model_ready(const std::string& name) {
    std::error_code ec;
    return fs::exists(u8path(_whisper_model_dir(name)) / std::string(WHISPER_READY_MARK), ec);
}

std::string _whisper_repo(const std::string& name) { return "Systran/faster-whisper-" + name; }

std::string _whisper_hub_url() {
    const char* env = std::getenv("ROZODID_HUB_URL");
    // A variable that is set but empty counts as unset.
    return env && *env ? env : "https://huggingface.co";
}

std::optional<int> whisper_size_mb(const std::string& name) {
    for (const auto& [size, mb] : WHISPER_SIZES_MB)
        if (size == name) return mb;
    return std::nullopt;
}

// Takes {"siblings": [{"rfilename": "model.bin"}]} and returns the names in order. A malformed
// entry fails the whole listing, because skipping it would leave the model short of a file.
std::vector<std::string> _parse_whisper_listing(const std::string& json) {
    if (!json_depth_within(json)) throw std::runtime_error("음성 모델 목록이 너무 깊게 중첩되어 있습니다");
    const nlohmann::json doc = nlohmann::json::parse(json);
    // `doc` is const, and operator[] on a const value is undefined for a missing key, so
    // contains() has to come first.
    if (!doc.is_object() || !doc.contains("siblings") || !doc["siblings"].is_array())
        throw std::runtime_error("음성 모델 목록에 siblings 배열이 없습니다");
    std::vector<std::string> names;
    for (const auto& sibling : doc["siblings"]) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string())
            throw std::runtime_error("음성 모델 목록의 항목에 rfilename이 없습니다");
        names.push_back(sibling["rfilename"].get<std::string>());
    }
    return names;
}

// Accepts a single path component only: "model.bin" passes, while "..", "../x" and "a\b" are
// refused, so a listed name cannot lead out of the model's folder.
bool _whisper_safe_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    // has_root_name: "C:name" on Windows.
    return !u8path(name).is_absolute() && !u8path(name).has_root_name();
}

void _download_file(const std::string& url, const std::string& path, const WhisperStatusFn& status_cb,
                    const std::string& label, const WhisperStopFn& stop) {
    const fs::path final_path = u8path(path);
    const fs::path part = u8path(path + ".part");
    std::error_code ec;
    long long have = fs::exists(part, ec) ? static_cast<long long>(fs::file_size(part)) : 0;

    HttpHeaders headers;
    // With 1000 bytes on disk this sends "bytes=1000-", which asks for everything from offset 1000
    // on.
    if (have > 0) headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
    std::unique_ptr<HttpResponse> response;
    try {
        response = hub_open(url, headers, stop);
    } catch (const HttpCancelled&) {
        throw WhisperCancelled();
    } catch (const HttpError& e) {
        if (e.status() != 416) throw;
        // Nothing left to send: the partial file is the whole file.
        fs::rename(part, final_path);
        return;
    }
    // A server that ignores the range sends the whole file with a status other than 206. Starting
    // again from 0 makes the open below truncate; appending would repeat the first part.
    if (have > 0 && response->status() != 206) have = 0;
    long long total = have;
    {
        const std::string length = trim(response->header("Content-Length"));
        // Content-Length covers this response only: 1000 bytes on disk and 4000 to come make a
        // total of 5000. For a fresh download without the header the total stays 0, and the final
        // length check is skipped.
        if (!length.empty()) total += std::stoll(length);
    }

    std::ofstream out(part, std::ios::binary | (have > 0 ? std::ios::app : std::ios::trunc));
    if (!out) throw std::runtime_error(u8string(part) + ": 파일을 쓸 수 없습니다");
    const WhisperStoreSeams& seams = whisper_store_seams();
    std::optional<double> last_status;
    bool broken = false;
    std::string broken_text;
    for (;;) {
        // Stopping leaves the ".part" file in place for the next attempt to continue.
        if (stop && stop()) throw WhisperCancelled();
        std::string block;
        try {
            block = response->read(READ_BYTES);
        } catch (const HttpCancelled&) {
            throw WhisperCancelled();
        } catch (const NetworkError& e) {
            // A body that ends before its length: the count below says so.
            if (total <= 0) throw;
            broken = true;
            broken_text = e.what();
            break;
        }
        if (block.empty()) break;
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // Flushed and checked block by block, so a full disk ends the download here, before the
        // block is counted in `have`.
        out.flush();
        if (!out) throw std::runtime_error(u8string(part) + ": 파일을 쓸 수 없습니다");
        have += static_cast<long long>(block.size());
        const double now = seams.clock();
        // At most one report a second. The first block is always reported, as last_status starts
        // empty.
        if (!last_status || now - *last_status >= 1.0) {
            last_status = now;
            if (status_cb)
                status_cb(label + " 다운로드 중... " + std::to_string(have / 1000000) + " / " +
                          std::to_string(total / 1000000) + " MB");
        }
    }
    // Closed before the rename, which Windows refuses while the file is open.
    out.close();
    response.reset();
    // Throws before the rename, so a short file never gets its final name and its bytes stay
    // available for resuming.
    if (total > 0 && have != total) {
        if (broken) log_info("음성 모델 다운로드 중단: %s", broken_text);
        throw std::runtime_error("다운로드가 끊겼습니다 (" + std::to_string(have) + "/" + std::to_string(total) +
                                 " 바이트)");
    }
    fs::rename(part, final_path);
}

void _download_whisper(const std::string& name, const WhisperStatusFn& status_cb, const WhisperStopFn& stop) {
    const std::string repo = _whisper_repo(name);
    const std::string base = hub_base();
    std::string listing;
    try {
        listing = hub_open(base + "/api/models/" + repo, {}, stop)->read_all();
    } catch (const HttpCancelled&) {
        throw WhisperCancelled();
    }
    const std::vector<std::string> files = _parse_whisper_listing(listing);
    // Listed names become paths: every one is checked before anything is written.
    for (const std::string& f : files)
        if (!_whisper_safe_file_name(f))
            throw std::runtime_error("음성 모델 목록에 쓸 수 없는 파일 이름이 있습니다: \"" + f + "\"");

    const fs::path dir = u8path(_whisper_model_dir(name));
    fs::create_directories(dir);
    for (const std::string& f : files) {
        // f[0] exists because the check above refused empty names.
        if (f[0] == '.' || ascii_lower(f) == "readme.md") continue;
        std::error_code ec;
        // A download gets its final name only once it is complete, so a file found here needs no
        // second fetch.
        if (fs::exists(dir / u8path(f), ec)) continue;
        _download_file(base + "/" + repo + "/resolve/main/" + url_segment(f), u8string(dir / u8path(f)),
                       status_cb, "음성 모델", stop);
    }
    // Comes after all the files: an exception above leaves the folder unmarked, and the next load
    // fetches only what is still missing.
    std::ofstream mark(dir / std::string(WHISPER_READY_MARK), std::ios::binary | std::ios::trunc);
    if (!mark) throw std::runtime_error(u8string(dir / std::string(WHISPER_READY_MARK)) + ": 파일을 쓸 수 없습니다");
}

bool _whisper_path_is_ascii(const std::string& path) {
    for (unsigned char c : path)
        if (c >= 0x80) return false;
    return true;
}

// Reads the regular files directly inside the folder into memory, keyed by name. The ready mark is
// left out because it belongs to this store, not to the model.
whisper::FileMap _whisper_read_folder(const std::string& folder) {
    whisper::FileMap files;
    for (const auto& entry : fs::directory_iterator(u8path(folder))) {
        if (!entry.is_regular_file()) continue;
        const std::string file_name = u8string(entry.path().filename());
        if (file_name == WHISPER_READY_MARK) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) throw std::runtime_error(u8string(entry.path()) + ": 파일을 읽을 수 없습니다");
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files.emplace(file_name, std::move(data));
    }
    return files;
}

std::shared_ptr<whisper::Model> _open_whisper(const std::string& name, const std::string& target,
                                              const whisper::ModelOptions& options) {
    // An ASCII path goes to the engine as it is. For any other path the files are read here and
    // passed as bytes, so the engine need not open that path, at the cost of holding them all in
    // memory.
    if (_whisper_path_is_ascii(target)) return whisper::Model::open(target, options);
    return whisper::Model::open(_whisper_read_folder(target), name, options);
}

// Half the cores but at least two: 8 gives 4 and 2 gives 2. An unknown count is taken as 4 cores,
// which also gives 2.
int _whisper_cpu_threads(int cores) {
    if (cores <= 0) cores = 4;
    return std::max(2, cores / 2);
}

// The lock is held through download and opening, so a second caller for the same model waits and
// then finds it in the map instead of loading it twice. Callers for other models wait as well.
WhisperLoaded _load_whisper(const std::string& name, const WhisperStatusFn& status_cb, const WhisperStopFn& stop) {
    ensure_standard_streams();
    const WhisperStoreSeams& seams = whisper_store_seams();
    std::timed_mutex& lock = _whisper_lock();
    // Each failed attempt lasts about 0.3 s, which bounds how long a stop request goes unnoticed
    // while waiting.
    while (!seams.try_lock(lock, LOCK_POLL_SEC))
        if (stop && stop()) throw WhisperCancelled();
    // Adopts the mutex locked by the loop, so every return and exception below releases it.
    std::unique_lock<std::timed_mutex> held(lock, std::adopt_lock);

    auto& loaded = loaded_models();
    if (const auto it = loaded.find(name); it != loaded.end()) return it->second;
    if (!_whisper_model_ready(name)) _download_whisper(name, status_cb, stop);
    if (stop && stop()) throw WhisperCancelled();
    if (status_cb) status_cb("음성 인식 모델 불러오는 중...");

    const std::string target = _whisper_model_dir(name);
    std::shared_ptr<whisper::Model> model;
    std::string device = "cpu";
    if (seams.cuda_devices() >= 1) {
        try {
            whisper::ModelOptions gpu;
            gpu.device = "cuda";
            gpu.compute_type = "float16";
            auto candidate = seams.open(name, target, gpu);
            // A model can open on the GPU and still fail at its first transcription. A trial run
            // on silence brings that out here; `model` is set only after it succeeds, and an
            // exception leads to the CPU branch below.
            whisper::TranscribeOptions warm;
            warm.language = "ja";
            const std::vector<float> silence(WHISPER_RATE, 0.0f);
            candidate->transcribe(silence.data(), silence.size(), warm, [](const whisper::Segment&) {});
            model = std::move(candidate);
            device = "cuda";
        } catch (const std::exception& e) {
            log_info("GPU 음성 인식 사용 불가, CPU로 전환: %s", e.what());
            model.reset();
        }
    }
    if (!model) {
        whisper::ModelOptions cpu;
        cpu.device = "cpu";
        cpu.compute_type = "int8";
        cpu.cpu_threads = _whisper_cpu_threads(seams.cores());
        model = seams.open(name, target, cpu);
    }
    WhisperLoaded entry{std::move(model), device};
    // Reached only after a successful open, so a failed load is tried again on the next call. The
    // map and the caller share the same model.
    loaded.emplace(name, entry);
    return entry;
}

// Adds up the regular files in the folder, ".part" files included. The mark alone makes it Ready;
// without it, any bytes mean Partial, and an absent folder gives the default state. It does not
// take the lock, so it can be called during a download and see a growing size.
WhisperDiskState whisper_disk_state(const std::string& name) {
    WhisperDiskState state;
    const fs::path dir = u8path(_whisper_model_dir(name));
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return state;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) state.bytes += static_cast<long long>(entry.file_size(ec));
    if (_whisper_model_ready(name)) state.kind = WhisperDiskState::Ready;
    else if (state.bytes > 0) state.kind = WhisperDiskState::Partial;
    return state;
}

}  // namespace rozodid
