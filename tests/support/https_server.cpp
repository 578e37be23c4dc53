#include "support/https_server.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace rozodid::test {

namespace {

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

HttpsServer::HttpsServer(bool trusted) {
    const auto& certs = test_certificates();
    trust_test_ca();
    server_ = trusted ? std::make_unique<httplib::SSLServer>(certs.server_cert.c_str(), certs.server_key.c_str())
                      : std::make_unique<httplib::SSLServer>(certs.rogue_cert.c_str(), certs.rogue_key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("test HTTPS server could not load its certificate");
    // Headers and body go out as separate writes; held back for the client's
    // delayed acknowledgement, each answer would cost some 40 ms more than a
    // real service's.
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTPS server could not bind");
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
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

void HttpsServer::wait_for_shutdown() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopping_; });
}

}  // namespace rozodid::test
