// The program's one HTTPS opener (libcurl underneath).
//
// http_open() sends one request and returns the open response once its status
// and headers have arrived; the body is then read whole or piece by piece.
// Redirects are followed. A status of 400 and above is thrown as HttpError,
// which carries the status and the reply's body. A failure to connect, a time-
// out or a broken transfer is thrown as NetworkError; a cancel test that
// answered yes as HttpCancelled (a NetworkError).
//
// Server certificates and host names are always verified. Trusted roots: the
// file named by ROZODID_CA_BUNDLE, else the CA bundle installed beside the
// program (cacert.pem), else the system's roots. That choice is made once per
// process, at the first request, even when several threads start together.
//
// Threads: http_open() may be called from any thread at the same time. One
// HttpResponse belongs to one thread at a time (it is not locked); it may be
// moved to another thread between calls.
//
// Connections and TLS sessions are kept for later requests to the same host
// and port; a connection goes back only after a transfer that ran to its end.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rozodid {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;  // sent in this order ("Range", "User-Agent", ...)
    std::string body;     // sent when not empty, or always for POST/PUT
};

struct HttpOptions {
    // Seconds allowed to connect (TLS handshake included).
    double connect_timeout = 20;
    // Seconds allowed for each wait for data once connected.
    double read_timeout = 20;
    // Asked while waiting (at least every 100 ms); yes ends the request with
    // HttpCancelled.
    std::function<bool()> cancel;
};

// Connection failure, time-out, broken transfer.
class NetworkError : public std::runtime_error {
public:
    NetworkError(const std::string& message, bool timed_out)
        : std::runtime_error(message), timed_out_(timed_out) {}
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

// The cancel test answered yes.
class HttpCancelled : public NetworkError {
public:
    HttpCancelled() : NetworkError("요청이 취소됨", false) {}
};

// A reply with status 400 or above. what() is "HTTP {status}"; body() is the
// reply body as received (at most 1 MiB of it).
class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string body, HttpHeaders headers);
    int status() const { return status_; }
    const std::string& body() const { return body_; }
    const HttpHeaders& headers() const { return headers_; }

private:
    int status_;
    std::string body_;
    HttpHeaders headers_;
};

class HttpResponse {
public:
    ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    int status() const;
    // Headers of the final reply (after redirects), names as sent.
    const HttpHeaders& headers() const;
    // First header of that name (case-insensitive), or empty.
    std::string header(const std::string& name) const;
    // The address that answered, after redirects.
    std::string url() const;

    // The rest of the body. Throws NetworkError when the transfer breaks.
    std::string read_all();
    // The next piece of the body, at most `max_bytes` long; empty at the end.
    // Waits until some data has arrived. Throws like read_all().
    std::string read(std::size_t max_bytes = 64 * 1024);
    // True once the body has been read to its end.
    bool at_end() const;

    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<HttpResponse> http_open(const HttpRequest& request, const HttpOptions& options);
// Both time-outs set to `timeout` seconds.
std::unique_ptr<HttpResponse> http_open(const HttpRequest& request, double timeout = 20);
// GET of a bare address.
std::unique_ptr<HttpResponse> http_open(const std::string& url, double timeout = 20);

// Percent-encodes for a form body or query: UTF-8 bytes, space as "+".
std::string form_encode(const std::string& text);
// "a=1&b=2" from the pairs in their order.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// Where the trusted roots come from for this process ("" for the system's);
// makes the choice on first use.
std::string http_ca_bundle_in_use();

}  // namespace rozodid
