// The speech model store against a loopback model hub over HTTPS (a CA made
// for the test), with the real engine opening a small model in the real format.
#include "speech/model_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "base/http_client.h"
#include "base/log.h"
#include "speech/speech_sources.h"
#include "speech/speech_subtitler.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "whisper/model_writer.h"

namespace fs = std::filesystem;

namespace rozodid {
namespace {

using test::HttpsServer;

constexpr long long MiB = 1048576;

// Fills n bytes from a 32-bit generator that relies on unsigned wrap-around. The same n and seed
// give the same bytes on each run, so a test can compare a downloaded file byte for byte. The top
// eight bits are taken because the low bits of such a generator repeat after short periods.
std::string bytes_of(long long n, unsigned seed) {
    std::string s(static_cast<std::size_t>(n), '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// failed comparison with the expected bytes and not as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file that already exists. The temporary stream closes at the end of its statement, so
// the data is in the file before the caller goes on.
void put(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// How the hub answers file requests.
enum class Mode { Normal, IgnoreRange, Always416, Redirect, Short, Chunked, StallAfter3MiB };

// A model hub: listings and files per repository name, with a record of the
// requests it saw.
class Hub {
public:
    // The routes are registered before the server starts. The environment variable then points the
    // store, and child processes started later, at this hub. It belongs to the whole process, so
    // only one Hub should be alive at a time.
    Hub() {
        server_.http().Get(R"(/api/models/Systran/faster-whisper-([^/]+))",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               // The handlers run on the server's threads while the test thread
                               // may change the listings, hence the lock.
                               std::lock_guard<std::mutex> l(mutex_);
                               const auto it = listings_.find(req.matches[1]);
                               if (it == listings_.end()) {
                                   res.status = 404;
                                   return;
                               }
                               res.set_content(it->second, "application/json");
                           });
        server_.http().Get(R"(/Systran/faster-whisper-([^/]+)/resolve/main/([^/]+))",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               serve(req, res, req.matches[1], req.matches[2], false);
                           });
        // Where Mode::Redirect sends a file request. Passing true for from_cdn keeps serve from
        // redirecting again, which would loop without end.
        server_.http().Get(R"(/cdn/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, req.matches[1], req.matches[2], true);
        });
        server_.start();
        setenv("ROZODID_HUB_URL", server_.url().c_str(), 1);
    }
    // Wakes a handler that is still stalling before the members go away; without it the handler
    // could hold on for up to 60 seconds. The variable is removed so that a later test does not
    // call a hub that is gone.
    ~Hub() {
        release();
        unsetenv("ROZODID_HUB_URL");
    }

    // Serves `files` for size `name`, listed in this order after `extra` names.
    void add_model(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                   const std::vector<std::string>& extra = {}) {
        nlohmann::json siblings = nlohmann::json::array();
        // The extra names appear in the listing but get no entry in files_, so a store that failed
        // to skip one would be answered with 404.
        for (const auto& e : extra) siblings.push_back({{"rfilename", e}});
        std::lock_guard<std::mutex> l(mutex_);
        for (const auto& [f, data] : files) {
            siblings.push_back({{"rfilename", f}});
            files_[name + "/" + f] = data;
        }
        listings_[name] = nlohmann::json({{"id", "Systran/faster-whisper-" + name}, {"siblings", siblings}}).dump();
    }
    // Takes the JSON as it stands and adds no files, which lets a test list names that add_model
    // would also have to serve.
    void set_listing(const std::string& name, const std::string& json) {
        std::lock_guard<std::mutex> l(mutex_);
        listings_[name] = json;
    }
    // Also takes back an earlier release, so a stall mode set afterwards blocks again. A request
    // already being answered keeps the mode it started with, because serve copies it once.
    void set_mode(Mode m) {
        std::lock_guard<std::mutex> l(mutex_);
        mode_ = m;
        released_ = false;
    }
    // Lets a stalled answer end.
    void release() {
        {
            // The flag changes under the mutex that the waiting handler uses, so the wake-up
            // cannot fall between its test of the flag and its sleep. The notice goes out after
            // the lock is dropped, so the woken thread can take it at once.
            std::lock_guard<std::mutex> l(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }
    struct Seen {
        std::string path, range;
    };
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> l(mutex_);
        return seen_;
    }
    // Keeps the requests in order and cuts each path down to its file name. Listing and /cdn/
    // requests are left out, so a redirected file counts once, while a file fetched in two
    // attempts appears twice.
    std::vector<std::string> fetched_files() {
        std::vector<std::string> out;
        for (const Seen& s : seen())
            if (s.path.find("/resolve/main/") != std::string::npos) out.push_back(s.path.substr(s.path.rfind('/') + 1));
        return out;
    }
    std::function<void(const std::string& file)> on_file;  // called before a file is answered

private:
    void serve(const httplib::Request& req, httplib::Response& res, const std::string& name,
               const std::string& file, bool from_cdn) {
        std::string data;
        Mode mode;
        {
            std::lock_guard<std::mutex> l(mutex_);
            // Recorded before the lookup, so a request for a file the hub does not have is seen as
            // well. A request without a Range header is stored with an empty range.
            seen_.push_back({req.path, req.get_header_value("Range")});
            const auto it = files_.find(name + "/" + file);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            // Data and mode are copied under the lock, and the rest of the answer works on the
            // copies without holding it.
            data = it->second;
            mode = mode_;
        }
        // Called on the server's thread with the mutex free, so a test's callback can block here
        // to hold up a download, or ask the hub for its records, without a deadlock.
        if (on_file) on_file(file);
        long long from = 0;
        std::smatch m;
        const std::string range = req.get_header_value("Range");
        // Only the open-ended form counts, such as "bytes=1048576-", which gives from = 1048576.
        // With any other value, or none, from stays 0 and the whole file is sent.
        const bool ranged = std::regex_match(range, m, std::regex(R"(bytes=(\d+)-)"));
        if (ranged) from = std::stoll(m[1]);
        // The answers below are made by hand; the library must not cut the body again.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (mode == Mode::Redirect && !from_cdn) {
            res.status = 302;
            res.set_header("Location", "/cdn/" + name + "/" + file);
            return;
        }
        // Only a request with a range gets the 416; one without it falls through and receives the
        // full body.
        if (mode == Mode::Always416 && ranged) {
            res.status = 416;
            return;
        }
        if (ranged && mode != Mode::IgnoreRange) {
            // A start at or past the end leaves nothing to send: for a file of 5242880 bytes, from
            // = 5242880 is refused while 5242879 still yields one byte. The test also keeps size()
            // - 1 below from going wrong on an empty file.
            if (from >= static_cast<long long>(data.size())) {
                res.status = 416;
                return;
            }
            res.status = 206;
            // The last position is inclusive, hence size() - 1. Resuming a 5242880-byte file at
            // 1048576 gives "bytes 1048576-5242879/5242880". The header needs the full size, so it
            // is built before data is cut down to the remainder.
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(data.size() - 1) +
                                                "/" + std::to_string(data.size()));
            data = data.substr(static_cast<std::size_t>(from));
        } else {
            res.status = 200;
        }
        // The library calls the content providers after serve has returned, so the body has to
        // live in shared ownership held by the lambdas and not in a local variable.
        auto body = std::make_shared<std::string>(std::move(data));
        if (mode == Mode::Chunked) {
            // A chunked answer carries no Content-Length, so the client cannot know the total. The
            // lambda keeps its own count in sent, hands out at most 256 KiB per call and ends the
            // body with done() once nothing is left.
            res.set_chunked_content_provider("application/octet-stream",
                                             [body, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                 if (sent < body->size()) {
                                                     const std::size_t n = std::min<std::size_t>(256 * 1024, body->size() - sent);
                                                     sink.write(body->data() + sent, n);
                                                     sent += n;
                                                 } else {
                                                     sink.done();
                                                 }
                                                 return true;
                                             });
            return;
        }
        // The number of body bytes that really go out. The length announced below stays
        // body->size(), so in the Short and StallAfter3MiB modes the client is promised more than
        // it gets.
        const std::size_t limit = mode == Mode::Short          ? 2 * MiB
                                  : mode == Mode::StallAfter3MiB ? 3 * MiB
                                                                 : body->size();
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body, limit, mode](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (offset >= limit) {
                                         if (mode == Mode::StallAfter3MiB) {
                                             std::unique_lock<std::mutex> l(mutex_);
                                             // Waiting gives up the mutex, so release() and the
                                             // other handlers can still take it. The 60-second
                                             // limit ends the stall even if a test never calls
                                             // release().
                                             cv_.wait_for(l, std::chrono::seconds(60), [this] { return released_; });
                                         }
                                         return false;  // the connection closes early
                                     }
                                     // Never steps over the limit, so the cut falls on an exact
                                     // byte: 3 MiB is 48 pieces of 64 KiB, and the client has
                                     // 3145728 bytes when the stall begins.
                                     const std::size_t n = std::min({length, limit - offset, std::size_t{64 * 1024}});
                                     sink.write(body->data() + offset, n);
                                     return true;
                                 });
    }

    HttpsServer server_;
    // Guards the maps, seen_, mode_ and released_, which the test thread and the server's threads
    // share. on_file is outside it, so a test sets the callback before it starts a download.
    std::mutex mutex_;
    std::condition_variable cv_;
    // listings_ is keyed by size name, files_ by size name, a slash and the file name, for example
    // "m-1/model.bin".
    std::map<std::string, std::string> listings_, files_;
    std::vector<Seen> seen_;
    Mode mode_ = Mode::Normal;
    bool released_ = false;
};

// A model that only records what it was asked.
class FakeModel : public whisper::Model {
public:
    bool is_multilingual() const override { return true; }
    int n_mels() const override { return 80; }
    // Returns an empty result without calling either callback. It keeps the sample count and
    // language of the last call, which is how a test sees the warm-up.
    whisper::TranscriptionInfo transcribe(const float*, std::size_t n, const whisper::TranscribeOptions& o,
                                          const whisper::SegmentCallback&,
                                          const whisper::StopCallback&) const override {
        transcribed_samples = n;
        language = o.language;
        return {};
    }
    // Mutable because transcribe is const in the engine's interface.
    mutable std::size_t transcribed_samples = 0;
    mutable std::string language;
};

// Gives each test a temporary home and a fresh copy of the store's replaceable functions. The
// seams are global to the process, so they are saved before the first change and put back in
// TearDown, which also runs after a failed assertion. A test may therefore replace a seam and
// leave it so.
class ModelStore : public ::testing::Test {
protected:
    void SetUp() override {
        test::trust_test_ca();
        saved_ = whisper_store_seams();
        // With time fixed, the number of progress messages does not depend on how fast the
        // loopback transfer runs. Tests about the message rate put in their own clock.
        whisper_store_seams().clock = [] { return 100.0; };
        log_open();
    }
    void TearDown() override {
        whisper_store_seams() = saved_;
        log_close();
    }
    fs::path dir(const std::string& name) { return fs::path(_whisper_model_dir(name)); }
    std::vector<std::string> statuses;
    WhisperStatusFn status = [this](const std::string& s) { statuses.push_back(s); };
    test::TempHome home;
    WhisperStoreSeams saved_;
};

// Each test uses its own size names: loaded models stay for the process.
std::string unique_name(const char* base) {
    // The counter is shared by all bases and never goes back: if the first call gives "m-1", a
    // following call for "clock" gives "clock-2". Asking twice for the same base still gives two
    // names.
    static std::atomic<int> n{0};
    return std::string(base) + "-" + std::to_string(++n);
}

TEST_F(ModelStore, NamesFoldersAndReadyMark) {
    EXPECT_EQ(WHISPER_DIR(), (home.path() + "/.rozodid/whisper").toStdString());
    EXPECT_EQ(_whisper_model_dir("small"), (home.path() + "/.rozodid/whisper/small").toStdString());
    EXPECT_EQ(_whisper_repo("small"), "Systran/faster-whisper-small");
    EXPECT_EQ(whisper_size_mb("large-v3"), 3100);
    EXPECT_FALSE(whisper_size_mb("huge").has_value());
    EXPECT_FALSE(_whisper_model_ready("small"));
    // One byte is enough here: the state depends on which files exist, not on what they hold.
    // Without the mark the folder counts as partial; with an empty mark added below, the same
    // folder is ready.
    put(dir("small") / "model.bin", "x");
    EXPECT_FALSE(_whisper_model_ready("small"));
    EXPECT_EQ(whisper_disk_state("small").kind, WhisperDiskState::Partial);
    put(dir("small") / ".ready", "");
    EXPECT_TRUE(_whisper_model_ready("small"));
    EXPECT_EQ(whisper_disk_state("small").kind, WhisperDiskState::Ready);
    EXPECT_EQ(whisper_disk_state("tiny").kind, WhisperDiskState::Absent);
}

TEST_F(ModelStore, ThreadCountRule) {
    // The pairs follow half the cores, rounded down, but no fewer than two: 16 gives 8 and 5 gives
    // 2, while 3 would give 1 and is raised to 2. A count of 0 gets the same minimum.
    for (auto [cores, threads] : {std::pair{16, 8}, {3, 2}, {0, 2}, {1, 2}, {5, 2}, {12, 6}})
        EXPECT_EQ(_whisper_cpu_threads(cores), threads) << cores;
}

TEST_F(ModelStore, ListingAndFileNames) {
    // Keys other than rfilename are ignored, and the order of the listing is kept because files
    // are fetched in that order.
    EXPECT_EQ(_parse_whisper_listing(R"({"siblings":[{"rfilename":"a.bin"},{"rfilename":"b.json","size":3}]})"),
              (std::vector<std::string>{"a.bin", "b.json"}));
    for (const char* bad : {"not json", "[]", R"({"siblings":{}})", R"({"siblings":[{"name":"x"}]})",
                            R"({"siblings":[{"rfilename":7}]})"})
        EXPECT_ANY_THROW(_parse_whisper_listing(bad)) << bad;
    // The brackets balance, so this is well-formed JSON nested 60000 deep. It has to end in an
    // exception and must not exhaust the stack.
    EXPECT_ANY_THROW(_parse_whisper_listing("{\"siblings\":" + std::string(60000, '[') + std::string(60000, ']') + "}"));
    // Only the whole names "." and ".." are refused, so "..model" passes. Both kinds of slash are
    // refused wherever they stand, which covers absolute paths too.
    for (auto [name, safe] : {std::pair{"model.bin", true}, {"..model", true}, {"", false}, {".", false},
                              {"..", false}, {"../x", false}, {"a/b", false}, {"a\\b", false}, {"/etc/passwd", false}})
        EXPECT_EQ(_whisper_safe_file_name(name), safe) << name;
}

TEST_F(ModelStore, DownloadsListedFilesSkipsTheRestAndMarksLast) {
    Hub hub;
    const std::string name = unique_name("m");
    const std::string model = bytes_of(5 * MiB, 1);
    hub.add_model(name, {{"config.json", "{}"}, {"model.bin", model}, {"tokenizer.json", "tok"},
                         {"vocabulary.txt", "a\nb\n"}},
                  {".gitattributes", "README.md", "ReadMe.MD"});
    // A file already present under its final name counts as complete whatever its size, so it is
    // neither requested nor rewritten. Unfinished data can only sit under the .part name.
    put(dir(name) / "tokenizer.json", "on disk, any size");
    // Starts as true so that the check below also fails if the callback never runs. The callback
    // looks for the mark while the last file is being requested, when it must not exist yet.
    bool mark_before_last = true;
    hub.on_file = [&](const std::string& f) {
        if (f == "vocabulary.txt") mark_before_last = fs::exists(dir(name) / ".ready");
    };
    _download_whisper(name, status, {});
    EXPECT_EQ(hub.fetched_files(), (std::vector<std::string>{"config.json", "model.bin", "vocabulary.txt"}));
    EXPECT_FALSE(mark_before_last);
    EXPECT_TRUE(_whisper_model_ready(name));
    EXPECT_EQ(slurp(dir(name) / "model.bin"), model);
    EXPECT_EQ(slurp(dir(name) / "tokenizer.json"), "on disk, any size");
    EXPECT_FALSE(fs::exists(dir(name) / "README.md"));
    EXPECT_FALSE(fs::exists(dir(name) / "model.bin.part"));
    for (const auto& s : hub.seen()) EXPECT_EQ(s.range, "") << s.path;
    // The clock stands still: one message per file, the first block's.
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].rfind("음성 모델 다운로드 중... ", 0), 0u) << statuses[1];
    EXPECT_NE(statuses[1].find(" / 5 MB"), std::string::npos) << statuses[1];
    // config.json holds two bytes, so both the received and the total figure come out as 0 MB.
    EXPECT_EQ(statuses[0], "음성 모델 다운로드 중... 0 / 0 MB");
}

TEST_F(ModelStore, StatusMessagesAtMostOncePerSecond) {
    Hub hub;
    const std::string name = unique_name("clock");
    hub.add_model(name, {{"model.bin", bytes_of(4 * MiB, 2)}});
    std::atomic<int> calls{0};
    // Every reading of the clock moves it on by 0.4 s.
    whisper_store_seams().clock = [&] { return 0.4 * ++calls; };
    // With 0.4 s per reading, the first message goes out at 0.4. The readings at 0.8 and 1.2 are
    // less than a second later, and the one at 1.6 sends the next. The check below rounds calls /
    // 3 up: four readings make (4 + 2) / 3 = 2 messages.
    _download_whisper(name, status, {});
    ASSERT_GE(calls.load(), 3);
    // Messages at readings 1, 4, 7, ...: one per full second.
    EXPECT_EQ(static_cast<int>(statuses.size()), (calls.load() + 2) / 3);
}

TEST_F(ModelStore, StopAfterThreeMiBThenResume) {
    Hub hub;
    const std::string name = unique_name("resume");
    const std::string model = bytes_of(5 * MiB, 3);
    hub.add_model(name, {{"config.json", "{}"}, {"model.bin", model}});
    hub.set_mode(Mode::StallAfter3MiB);
    const fs::path part = dir(name) / "model.bin.part";
    // Watches the partial file itself, so the stop comes only when 3 MiB have reached the disk.
    // The hub sends nothing beyond that point, which makes the size checked below exact. The
    // download has to notice the stop while no data is arriving.
    const WhisperStopFn stop = [&] {
        std::error_code ec;
        return fs::exists(part, ec) && fs::file_size(part, ec) >= static_cast<std::uintmax_t>(3 * MiB);
    };
    EXPECT_THROW(_download_whisper(name, status, stop), WhisperCancelled);
    // Frees the server thread that is still stalling, so it does not sit out its time limit during
    // the second attempt.
    hub.release();
    EXPECT_EQ(fs::file_size(part), static_cast<std::uintmax_t>(3145728));
    EXPECT_FALSE(_whisper_model_ready(name));
    EXPECT_FALSE(fs::exists(dir(name) / "model.bin"));
    EXPECT_TRUE(fs::exists(dir(name) / "config.json"));

    hub.set_mode(Mode::Normal);
    _download_whisper(name, status, {});
    const auto seen = hub.seen();
    ASSERT_FALSE(seen.empty());
    // The length of the kept partial file becomes the start of the range. config.json was finished
    // in the first attempt, so it is not requested again, while model.bin appears twice in the
    // list below.
    EXPECT_EQ(seen.back().range, "bytes=3145728-");
    EXPECT_EQ(hub.fetched_files(), (std::vector<std::string>{"config.json", "model.bin", "model.bin"}));
    EXPECT_EQ(slurp(dir(name) / "model.bin"), model);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(_whisper_model_ready(name));
}

TEST_F(ModelStore, ResumeAnswers) {
    const std::string model = bytes_of(5 * MiB, 4);
    // Each case starts from a partial file. The one for IgnoreRange is filled with wrong bytes on
    // purpose: had the full answer been appended to it, or any of it kept, the comparison with the
    // model would fail. The other two hold true beginnings of the model.
    struct Case {
        Mode mode;
        std::string part;         // before the attempt
        std::string want_range;   // the request's Range header
        std::string want_status;  // the end of the first message
    } cases[] = {
        // 200 instead of 206: written again from the start, total = the full length.
        {Mode::IgnoreRange, std::string(1000000, 'x'), "bytes=1000000-", " / 5 MB"},
        // A redirect to another path keeps the Range header.
        {Mode::Redirect, model.substr(0, MiB), "bytes=1048576-", ""},
        // 416: the partial file is the whole file; no body is read.
        {Mode::Always416, model, "bytes=5242880-", ""},
    };
    for (const Case& c : cases) {
        // A new hub and a new size name for each case, so the recorded requests and the folder
        // start out empty.
        Hub hub;
        const std::string name = unique_name("answers");
        hub.add_model(name, {{"model.bin", model}});
        hub.set_mode(c.mode);
        put(dir(name) / "model.bin.part", c.part);
        statuses.clear();
        _download_whisper(name, status, {});
        EXPECT_EQ(slurp(dir(name) / "model.bin"), model) << static_cast<int>(c.mode);
        EXPECT_FALSE(fs::exists(dir(name) / "model.bin.part"));
        const auto seen = hub.seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().range, c.want_range);
        if (c.mode == Mode::Redirect) {
            EXPECT_EQ(seen.back().path, "/cdn/" + name + "/model.bin");
        }
        if (c.mode == Mode::Always416) {
            // Progress is reported as body data arrives, and here none does. The file only gets
            // its final name.
            EXPECT_TRUE(statuses.empty());
        }
        if (!c.want_status.empty()) {
            ASSERT_FALSE(statuses.empty());
            EXPECT_NE(statuses[0].find(c.want_status), std::string::npos) << statuses[0];
        }
    }
}

TEST_F(ModelStore, ShortBodyAndMissingLength) {
    Hub hub;
    const std::string model = bytes_of(5 * MiB, 5);
    const std::string name = unique_name("short");
    hub.add_model(name, {{"model.bin", model}});
    // The hub announces 5242880 bytes and closes the connection after 2097152; both numbers appear
    // in the error text. The partial file stays behind, so a later attempt could resume from it.
    hub.set_mode(Mode::Short);
    try {
        _download_whisper(name, status, {});
        FAIL() << "a short body passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "다운로드가 끊겼습니다 (2097152/5242880 바이트)");
    }
    EXPECT_EQ(fs::file_size(dir(name) / "model.bin.part"), static_cast<std::uintmax_t>(2 * MiB));
    EXPECT_FALSE(_whisper_model_ready(name));

    // No Content-Length: 0 MB expected, and no completeness test.
    const std::string chunked = unique_name("chunked");
    hub.add_model(chunked, {{"model.bin", model}});
    hub.set_mode(Mode::Chunked);
    statuses.clear();
    _download_whisper(chunked, status, {});
    EXPECT_EQ(slurp(dir(chunked) / "model.bin"), model);
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses[0].find(" / 0 MB"), std::string::npos) << statuses[0];
}

TEST_F(ModelStore, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    Hub hub;
    for (const std::string bad : {"../evil.bin", "/tmp/evil.bin", "sub/model.bin", "sub\\model.bin", "", ".."}) {
        const std::string name = unique_name("hostile");
        // The good name comes first in the listing. A store that checked names one by one while
        // downloading would have created the folder and fetched config.json before reaching the
        // bad one, so the whole list has to be checked first.
        hub.set_listing(name, nlohmann::json({{"siblings", {{{"rfilename", "config.json"}}, {{"rfilename", bad}}}}}).dump());
        try {
            _download_whisper(name, status, {});
            FAIL() << "accepted \"" << bad << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("쓸 수 없는 파일 이름"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir(name))) << bad;
    }
    EXPECT_TRUE(hub.fetched_files().empty());
    EXPECT_FALSE(fs::exists(fs::path(home.path().toStdString()) / ".rozodid" / "evil.bin"));
}

TEST_F(ModelStore, OnlyAVerifiedHttpsHub) {
    {
        HttpsServer rogue(false);
        // The answer is a well-formed listing, so the expected NetworkError must come from the
        // connection and not from what the server says.
        rogue.http().Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"siblings":[]})", "application/json");
        });
        rogue.start();
        setenv("ROZODID_HUB_URL", rogue.url().c_str(), 1);
        EXPECT_THROW(_download_whisper(unique_name("rogue"), status, {}), NetworkError);
    }
    setenv("ROZODID_HUB_URL", "http://127.0.0.1:9", 1);
    EXPECT_THROW(_download_whisper(unique_name("plain"), status, {}), std::runtime_error);
    unsetenv("ROZODID_HUB_URL");
}

TEST_F(ModelStore, LoadsOnceOnTheCpuWithTheRealEngineAndCaches) {
    Hub hub;
    const std::string name = unique_name("tiny");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [f, data] : whisper::testing::make_test_model({})) files.emplace_back(f, data);
    hub.add_model(name, files, {".gitattributes", "README.md"});
    // One reported device makes the store try "cuda" first. When that fails it writes the log line
    // checked below and opens the model again on the CPU.
    whisper_store_seams().cuda_devices = [] { return 1; };  // the engine refuses "cuda" in this build
    const WhisperLoaded first = _load_whisper(name, status, {});
    ASSERT_TRUE(first.model);
    EXPECT_EQ(first.device, "cpu");
    EXPECT_EQ(statuses.back(), "음성 인식 모델 불러오는 중...");
    EXPECT_TRUE(test::read_all(QString::fromStdString(log_path())).contains("INFO GPU 음성 인식 사용 불가, CPU로 전환: "));
    // Counts all requests, listings included: an unchanged number after the second load shows that
    // the cached model is returned without asking the hub at all.
    const std::size_t requests = hub.seen().size();
    const WhisperLoaded again = _load_whisper(name, status, {});
    EXPECT_EQ(again.model.get(), first.model.get());
    EXPECT_EQ(hub.seen().size(), requests);
}

TEST_F(ModelStore, OpensFromMemoryUnderANonAsciiPath) {
    const fs::path ascii = fs::path(home.path().toStdString()) / "m";
    const fs::path korean = fs::path(home.path().toStdString()) / "사용자" / "m";
    for (const fs::path& p : {ascii, korean}) whisper::testing::write_test_model(p.string(), {});
    put(korean / ".ready", "");
    EXPECT_TRUE(_whisper_path_is_ascii(ascii.string()));
    EXPECT_FALSE(_whisper_path_is_ascii(korean.string()));
    const whisper::FileMap files = _whisper_read_folder(korean.string());
    // The mark is the store's own file and not part of the model, so it is left out of the map
    // handed to the engine. The count below shows that nothing else is missing or added.
    EXPECT_EQ(files.count(".ready"), 0u);
    EXPECT_EQ(files.size(), whisper::testing::make_test_model({}).size());
    whisper::ModelOptions o;
    o.compute_type = "float32";
    EXPECT_TRUE(_open_whisper("tiny", ascii.string(), o));
    EXPECT_TRUE(_open_whisper("tiny", korean.string(), o));
}

TEST_F(ModelStore, DeviceAndOptionsPassedToTheEngine) {
    struct Opened {
        std::string device, compute;
        int threads;
    };
    std::vector<Opened> opened;
    std::shared_ptr<FakeModel> fake;
    // Stands in for the engine: notes the options of each open and keeps the last model in fake,
    // so the test can look at it after the load.
    whisper_store_seams().open = [&](const std::string&, const std::string&, const whisper::ModelOptions& o) {
        opened.push_back({o.device, o.compute_type, o.cpu_threads});
        fake = std::make_shared<FakeModel>();
        return fake;
    };
    for (auto [cores, threads] : {std::pair{16, 8}, {3, 2}, {0, 2}}) {
        const std::string name = unique_name("cpu");
        // The mark alone makes the size ready, so nothing is downloaded, and the replaced open
        // function never looks for model files.
        put(dir(name) / ".ready", "");
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding directly. It copies the value, since the seam stays in place after this pass of
        // the loop.
        whisper_store_seams().cores = [cores = cores] { return cores; };
        whisper_store_seams().cuda_devices = [] { return 0; };
        opened.clear();
        EXPECT_EQ(_load_whisper(name, status, {}).device, "cpu");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].device, "cpu");
        EXPECT_EQ(opened[0].compute, "int8");
        EXPECT_EQ(opened[0].threads, threads) << cores;
    }
    // A usable GPU: float16 and a one-second warm-up in Japanese.
    const std::string name = unique_name("gpu");
    put(dir(name) / ".ready", "");
    whisper_store_seams().cuda_devices = [] { return 1; };
    opened.clear();
    const WhisperLoaded gpu = _load_whisper(name, status, {});
    EXPECT_EQ(gpu.device, "cuda");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].device, "cuda");
    EXPECT_EQ(opened[0].compute, "float16");
    // WHISPER_RATE is the number of samples in one second, so this checks the length of the
    // warm-up.
    EXPECT_EQ(fake->transcribed_samples, static_cast<std::size_t>(WHISPER_RATE));
    EXPECT_EQ(fake->language, "ja");
}

TEST_F(ModelStore, SecondWorkerWaitsAndGetsTheCachedModel) {
    Hub hub;
    const std::string name = unique_name("shared");
    hub.add_model(name, {{"config.json", "{}"}, {"model.bin", bytes_of(2 * MiB, 6)}});
    std::atomic<int> opens{0};
    whisper_store_seams().open = [&](const std::string&, const std::string&, const whisper::ModelOptions&) {
        ++opens;
        return std::make_shared<FakeModel>();
    };
    std::mutex m;
    std::condition_variable cv;
    bool downloading = false;
    int second_polls = 0;
    // The first worker's download holds on until the second one waits on the lock.
    hub.on_file = [&](const std::string&) {
        std::unique_lock<std::mutex> l(m);
        downloading = true;
        cv.notify_all();
        // The callback runs for every file, but only the first one waits here; by the second file
        // the condition already holds.
        cv.wait(l, [&] { return second_polls >= 1; });
    };
    WhisperLoaded a, b;
    std::thread first([&] { a = _load_whisper(name, status, {}); });
    {
        std::unique_lock<std::mutex> l(m);
        // The second worker starts only once a file request has arrived. By then the first worker
        // is inside its download and holds the store's lock, so the second one has to wait.
        cv.wait(l, [&] { return downloading; });
    }
    std::thread second([&] {
        // No status function is passed, so only the first worker's thread writes to statuses. The
        // stop function never asks for a stop; it serves to signal that this worker is polling for
        // the lock.
        b = _load_whisper(name, {}, [&] {
            std::lock_guard<std::mutex> l(m);
            ++second_polls;
            cv.notify_all();
            return false;
        });
    });
    first.join();
    second.join();
    ASSERT_TRUE(a.model);
    EXPECT_EQ(b.model.get(), a.model.get());
    EXPECT_EQ(opens.load(), 1);
    EXPECT_EQ(hub.fetched_files(), (std::vector<std::string>{"config.json", "model.bin"}));
}

TEST_F(ModelStore, CachedModelReachesAWaitingWorker) {
    const std::string name = unique_name("cached");
    put(dir(name) / ".ready", "");
    std::atomic<int> opens{0};
    whisper_store_seams().open = [&](const std::string&, const std::string&, const whisper::ModelOptions&) {
        ++opens;
        return std::make_shared<FakeModel>();
    };
    std::unique_lock<std::timed_mutex> held(_whisper_lock());
    std::mutex m;
    std::condition_variable cv;
    int polls = 0;
    WhisperLoaded got;
    std::thread worker([&] {
        got = _load_whisper(name, {}, [&] {
            std::lock_guard<std::mutex> l(m);
            ++polls;
            cv.notify_all();
            return false;
        });
    });
    {
        std::unique_lock<std::mutex> l(m);
        // Two polls show that the worker has gone round its waiting loop while the test holds the
        // lock.
        cv.wait(l, [&] { return polls >= 2; });
    }
    // Unlocks and loads in one go, so the two threads compete for the lock. Either may win; the
    // loser must find the model in the cache, so there is one open and both get the same object.
    const WhisperLoaded mine = [&] {
        held.unlock();
        return _load_whisper(name, {}, {});
    }();
    worker.join();
    EXPECT_EQ(opens.load(), 1);
    EXPECT_EQ(got.model.get(), mine.model.get());
}

TEST_F(ModelStore, StoppedWhileWaitingForTheLock) {
    std::vector<double> waits;
    whisper_store_seams().try_lock = [&](std::timed_mutex&, double seconds) {
        waits.push_back(seconds);
        return false;
    };
    int asked = 0;
    EXPECT_THROW(_load_whisper(unique_name("stopped"), {}, [&] { return ++asked >= 3; }), WhisperCancelled);
    // The stop comes at the third question, and there are also three waits, so each wait comes
    // before its question. Asking first would have left only two waits.
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(waits.size(), 3u);
    for (double w : waits) EXPECT_DOUBLE_EQ(w, 0.3);

    // With the real lock held elsewhere, a stopped worker leaves after one wait.
    whisper_store_seams().try_lock = saved_.try_lock;
    std::unique_lock<std::timed_mutex> held(_whisper_lock());
    // The load runs on its own thread because the test thread already owns the timed_mutex, and a
    // thread must not try to lock one it holds.
    std::thread worker([&] { EXPECT_THROW(_load_whisper(unique_name("stopped"), {}, [] { return true; }), WhisperCancelled); });
    worker.join();
}

}  // namespace
}  // namespace rozodid

namespace rozodid {
namespace {

using test::CliRun;

CliRun models_cli(const QStringList& args) { return test::run_cli(QStringList{"models"} + args, 120000); }

TEST_F(ModelStore, CliListsStatesAndDownloadsWithResume) {
    Hub hub;  // the child inherits ROZODID_HUB_URL, ROZODID_CA_BUNDLE and HOME
    const std::string model = bytes_of(3 * MiB, 7);
    hub.add_model("base", {{"config.json", "{}"}, {"model.bin", model}});
    // A true first third of the model, so the download has to ask for the rest from byte 1048576
    // and join the two parts into the same 3 MiB.
    put(dir("base") / "model.bin.part", model.substr(0, MiB));
    put(dir("tiny") / ".ready", "");
    CliRun r = models_cli({});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("tiny")) << r.out.toStdString();
    EXPECT_TRUE(QString(r.out).contains(QRegularExpression("tiny +~ +75 MB +ready"))) << r.out.toStdString();
    EXPECT_TRUE(QString(r.out).contains(QRegularExpression("base +~ +145 MB +partial +1048576 bytes")))
        << r.out.toStdString();
    EXPECT_TRUE(QString(r.out).contains(QRegularExpression("small +~ +490 MB +absent"))) << r.out.toStdString();

    r = models_cli({"download", "base"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("] ")) << r.err.toStdString();  // the progress bar
    EXPECT_EQ(slurp(dir("base") / "model.bin"), model);
    EXPECT_EQ(hub.seen().back().range, "bytes=1048576-");
    EXPECT_TRUE(_whisper_model_ready("base"));

    r = models_cli({"download", "../x"});
    // A name that cannot be a size ends with status 2, as a usage error. A proper size that the
    // hub lacks gets as far as the request and ends with 1.
    EXPECT_EQ(r.status, 2);
    r = models_cli({"download", "medium"});  // not on this hub
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("HTTP 404")) << r.err.toStdString();
}

// The speech worker prepares its model through the store: fetched with status
// messages when missing, from the cache afterwards, stopped while waiting for
// the lock without a message, a hub failure in the preparation message.
struct WorkerPrep {
    QStringList statuses, failures;
    bool stop_at_start = true;  // stop once the loop announces itself
    std::function<bool()> extra_stop;

    void run(const std::string& model) {
        // Playback stands still at 0 ms at normal speed, and no translator is given. The default
        // backends are used, so the model comes through the real store.
        SpeechSubtitler w(test::test_media("speech_ja.mkv").toStdString(), [] { return 0LL; }, [] { return 1.0; },
                          {}, model, "ja", default_speech_backends());
        // A connection to a plain lambda without a context object calls it directly on the
        // emitting thread. The handler therefore runs inside w.run(), and stop() takes effect
        // before the loop goes further.
        QObject::connect(&w, &SpeechSubtitler::status, [&](const QString& s) {
            statuses << s;
            if (stop_at_start && s.startsWith(QStringLiteral("🎙"))) w.stop();
        });
        QObject::connect(&w, &SpeechSubtitler::failed, [&](const QString& s) { failures << s; });
        std::thread stopper;
        if (extra_stop)
            stopper = std::thread([&] {
                while (!extra_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                w.stop();
            });
        // Runs the worker's body on the calling thread and returns when it ends. The join below
        // waits until extra_stop has returned true, even if the worker ended sooner, so that
        // function must become true in the end.
        w.run();
        if (stopper.joinable()) stopper.join();
    }
};

TEST_F(ModelStore, SpeechWorkerPreparesItsModelThroughTheStore) {
    Hub hub;
    const std::string name = unique_name("worker");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [f, data] : whisper::testing::make_test_model({})) files.emplace_back(f, data);
    hub.add_model(name, files);

    WorkerPrep first;
    first.run(name);
    EXPECT_TRUE(first.failures.isEmpty()) << first.failures.join("|").toStdString();
    // At least one download message, then the loading message, then the announcement of the loop.
    // There may be more download messages, so the last two are checked from the end of the list.
    ASSERT_GE(first.statuses.size(), 3) << first.statuses.join("|").toStdString();
    EXPECT_TRUE(first.statuses[0].startsWith(QStringLiteral("음성 모델 다운로드 중... "))) << first.statuses[0].toStdString();
    EXPECT_EQ(first.statuses[first.statuses.size() - 2], QStringLiteral("음성 인식 모델 불러오는 중..."));
    EXPECT_EQ(first.statuses.back(), QStringLiteral("🎙 음성 인식 중 (CPU · %1)").arg(QString::fromStdString(name)));
    EXPECT_TRUE(_whisper_model_ready(name));

    // A later worker gets the loaded model: no request, no loading message.
    const std::size_t requests = hub.seen().size();
    WorkerPrep again;
    again.run(name);
    // The one message left is the announcement, the same text as before, because the size name and
    // the device are the same.
    EXPECT_EQ(again.statuses, QStringList{first.statuses.back()});
    EXPECT_EQ(hub.seen().size(), requests);

    // Stopped while another worker holds the store's lock: ends silently.
    {
        std::promise<void> locked;
        std::atomic<bool> release{false};
        std::thread holder([&] {
            std::unique_lock<std::timed_mutex> held(_whisper_lock());
            locked.set_value();
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        // Waits until the holder really has the lock; otherwise the worker could take it first and
        // the case would test nothing.
        locked.get_future().wait();
        WorkerPrep waiting;
        const auto began = std::chrono::steady_clock::now();
        waiting.extra_stop = [&] { return std::chrono::steady_clock::now() - began > std::chrono::milliseconds(100); };
        // The model is already loaded, so a worker that got past the lock would announce itself at
        // once. Empty statuses show that it ended while waiting, about 100 ms after the start.
        waiting.run(name);
        release = true;
        holder.join();
        EXPECT_TRUE(waiting.statuses.isEmpty()) << waiting.statuses.join("|").toStdString();
        EXPECT_TRUE(waiting.failures.isEmpty());
    }

    // A size the hub does not have: the download error in the failure message.
    WorkerPrep missing;
    // The hub has no listing for this name, so the very first request is answered with 404. The
    // failure text then has three parts: a fixed first line, the download error and the path of
    // the log.
    missing.run(unique_name("absent"));
    ASSERT_EQ(missing.failures.size(), 1);
    EXPECT_TRUE(missing.failures[0].startsWith(QStringLiteral("음성 인식을 시작하지 못했습니다.\n")));
    EXPECT_TRUE(missing.failures[0].contains(QStringLiteral("404"))) << missing.failures[0].toStdString();
    EXPECT_TRUE(missing.failures[0].contains(QStringLiteral("\n로그: ")));
}

}  // namespace
}  // namespace rozodid
