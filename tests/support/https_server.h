// Loopback HTTPS servers for tests: a test CA and server certificates made at
// run time with the openssl program, and a cpp-httplib server on 127.0.0.1.
// The program trusts the test CA through ROZODID_CA_BUNDLE, which the first
// server of a test process sets (the opener reads it once per process).
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rozodid::test {

struct TestCertificates {
    std::string dir;
    std::string ca_pem;          // the CA the program is told to trust
    std::string server_cert;     // 127.0.0.1 / localhost, signed by that CA
    std::string server_key;
    std::string rogue_cert;      // same names, signed by a CA nobody trusts
    std::string rogue_key;
};

// Made once per test process; throws std::runtime_error when openssl fails.
const TestCertificates& test_certificates();

// Points ROZODID_CA_BUNDLE at the test CA (before the first request).
void trust_test_ca();

class HttpsServer {
public:
    // trusted = false serves the rogue certificate. port = 0 takes a free one;
    // another binds that port again, to stand in for a server that restarted.
    explicit HttpsServer(bool trusted = true, int port = 0);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::Server& http() { return *server_; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "") const;

    // Starts serving (after the handlers are registered).
    void start();
    // For handlers that stay silent: returns once the server is shutting down.
    void wait_for_shutdown();
    // TCP connections that brought at least one request so far.
    int connections() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::set<std::pair<std::string, int>> peers_;  // client address and port of each connection
    std::vector<std::pair<int, int>> server_sockets_;  // descriptor and client port of each connection
};

}  // namespace rozodid::test
