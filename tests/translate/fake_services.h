// One loopback HTTPS server that speaks the four translation services'
// protocols (Google's /translate_a/single, MyMemory's /get, Gemini's
// generateContent, the Messages API with its event stream), with handlers a
// test can replace and a record of every request. The program is pointed at it
// through ROZODID_*_URL.
#pragma once

#include "support/https_server.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rozodid::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Recorded {
    std::string service;  // "google", "mymemory", "gemini", "claude"
    std::string method;
    std::string path;
    std::string target;   // path with query as sent
    httplib::Params params;
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const;
};

class FakeServices {
public:
    FakeServices();
    ~FakeServices();

    void set_google(Handler h);
    void set_mymemory(Handler h);
    void set_gemini(Handler h);
    void set_claude(Handler h);

    std::vector<Recorded> requests(const std::string& service = "") const;
    void clear_requests();
    HttpsServer& server() { return server_; }

    // The default behaviour of each service (usable inside replaced handlers).
    static void google_ok(const httplib::Request& req, httplib::Response& res);
    static void mymemory_ok(const httplib::Request& req, httplib::Response& res);
    static void gemini_ok(const httplib::Request& req, httplib::Response& res);
    static void claude_ok(const httplib::Request& req, httplib::Response& res);

    // What the defaults make of a line.
    static std::string google_of(const std::string& line) { return "구글(" + line + ")"; }
    static std::string mymemory_of(const std::string& line) { return "마이(" + line + ")"; }
    static std::string gemini_of(const std::string& line) { return "제미(" + line + ")"; }
    static std::string claude_of(const std::string& line) { return "클로(" + line + ")"; }

private:
    void route(const std::string& service, const httplib::Request& req, httplib::Response& res);
    HttpsServer server_;
    mutable std::mutex mutex_;
    Handler google_, mymemory_, gemini_, claude_;
    std::vector<Recorded> requests_;
};

// A Google reply body for the translated text (pieces per line, as the endpoint sends).
std::string google_reply(const std::string& translated);
// An event stream of one Messages answer whose text is `text`.
std::string claude_stream(const std::string& text, const std::string& stop_reason = "end_turn",
                          int input_tokens = 12, int output_tokens = 34);
// The user lines of a Messages request body / of a Gemini request body's prompt.
std::vector<std::string> claude_request_lines(const std::string& body);
std::vector<std::string> gemini_request_lines(const std::string& body);

// A process-wide private HOME with the log open; the log's text so far.
void open_test_log();
std::string test_log_text();

}  // namespace rozodid::test
