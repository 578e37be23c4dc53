/*
 * Runs blocking HTTP requests on libcurl's multi interface. http_open borrows a Channel from the
 * process-wide pool, sets up an easy handle and pumps until the final headers are in; the caller
 * then pulls the body through the response, and each pull pumps further. Curl's callbacks fill the
 * Impl's buffer and flags only inside those calls, on the calling thread, so an Impl needs no
 * lock. Shared between threads are the pool, under its mutex, and the TLS and DNS share, under one
 * mutex per kind of data. Destroying the response returns the Channel or closes it.
 */
#include "base/http_client.h"

#include "base/paths.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rozodid {

namespace {

using Clock = std::chrono::steady_clock;

// 1 MiB: how much of the body of a 4xx or 5xx answer is kept for the HttpError.
constexpr std::size_t ERROR_BODY_LIMIT = 1 << 20;
// Past this many unread bytes the transfer pauses until the reader catches up.
constexpr std::size_t BUFFER_LIMIT = 4 << 20;
// The longest wait in one round, and so roughly how late a cancel or a read time-out can be
// noticed on a silent connection.
constexpr int POLL_MS = 100;

struct TlsSetup {
    std::string ca_path;  // "" when the system's roots are used
    std::string ca_pem;
    // TLS sessions and resolved names shared by every request of the process.
    // Connections are not shared through it: libcurl does not support one
    // connection cache used by several threads at once.
    CURLSH* share = nullptr;
};

// Indexed by curl's data kind, so work on the DNS cache does not hold up work on TLS sessions.
std::mutex share_locks[CURL_LOCK_DATA_LAST];

// The access mode is ignored: readers exclude each other too, which a plain mutex allows for at
// the price of some waiting.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void*) { share_locks[data].lock(); }
void share_unlock(CURL*, curl_lock_data data, void*) { share_locks[data].unlock(); }

// Gives "" for a file that cannot be opened and for one without a certificate header, so the
// caller moves on to its next candidate in both cases.
std::string read_pem(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    std::string pem = out.str();
    return pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos ? std::string() : pem;
}

// Made once for the process; afterwards only read, so no lock is needed.
const TlsSetup& tls_setup() {
    // The function-local statics and call_once make concurrent first requests wait until curl's
    // global setup and the share are complete.
    static std::once_flag once;
    static TlsSetup setup;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Lives as long as the process: idle connections may still use it at exit.
        if ((setup.share = curl_share_init())) {
            curl_share_setopt(setup.share, CURLSHOPT_LOCKFUNC, &share_lock);
            curl_share_setopt(setup.share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
            curl_share_setopt(setup.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(setup.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        // In order of preference: the environment variable, then cacert.pem beside the program.
        // The first file that holds a certificate wins; with none, ca_pem stays empty and
        // http_open leaves curl's own roots in place.
        std::vector<std::string> candidates;
        if (const char* env = std::getenv("ROZODID_CA_BUNDLE"); env && *env) candidates.emplace_back(env);
        candidates.push_back(program_dir() + "/cacert.pem");
        for (const auto& path : candidates) {
            std::string pem = read_pem(path);
            if (!pem.empty()) {
                setup.ca_path = path;
                setup.ca_pem = std::move(pem);
                break;
            }
        }
    });
    return setup;
}

// ASCII only and independent of the locale, which is what header names need.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal is given no end for `b`.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

// The statuses whose Location curl follows. A 304, for example, is not among them and counts as a
// final answer.
bool followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A multi handle with the connections its last transfers left open, and the
// sockets under them (opened and closed through the callbacks below).
struct Channel {
    CURLM* multi = nullptr;
    std::set<curl_socket_t> sockets;

    // Runs before the members are destroyed, so close_socket can still erase from `sockets` while
    // curl closes the connections.
    ~Channel() {
        if (multi) curl_multi_cleanup(multi);  // closes its connections
    }

    // An idle HTTP/1.1 connection has nothing to say: anything readable is a
    // close from the server (FIN, TLS close_notify or reset), and this libcurl
    // would still pick such a connection and send into it.
    bool idle_connections_sound() const {
        // A zero time-out makes this a glance, not a wait. A channel without sockets passes, since
        // it has nothing stale to reuse; a failing poll counts as unsound, which costs only a new
        // connection.
        std::vector<pollfd> fds;
        for (curl_socket_t s : sockets) fds.push_back({s, POLLIN, 0});
        if (fds.empty()) return true;
        if (poll(fds.data(), fds.size(), 0) < 0) return false;
        return std::none_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; });
    }

    static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
        // SOCK_CLOEXEC keeps child processes from inheriting the socket and holding the connection
        // open after it is closed here.
        const curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (s != CURL_SOCKET_BAD) static_cast<Channel*>(self)->sockets.insert(s);
        return s;
    }

    // Erased before close(): the system may hand the same number out again at once, and a stale
    // entry would make the check poll a foreign descriptor.
    static int close_socket(void* self, curl_socket_t s) {
        static_cast<Channel*>(self)->sockets.erase(s);
        return close(s);
    }
};

// Channels between requests. A request takes one for itself alone, so a
// connection serves one transfer at a time and one thread at a time; it comes
// back only after a transfer that ended cleanly, otherwise it is closed with
// all it holds.
class ChannelPool {
public:
    // Goes through the idle channels from newest to oldest until one passes the check, or makes a
    // new one. The lock covers only the removal from the list; polling, and closing a rejected
    // channel at the end of the round, happen outside it. The new channel's `multi` may be null,
    // which http_open checks.
    std::unique_ptr<Channel> take() {
        for (;;) {
            std::unique_ptr<Channel> channel;
            {
                std::lock_guard lock(mutex_);
                if (idle_.empty()) break;
                channel = std::move(idle_.back());  // the most recently used has the freshest connections
                idle_.pop_back();
            }
            if (channel->idle_connections_sound()) return channel;
        }
        auto channel = std::make_unique<Channel>();
        channel->multi = curl_multi_init();
        if (channel->multi) curl_multi_setopt(channel->multi, CURLMOPT_MAXCONNECTS, MAX_CONNECTIONS);
        return channel;
    }

    // With MAX_IDLE channels already waiting, this one is not stored and closes with the
    // parameter.
    void give_back(std::unique_ptr<Channel> channel) {
        std::lock_guard lock(mutex_);
        if (idle_.size() < MAX_IDLE) idle_.push_back(std::move(channel));
    }

private:
    // Enough for the threads that translate at once; more would only hold sockets.
    static constexpr std::size_t MAX_IDLE = 8;
    // Per channel: one request can open several connections when redirects lead to other hosts.
    static constexpr long MAX_CONNECTIONS = 4;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Channel>> idle_;
};

// Never destroyed: a thread may still finish a request while the process exits.
ChannelPool& channel_pool() {
    static auto* pool = new ChannelPool;
    return *pool;
}

}  // namespace

// what() carries only the status, such as "HTTP 404"; the server's explanation is in the body.
HttpError::HttpError(int status, std::string body, HttpHeaders headers)
    : std::runtime_error("HTTP " + std::to_string(status)), status_(status), body_(std::move(body)),
      headers_(std::move(headers)) {}

// The state of one transfer. Curl holds raw pointers to this object and to its error buffer, so it
// stays at one heap address; moving the unique_ptr into HttpResponse does not disturb them.
struct HttpResponse::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::unique_ptr<Channel> channel;  // owns multi
    curl_slist* header_list = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    HttpOptions options;
    std::string buffer;
    // Start of the unread part of `buffer`. Reading advances it instead of erasing from the front,
    // and the buffer is cleared once all of it is read.
    std::size_t buffer_pos = 0;
    bool unlimited = false;  // read_all: no pause for a full buffer
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool read_timed_out = false;

    // The header block now arriving. One request can bring several (interim answers, redirects),
    // and only the final one is copied to `status` and `headers`.
    int block_status = 0;
    HttpHeaders block_headers;
    bool headers_complete = false;
    int status = 0;
    HttpHeaders headers;

    bool connected = false;
    // Last sign of life from the server; pump() measures the read time-out from here.
    Clock::time_point last_data = Clock::now();

    ~Impl() {
        // Only a transfer that ran to its end leaves its connection fit for the
        // next request; after a cancel, a time-out, an error or a body left
        // unread the multi handle goes, and with it every connection it held.
        const bool clean = done && result == CURLE_OK && !read_timed_out;
        // The order matters: removing the handle leaves its connection with the multi handle, the
        // easy handle goes before the channel its callbacks point to, and the header list is freed
        // after the easy handle that refers to it. After give_back the pointer is empty and the
        // reset does nothing.
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (clean && multi) channel_pool().give_back(std::move(channel));
        channel.reset();
        if (header_list) curl_slist_free_all(header_list);
    }

    // Called by curl once per header line, the status line and the closing empty line included.
    // Returning anything but `n` would abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Impl*>(self_ptr);
        const size_t n = size * count;
        std::string_view line(data, n);
        self->last_data = Clock::now();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // A status line opens a new block, so what an earlier answer sent is dropped. In "HTTP/1.1
        // 200 OK" the space is at 8 and the three characters from 9 give 200.
        if (line.substr(0, 5) == "HTTP/") {
            self->block_headers.clear();
            self->block_status = 0;
            const auto space = line.find(' ');
            if (space != std::string_view::npos) self->block_status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        } else if (line.empty()) {
            bool has_location = false;
            for (const auto& [name, value] : self->block_headers)
                if (iequals(name, "location")) has_location = true;
            // A 1xx answer is followed by the real one, and a redirect with a Location by the next
            // server's. A 302 without Location leads nowhere, so it is the final answer.
            const bool interim = self->block_status >= 100 && self->block_status < 200;
            if (!interim && !(followed_redirect(self->block_status) && has_location)) {
                self->headers_complete = true;
                self->status = self->block_status;
                self->headers = self->block_headers;
            }
        } else {
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                self->block_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
        }
        return n;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Impl*>(self_ptr);
        const size_t n = size * count;
        self->last_data = Clock::now();
        if (!self->headers_complete) return n;  // body of a redirect being followed
        // Tested before appending, so the buffer can pass the limit by one piece. Curl keeps a
        // refused piece and delivers it again after resume().
        if (!self->unlimited && self->buffer.size() - self->buffer_pos >= BUFFER_LIMIT) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->buffer_pos > 0 && self->buffer_pos == self->buffer.size()) {
            self->buffer.clear();
            self->buffer_pos = 0;
        }
        self->buffer.append(data, n);
        return n;
    }

    // Runs once a connection is ready and before the request is sent, also for a reused one. From
    // here on the read time-out applies; until then curl's own connect time-out does.
    static int on_connected(void* self_ptr, char*, char*, int, int) {
        auto* self = static_cast<Impl*>(self_ptr);
        self->connected = true;
        self->last_data = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // One round of work: lets curl move data, then waits up to POLL_MS.
    void pump() {
        if (done) return;
        // Thrown from our own loop and not from within a curl callback. The response is then not
        // `done`, so its channel is closed and not reused.
        if (options.cancel && options.cancel()) throw HttpCancelled();
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // Only this transfer is ever added to the multi handle, so a finished message can only be
        // about it.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
        if (done) return;
        // While paused, the silence is ours and not the server's, so it does not count.
        if (connected && !paused) {
            const auto silent = std::chrono::duration<double>(Clock::now() - last_data).count();
            if (silent > options.read_timeout) {
                done = true;
                // `result` is still CURLE_OK here, so this flag alone marks the failure;
                // throw_if_failed and the destructor both test it.
                read_timed_out = true;
                return;
            }
        }
        curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
    }

    void throw_if_failed() const {
        if (read_timed_out)
            throw NetworkError("응답 대기 시간 초과 (" + std::to_string(options.read_timeout) + "초)", true);
        if (result == CURLE_OK) return;
        // The error buffer has the details of this transfer; curl's general text for the code
        // stands in when it is empty.
        std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw NetworkError(message, result == CURLE_OPERATION_TIMEDOUT);
    }

    bool has_unread() const { return buffer_pos < buffer.size(); }

    void resume() {
        if (paused) {
            // Cleared before the call, because curl may deliver the held piece from inside
            // curl_easy_pause and on_body may pause again at once. Clearing it afterwards would
            // hide that pause and the transfer would stand still.
            paused = false;
            last_data = Clock::now();
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
    }

    std::string take(std::size_t max_bytes) {
        const std::size_t n = std::min(max_bytes, buffer.size() - buffer_pos);
        std::string piece = buffer.substr(buffer_pos, n);
        buffer_pos += n;
        if (buffer_pos == buffer.size()) {
            buffer.clear();
            buffer_pos = 0;
        }
        return piece;
    }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return impl_->status; }
const HttpHeaders& HttpResponse::headers() const { return impl_->headers; }

// Case does not matter. The first of several equal names wins, and a missing header gives "", the
// same as an empty one.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : impl_->headers)
        if (iequals(key, name)) return value;
    return {};
}

// The address reached after redirects. Curl owns the text, so it is copied here.
std::string HttpResponse::url() const {
    char* url = nullptr;
    curl_easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
}

// Waits until at least one byte is there and returns what is buffered, up to max_bytes. An empty
// result means the end of the body, unless max_bytes was 0. Bytes that arrived before a failure
// come first: if 10 bytes come and the connection breaks, the first call returns them and the next
// one throws.
std::string HttpResponse::read(std::size_t max_bytes) {
    if (max_bytes == 0) return {};
    while (!impl_->has_unread() && !impl_->done) {
        impl_->resume();
        impl_->pump();
    }
    if (impl_->has_unread()) {
        std::string piece = impl_->take(max_bytes);
        // Restarts a paused transfer as soon as a piece is taken. If the unread rest is still at
        // the limit, on_body pauses again.
        impl_->resume();
        return piece;
    }
    impl_->throw_if_failed();
    return {};
}

std::string HttpResponse::read_all() {
    // Set before resume(), which may deliver data at once. Nothing empties the buffer in this
    // loop, so a pause at the limit would never end. Unlike read(), a failure here throws even if
    // part of the body arrived.
    impl_->unlimited = true;
    impl_->resume();
    while (!impl_->done) impl_->pump();
    impl_->throw_if_failed();
    return impl_->take(impl_->buffer.size());
}

// Also true after a failed transfer once the buffer is empty; the failure itself shows only in
// read() or read_all().
bool HttpResponse::at_end() const { return impl_->done && !impl_->has_unread(); }

// Returns as soon as the final headers are in, with the body still to be read. A status of 400 or
// more becomes an HttpError, a transfer without final headers a NetworkError. Whatever is thrown,
// the Impl's destructor releases the handles.
std::unique_ptr<HttpResponse> http_open(const HttpRequest& request, const HttpOptions& options) {
    const TlsSetup& tls = tls_setup();
    auto impl = std::make_unique<HttpResponse::Impl>();
    impl->options = options;
    CURL* easy = curl_easy_init();
    impl->channel = channel_pool().take();
    CURLM* multi = impl->channel->multi;
    impl->easy = easy;
    impl->multi = multi;
    if (!easy || !multi) throw NetworkError("HTTP 클라이언트를 만들 수 없음", false);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (tls.share) curl_easy_setopt(easy, CURLOPT_SHARE, tls.share);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Channel::open_socket);
    // The channel and not the Impl: a kept connection outlives this request, and its close
    // callback still needs valid data.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, impl->channel.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Channel::close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, impl->channel.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->error);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Keeps the request, and with the next line its redirects, to web addresses; a redirect to a
    // file: address fails.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!tls.ca_pem.empty()) {
        // Not copied by curl: the text belongs to the process-wide setup, which outlives each
        // transfer.
        curl_blob blob{const_cast<char*>(tls.ca_pem.data()), tls.ca_pem.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        // Clears curl's built-in certificate file and directory, so the bundle replaces the
        // system's roots and does not add to them.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // Seconds to milliseconds, at least 1, because curl reads 0 as its own long default: 0.0004 s
    // would be cut to 0 but becomes 1 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, options.connect_timeout * 1000)));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpResponse::Impl::on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, impl.get());

    bool has_agent = false;
    for (const auto& [name, value] : request.headers) {
        if (iequals(name, "user-agent")) has_agent = true;
        impl->header_list = curl_slist_append(impl->header_list, (name + ": " + value).c_str());
    }
    if (!has_agent) impl->header_list = curl_slist_append(impl->header_list, "User-Agent: Rozodid/1.0");
    // A header without a value removes curl's own. Otherwise curl could announce a larger body
    // with "Expect: 100-continue" and wait for the server's go-ahead before sending it.
    impl->header_list = curl_slist_append(impl->header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, impl->header_list);

    // A GET ignores request.body. POST sends a body even when it is empty; another method sends
    // one only if there is any, and its name then replaces the one curl would use.
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST" || !request.body.empty()) {
            // Must come before the body: curl copies that many bytes, so a zero byte inside does
            // not cut it short.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        }
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_multi_add_handle(multi, easy);
    while (!impl->headers_complete && !impl->done) impl->pump();
    // A transfer that failed after its headers passes here, and the caller meets the failure when
    // reading the body.
    if (!impl->headers_complete) impl->throw_if_failed();
    if (!impl->headers_complete) throw NetworkError("응답 헤더 없음", false);

    auto response = std::make_unique<HttpResponse>(std::move(impl));
    if (response->status() >= 400) {
        std::string body;
        try {
            while (body.size() < ERROR_BODY_LIMIT) {
                std::string piece = response->read(ERROR_BODY_LIMIT - body.size());
                if (piece.empty()) break;
                body += piece;
            }
        } catch (const NetworkError&) {
            // Keep what arrived; the status is what matters.
        }
        throw HttpError(response->status(), std::move(body), response->headers());
    }
    return response;
}

// One number for both limits, in seconds. The read limit is on silence, not on the whole transfer,
// so a download that keeps sending may take longer.
std::unique_ptr<HttpResponse> http_open(const HttpRequest& request, double timeout) {
    HttpOptions options;
    options.connect_timeout = timeout;
    options.read_timeout = timeout;
    return http_open(request, options);
}

std::unique_ptr<HttpResponse> http_open(const std::string& url, double timeout) {
    HttpRequest request;
    request.url = url;
    return http_open(request, timeout);
}

// Encodes byte by byte, so UTF-8 text comes out as its single bytes: "a b&é" becomes
// "a+b%26%C3%A9". The unsigned loop variable keeps the table index within 0 to 15 for bytes above
// 127.
std::string form_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Keeps the order and any repeated keys: (q, "a b") and (n, "1") give "q=a+b&n=1".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_encode(key) + "=" + form_encode(value);
    }
    return out;
}

// Does the process-wide setup if no request has done it yet. "" means the system's roots.
std::string http_ca_bundle_in_use() { return tls_setup().ca_path; }

}  // namespace rozodid
