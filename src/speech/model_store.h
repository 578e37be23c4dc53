// The speech model store: Whisper models under ~/.rozodid/whisper/<size>/,
// fetched file by file from the model hub with resumable downloads, and
// loaded into the engine once per process.
//
// A folder is ready only when its ".ready" mark exists; the mark is written
// after the last file. A download in progress lives in "<file>.part", which
// the next attempt resumes with a Range request.
//
// Threads: everything here runs on the calling speech worker's thread, except
// _whisper_model_ready, which the GUI thread may call. _whisper_lock makes
// downloading and loading one at a time across the process.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/speech_constants.h"
#include "speech/whisper/engine.h"

namespace rozodid {

// The stop query reported a stop while a model was being prepared.
class WhisperCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "음성 모델 준비가 중단되었습니다"; }
};

using WhisperStatusFn = std::function<void(const std::string&)>;
using WhisperStopFn = std::function<bool()>;

// Root of the store: ~/.rozodid/whisper (HOME read at each call).
std::string WHISPER_DIR();
std::string _whisper_model_dir(const std::string& name);
bool _whisper_model_ready(const std::string& name);
// "Systran/faster-whisper-{name}"
std::string _whisper_repo(const std::string& name);
// The hub's base address: ROZODID_HUB_URL when set, else the public hub.
std::string _whisper_hub_url();
// Approximate download size of a known size name.
std::optional<int> whisper_size_mb(const std::string& name);

// File names of a repository listing ("siblings" -> "rfilename"), in order.
// Throws std::runtime_error for anything else than that shape.
std::vector<std::string> _parse_whisper_listing(const std::string& json);
// A listed name may become a file in the model folder: not empty, not
// absolute, no separator, not "." or "..".
bool _whisper_safe_file_name(const std::string& name);

// Fetches `url` to `path` through "<path>.part", resuming from its size.
// Throws WhisperCancelled on stop (the partial file stays), the opener's
// errors, or "다운로드가 끊겼습니다 ({have}/{total} 바이트)".
void _download_file(const std::string& url, const std::string& path, const WhisperStatusFn& status_cb,
                    const std::string& label, const WhisperStopFn& stop);
// Every listed file of a model (skipping dot files, readme.md and files on
// disk), then the ready mark.
void _download_whisper(const std::string& name, const WhisperStatusFn& status_cb, const WhisperStopFn& stop);

// Opens the model in `target`: from the folder path when it is ASCII, else
// from its files read into memory (the engine may not open such a path).
std::shared_ptr<whisper::Model> _open_whisper(const std::string& name, const std::string& target,
                                              const whisper::ModelOptions& options);
bool _whisper_path_is_ascii(const std::string& path);
// Every regular file directly in `folder` except the ready mark.
whisper::FileMap _whisper_read_folder(const std::string& folder);

// CPU threads for `cores` processor cores (0 or less: unknown, counted as 4).
int _whisper_cpu_threads(int cores);

struct WhisperLoaded {
    std::shared_ptr<whisper::Model> model;
    std::string device;  // "cuda" or "cpu"
};

// The model for `name`, downloaded and opened as needed; later calls get the
// same object. Throws WhisperCancelled on stop.
WhisperLoaded _load_whisper(const std::string& name, const WhisperStatusFn& status_cb, const WhisperStopFn& stop);

// What the store reads from the world, replaceable by tests. Set them before
// any worker runs.
struct WhisperStoreSeams {
    std::function<double()> clock;  // monotonic seconds
    std::function<int()> cuda_devices;
    std::function<int()> cores;  // 0 when unknown
    // Tries the process lock for at most `seconds`.
    std::function<bool(std::timed_mutex&, double seconds)> try_lock;
    std::function<std::shared_ptr<whisper::Model>(const std::string& name, const std::string& target,
                                                  const whisper::ModelOptions&)>
        open;
};
WhisperStoreSeams& whisper_store_seams();

// The process lock around downloading, loading and the cache.
std::timed_mutex& _whisper_lock();

// State of a model folder on disk, for listings.
struct WhisperDiskState {
    enum Kind { Absent, Partial, Ready } kind = Absent;
    long long bytes = 0;  // bytes in the folder (final and partial files)
};
WhisperDiskState whisper_disk_state(const std::string& name);

}  // namespace rozodid
