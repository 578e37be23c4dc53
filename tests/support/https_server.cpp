#include "support/https_server.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace rozodid::test {

namespace {

int local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
    return ntohs(addr.sin_port);
}

int peer_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
    return ntohs(addr.sin_port);
}

// The server's end of the connection from client port `peer`; -1 if none.
int server_socket(int port, int peer) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (local_port(fd) == port && peer_port(fd) == peer) return fd;
    }
    return -1;
}

void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

// A CA in <dir>/<name>-ca.* and a server certificate for the loopback names.
void make_chain(const std::string& dir, const std::string& name) {
    const std::string p = dir + "/" + name;
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Rozodid " +
        name + " test CA' -keyout '" + p + "-ca.key' -out '" + p + "-ca.pem'");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' -keyout '" + p +
        "-server.key' -out '" + p + "-server.csr'");
    {
        std::ofstream ext(p + "-ext.cnf");
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
    }
    run("openssl x509 -req -days 2 -in '" + p + "-server.csr' -CA '" + p + "-ca.pem' -CAkey '" + p +
        "-ca.key' -CAcreateserial -extfile '" + p + "-ext.cnf' -out '" + p + "-server.pem'");
}

}  // namespace

const TestCertificates& test_certificates() {
    static QTemporaryDir dir;
    static const TestCertificates certs = [] {
        if (!dir.isValid()) throw std::runtime_error("no temporary folder for certificates");
        TestCertificates c;
        c.dir = dir.path().toStdString();
        make_chain(c.dir, "trusted");
        make_chain(c.dir, "rogue");
        c.ca_pem = c.dir + "/trusted-ca.pem";
        c.server_cert = c.dir + "/trusted-server.pem";
        c.server_key = c.dir + "/trusted-server.key";
        c.rogue_cert = c.dir + "/rogue-server.pem";
        c.rogue_key = c.dir + "/rogue-server.key";
        return c;
    }();
    return certs;
}

void trust_test_ca() { setenv("ROZODID_CA_BUNDLE", test_certificates().ca_pem.c_str(), 1); }

HttpsServer::HttpsServer(bool trusted, int port) {
    const auto& certs = test_certificates();
    trust_test_ca();
    server_ = trusted ? std::make_unique<httplib::SSLServer>(certs.server_cert.c_str(), certs.server_key.c_str())
                      : std::make_unique<httplib::SSLServer>(certs.rogue_cert.c_str(), certs.rogue_key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("test HTTPS server could not load its certificate");
    // Headers and body go out as separate writes; held back for the client's
    // delayed acknowledgement, each answer would cost some 40 ms more than a
    // real service's.
    server_->set_tcp_nodelay(true);
    // A client's port stays its own while the connection lives, so distinct
    // peers are distinct connections.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        if (peers_.emplace(req.remote_addr, req.remote_port).second) {
            // Found while this worker holds the connection, so the descriptor is its own.
            const int fd = server_socket(port_, req.remote_port);
            if (fd >= 0) server_sockets_.emplace_back(fd, req.remote_port);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
    if (port_ <= 0) throw std::runtime_error("test HTTPS server could not bind");
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    // A worker waits up to its keep-alive time (5 s) on a connection the client
    // keeps idle, and stop() does not cut that short. Shutting the socket wakes
    // it at once. The check just before guards against a descriptor its worker
    // has closed and the process reused since.
    {
        std::lock_guard lock(mutex_);
        for (const auto& [fd, peer] : server_sockets_)
            if (local_port(fd) == port_ && peer_port(fd) == peer) shutdown(fd, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::start() {
    // The socket already listens; early connections wait in its queue.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the loop runs: wait for it, or a quick test would hang in the destructor.
    while (!server_->is_running()) std::this_thread::yield();
}

int HttpsServer::connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(peers_.size());
}

void HttpsServer::wait_for_shutdown() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopping_; });
}

}  // namespace rozodid::test
