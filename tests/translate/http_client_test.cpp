// The opener against loopback HTTPS servers with a CA made for the test.
#include "base/http_client.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace rozodid {
namespace {

using test::HttpsServer;

// Runs first in this process: several threads make the first request together,
// while the trusted roots are still being chosen.
TEST(HttpClient, FirstRequestsFromManyThreadsAtOnce) {
    HttpsServer server;
    server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hi", "text/plain");
    });
    server.start();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            try {
                if (http_open(server.url("/hello"))->read_all() == "hi") ++ok;
            } catch (const std::exception&) {
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(http_ca_bundle_in_use(), test::test_certificates().ca_pem);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
    HttpsServer server;
    server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
        res.set_header("X-Seen-Key", req.get_header_value("x-api-key"));
        res.set_content("got:" + req.body, "text/plain; charset=utf-8");
    });
    server.start();
    HttpRequest request{"POST", server.url("/echo"), {{"User-Agent", "Dozozez/1.0"}, {"x-api-key", "k1"}},
                        "한국어 body"};
    auto response = http_open(request);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->header("x-seen-agent"), "Dozozez/1.0");
    EXPECT_EQ(response->header("X-SEEN-KEY"), "k1");
    EXPECT_EQ(response->header("absent"), "");
    EXPECT_EQ(response->read_all(), "got:한국어 body");
    EXPECT_TRUE(response->at_end());
    EXPECT_EQ(response->read(), "");
}

TEST(HttpClient, RefusesAServerTheBundleDoesNotTrust) {
    HttpsServer trusted;  // makes sure the test CA is the one in use
    HttpsServer rogue(false);
    rogue.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    rogue.start();
    try {
        http_open(rogue.url("/"));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const NetworkError& e) {
        EXPECT_FALSE(e.timed_out());
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, FollowsRedirects) {
    HttpsServer server;
    server.http().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/middle", 301);
        res.set_content("moved", "text/plain");
    });
    server.http().Get("/middle", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 302); });
    server.http().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Final", "yes");
        res.set_content("arrived", "text/plain");
    });
    server.start();
    auto response = http_open(server.url("/old"));
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->header("X-Final"), "yes");
    EXPECT_EQ(response->url(), server.url("/new"));
    EXPECT_EQ(response->read_all(), "arrived");
}

TEST(HttpClient, ErrorStatusesCarryStatusAndBody) {
    HttpsServer server;
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("{\"error\":\"nope\"}", "application/json");
    });
    server.http().Post("/limit", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_content(std::string(5000, 'z'), "text/plain");
    });
    server.start();
    struct Case {
        HttpRequest request;
        int status;
        std::string body;
    } cases[] = {
        {{"GET", server.url("/missing"), {}, ""}, 404, "{\"error\":\"nope\"}"},
        {{"POST", server.url("/limit"), {}, "x"}, 429, std::string(5000, 'z')},
    };
    for (const auto& c : cases) {
        try {
            http_open(c.request);
            ADD_FAILURE() << "no error for " << c.request.url;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.body(), c.body);
            EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(c.status));
        }
    }
}

TEST(HttpClient, SilentServerTimesOut) {
    HttpsServer server;
    server.http().Get("/silent", [&](const httplib::Request&, httplib::Response&) { server.wait_for_shutdown(); });
    server.http().Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("first", 5);
                return true;
            }
            server.wait_for_shutdown();
            return false;
        });
    });
    server.start();
    try {
        http_open(server.url("/silent"), 1);
        FAIL() << "a silent server gave a reply";
    } catch (const NetworkError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
    }
    auto response = http_open(server.url("/stalls"), 1);
    EXPECT_EQ(response->read(), "first");
    try {
        response->read();
        FAIL() << "a stalled body did not time out";
    } catch (const NetworkError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
    }
}

TEST(HttpClient, ClosedPortIsANetworkError) {
    // A port that was just free: bound, then closed again without listening.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    try {
        http_open("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", 5);
        FAIL() << "a closed port answered";
    } catch (const NetworkError& e) {
        EXPECT_FALSE(e.timed_out()) << e.what();
    }
}

TEST(HttpClient, ReadsAChunkedBodyPieceByPiece) {
    HttpsServer server;
    const std::string big(9 << 20, 'b');  // past the reader's buffer limit: the transfer pauses and resumes
    server.http().Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            static const char* parts[] = {"alpha,", "beta,", "gamma"};
            const size_t index = offset == 0 ? 0 : offset == 6 ? 1 : offset == 11 ? 2 : 3;
            if (index == 3) {
                sink.done();
                return true;
            }
            sink.write(parts[index], std::strlen(parts[index]));
            return true;
        });
    });
    server.http().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
    server.start();

    auto response = http_open(server.url("/pieces"));
    std::string joined;
    for (std::string piece; !(piece = response->read(4)).empty();) {
        EXPECT_LE(piece.size(), 4u);
        joined += piece;
    }
    EXPECT_EQ(joined, "alpha,beta,gamma");

    auto large = http_open(server.url("/big"));
    std::string got;
    for (std::string piece; !(piece = large->read(1 << 16)).empty();) got += piece;
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got, big);
}

TEST(HttpClient, RangeHeaderReachesTheServer) {
    HttpsServer server;
    server.http().Get("/file", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Seen-Range", req.get_header_value("Range"));
        res.set_content("0123456789", "application/octet-stream");
    });
    server.start();
    auto response = http_open(HttpRequest{"GET", server.url("/file"), {{"Range", "bytes=4-"}}, ""});
    EXPECT_EQ(response->status(), 206);
    EXPECT_EQ(response->header("X-Seen-Range"), "bytes=4-");
    EXPECT_EQ(response->read_all(), "456789");
}

TEST(HttpClient, CancelTestEndsAWait) {
    HttpsServer server;
    std::atomic<bool> arrived{false};
    server.http().Get("/silent", [&](const httplib::Request&, httplib::Response&) {
        arrived = true;
        server.wait_for_shutdown();
    });
    server.start();
    HttpOptions options;
    options.read_timeout = 60;
    options.cancel = [&] { return arrived.load(); };
    EXPECT_THROW(http_open(HttpRequest{"GET", server.url("/silent"), {}, ""}, options), HttpCancelled);
}

TEST(HttpClient, FormEncoding) {
    EXPECT_EQ(form_encode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(form_encode("-_.~09AZaz"), "-_.~09AZaz");
    EXPECT_EQ(form_query({{"q", "テスト 1"}, {"langpair", "ja-JP|ko-KR"}}),
              "q=%E3%83%86%E3%82%B9%E3%83%88+1&langpair=ja-JP%7Cko-KR");
}

}  // namespace
}  // namespace rozodid
