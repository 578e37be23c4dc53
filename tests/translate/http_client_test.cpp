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
    // The route must exist before start(), because the six threads ask for it at once and
    // http_open turns an error status such as 404 into an exception, which this test counts as a
    // missing answer.
    server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hi", "text/plain");
    });
    server.start();
    std::vector<std::thread> threads;
    // Six threads add to this, so it is atomic. The catch below swallows a failed request on
    // purpose: an exception that leaves a thread's function ends the whole process through
    // std::terminate, while here it shows up as a count below 6.
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            try {
                if (http_open(server.url("/hello"))->read_all() == "hi") ++ok;
            } catch (const std::exception&) {
            }
        });
    // The threads hold references to server and ok, so they must be joined before the count is
    // read and before either object goes out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(http_ca_bundle_in_use(), test::test_certificates().ca_pem);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
    HttpsServer server;
    // The handler sends the request's own headers and body back, so checks on the reply alone
    // cover both directions of the transfer.
    server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
        res.set_header("X-Seen-Key", req.get_header_value("x-api-key"));
        res.set_content("got:" + req.body, "text/plain; charset=utf-8");
    });
    server.start();
    // The fields are method, address, headers and body. The body mixes Hangul with ASCII: 3
    // syllables of 3 bytes plus 5 ASCII bytes make 14 bytes for 8 characters, so a length counted
    // in characters would cut it short.
    HttpRequest request{"POST", server.url("/echo"), {{"User-Agent", "Dozozez/1.0"}, {"x-api-key", "k1"}},
                        "한국어 body"};
    auto response = http_open(request);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->header("x-seen-agent"), "Dozozez/1.0");
    // Header names are matched without regard to case: the server set X-Seen-Agent and X-Seen-Key,
    // and the test asks in lower and in upper case. A header that is not there reads as an empty
    // string, not as an error.
    EXPECT_EQ(response->header("X-SEEN-KEY"), "k1");
    EXPECT_EQ(response->header("absent"), "");
    EXPECT_EQ(response->read_all(), "got:한국어 body");
    EXPECT_TRUE(response->at_end());
    // Reading past the end gives an empty string and does not throw. The loops in this file that
    // read in pieces depend on that as their stop condition.
    EXPECT_EQ(response->read(), "");
}

TEST(HttpClient, RefusesAServerTheBundleDoesNotTrust) {
    HttpsServer trusted;  // makes sure the test CA is the one in use
    HttpsServer rogue(false);
    // The route would answer 200, so a client that accepted the certificate would get a normal
    // response and run into FAIL() below instead of failing for some other reason.
    rogue.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    rogue.start();
    try {
        http_open(rogue.url("/"));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const NetworkError& e) {
        EXPECT_FALSE(e.timed_out());
        // The message has to name the certificate, since a NetworkError that is no timeout could
        // just as well be a refused connection, and then the test would pass without the check
        // having run.
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, FollowsRedirects) {
    HttpsServer server;
    // The chain has two hops with different codes, 301 to /middle and 302 to /new. The first hop
    // also carries a body, "moved", which must be dropped: the final read_all gives "arrived" and
    // nothing before it.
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
    // url() is the address that gave the final answer, not the one asked for. The redirects name
    // bare paths, so each has to be resolved against the server's address for this full address to
    // match.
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
    // An error status gives the caller no response object: http_open throws HttpError, which has
    // already read the body. The 5000 byte case checks that a longer error body arrives whole as
    // well.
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
            // The result is dropped because the call should throw. ADD_FAILURE lets the loop go on
            // to the next case, where FAIL would leave the test.
            http_open(c.request);
            ADD_FAILURE() << "no error for " << c.request.url;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.body(), c.body);
            // The message holds the status alone, for example "HTTP 404"; the server's body is
            // reachable through body() and is not mixed into the text.
            EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(c.status));
        }
    }
}

TEST(HttpClient, SilentServerTimesOut) {
    HttpsServer server;
    // This route sends not even a status, so the time limit has to end http_open itself. The
    // second route below sends its headers and a first chunk, so there the limit has to end a
    // later read().
    server.http().Get("/silent", [&](const httplib::Request&, httplib::Response&) { server.wait_for_shutdown(); });
    server.http().Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
        // httplib calls the provider again with offset set to the bytes written so far: 0 on the
        // first call, 5 after "first". The second call therefore blocks, and its final false ends
        // the transfer as broken, not as complete.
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
    // http_open succeeds here although the body never finishes, because the response is handed
    // over before its body is complete. The limit given at opening goes on to cover the reads.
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
    // The zeroed address leaves sin_port at 0, which makes bind() let the system pick a free port.
    // No fixed number can then clash with another program on the machine.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // getsockname() writes the chosen port back into addr. It is in network byte order, so it goes
    // through ntohs() before it is put into the address below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    try {
        http_open("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", 5);
        FAIL() << "a closed port answered";
    } catch (const NetworkError& e) {
        // Loopback refuses a connection to a port without a listener straight away, well within
        // the limit of 5, so the error must be told apart from a timeout.
        EXPECT_FALSE(e.timed_out()) << e.what();
    }
}

TEST(HttpClient, ReadsAChunkedBodyPieceByPiece) {
    HttpsServer server;
    // 9 << 20 is 9,437,184 bytes.
    const std::string big(9 << 20, 'b');  // past the reader's buffer limit: the transfer pauses and resumes
    server.http().Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            static const char* parts[] = {"alpha,", "beta,", "gamma"};
            // The offset tells which part is due: "alpha," is 6 bytes, so "beta," starts at 6, and
            // its 5 bytes put "gamma" at 11. After that the offset is 16, which gives index 3, the
            // end. Changing a part's length means changing these numbers too.
            const size_t index = offset == 0 ? 0 : offset == 6 ? 1 : offset == 11 ? 2 : 3;
            if (index == 3) {
                // done() is what closes the chunked body; returning true without it would only get
                // the provider called again.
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
    // The argument of read() is an upper bound, not a promised size: "alpha," with a limit of 4
    // needs at least two reads. Hence the test checks the size limit and the joined text, but not
    // how many pieces came.
    for (std::string piece; !(piece = response->read(4)).empty();) {
        EXPECT_LE(piece.size(), 4u);
        joined += piece;
    }
    EXPECT_EQ(joined, "alpha,beta,gamma");

    auto large = http_open(server.url("/big"));
    std::string got;
    // With at most 65,536 bytes a read, the body takes at least 144 reads, so the transfer has to
    // be resumed while the caller is part way through it.
    for (std::string piece; !(piece = large->read(1 << 16)).empty();) got += piece;
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got, big);
}

TEST(HttpClient, RangeHeaderReachesTheServer) {
    HttpsServer server;
    // The handler offers all 10 bytes and sets no status; httplib cuts the body to the requested
    // range and turns the answer into a 206. From offset 4 that leaves 6 bytes, "456789". The
    // client must treat 206 as success and not throw.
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
    // The server's thread sets this and the cancel test reads it. Because cancel turns true only
    // once the handler runs, the cancellation falls into the wait for a reply and not before the
    // request was sent.
    std::atomic<bool> arrived{false};
    server.http().Get("/silent", [&](const httplib::Request&, httplib::Response&) {
        arrived = true;
        server.wait_for_shutdown();
    });
    server.start();
    HttpOptions options;
    // Long enough that the cancel test ends the wait and not the time limit.
    options.read_timeout = 60;
    options.cancel = [&] { return arrived.load(); };
    EXPECT_THROW(http_open(HttpRequest{"GET", server.url("/silent"), {}, ""}, options), HttpCancelled);
}

TEST(HttpClient, RequestsInTurnShareOneConnection) {
    HttpsServer server;
    // The server closes a connection after this many requests. The five cases below make six, as
    // the redirect needs a second one, so a limit under six would add connections and break the
    // final count.
    server.http().set_keep_alive_max_count(100);
    server.http().Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("got:" + req.body, "text/plain");
    });
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("gone", "text/plain");
    });
    server.http().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text", 302); });
    server.start();
    // Each kind of ending that leaves the connection clean: a body read whole,
    // read in small pieces, an error status with its body, a redirect.
    struct Case {
        HttpRequest request;
        int status;
        std::string body;
        // Any other value is the byte limit for each read(): "got:abc" is 7 bytes, so pieces of 2
        // take at least four reads before the empty one that marks the end.
        std::size_t piece;  // 0: read_all
    } cases[] = {
        {{"GET", server.url("/text"), {}, ""}, 200, "plain", 0},
        {{"POST", server.url("/echo"), {}, "abc"}, 200, "got:abc", 2},
        {{"GET", server.url("/missing"), {}, ""}, 404, "gone", 0},
        {{"GET", server.url("/old"), {}, ""}, 200, "plain", 1},
        {{"POST", server.url("/echo"), {}, "last"}, 200, "got:last", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.url);
        try {
            // The response is destroyed at the end of the try block, before the next case starts.
            // No two transfers overlap, which is why a single connection can serve them all.
            auto response = http_open(c.request);
            EXPECT_EQ(response->status(), c.status);
            std::string body;
            if (c.piece == 0)
                body = response->read_all();
            else
                for (std::string piece; !(piece = response->read(c.piece)).empty();) body += piece;
            EXPECT_EQ(body, c.body);
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.body(), c.body);
        }
    }
    EXPECT_EQ(server.connections(), 1);
}

// A transfer that did not run to its end leaves nothing behind for the next
// request: it gets a fresh connection and a whole, correct answer.
TEST(HttpClient, AnUnfinishedTransferIsNotReused) {
    enum class End { DroppedHalfRead, TimedOut, Cancelled };
    for (End end : {End::DroppedHalfRead, End::TimedOut, End::Cancelled}) {
        SCOPED_TRACE(static_cast<int>(end));
        // A new server for each way of ending starts its connection count at zero, so the 2
        // expected below is exactly one for /stream and one for /text.
        HttpsServer server;
        server.http().set_keep_alive_max_count(100);
        std::atomic<bool> streaming{false};
        server.http().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("first", 5);
                    // Set after the first chunk is written, so a cancellation cannot come before
                    // the body has begun. It may still strike inside http_open or either read; the
                    // one try block around them accepts each of these.
                    streaming = true;
                    return true;
                }
                server.wait_for_shutdown();
                return false;
            });
        });
        server.http().Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("after", "text/plain");
        });
        server.start();

        HttpOptions options;
        // The short limit belongs to the timeout case alone. The other two get 60, so that a slow
        // machine does not turn them into timeouts.
        options.read_timeout = end == End::TimedOut ? 1 : 60;
        options.cancel = [&] { return end == End::Cancelled && streaming.load(); };
        try {
            auto response = http_open(HttpRequest{"GET", server.url("/stream"), {}, ""}, options);
            EXPECT_EQ(response->read(), "first");
            // In the dropped case nothing more is read: the response goes out of scope with its
            // body unfinished. The other two read again and must get an exception, which the catch
            // blocks match against the ending under test.
            if (end != End::DroppedHalfRead) {
                response->read();
                ADD_FAILURE() << "the stalled body ended";
            }
        } catch (const HttpCancelled&) {
            EXPECT_EQ(end, End::Cancelled);
        } catch (const NetworkError& e) {
            EXPECT_EQ(end, End::TimedOut);
            EXPECT_TRUE(e.timed_out()) << e.what();
        }
        // "after" also shows that no leftover bytes of /stream were taken for the start of this
        // answer.
        EXPECT_EQ(http_open(server.url("/text"))->read_all(), "after");
        EXPECT_EQ(server.connections(), 2);
    }
}

// The same address served again: a connection the old server left behind is
// dead, and the TLS session and the trust it earned count for nothing when a
// server with a certificate the bundle does not trust takes the port.
TEST(HttpClient, AServerOnTheSamePortAgainIsCheckedAfresh) {
    // Kept outside the blocks, because each server must be gone before the next one can bind the
    // same port.
    int port = 0;
    {
        HttpsServer first;
        first.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("one", "text/plain"); });
        first.start();
        port = first.port();
        EXPECT_EQ(http_open(first.url("/"))->read_all(), "one");
        EXPECT_EQ(http_open(first.url("/"))->read_all(), "one");
        // Two requests over one connection show that the client really keeps it. Otherwise there
        // would be nothing left over for the next server on this port to be confused with.
        EXPECT_EQ(first.connections(), 1);
    }
    {
        HttpsServer rogue(false, port);
        // If the system gave another port, the rest would pass without testing the same address,
        // so this one ends the test.
        ASSERT_EQ(rogue.port(), port);
        rogue.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("evil", "text/plain"); });
        rogue.start();
        try {
            http_open(rogue.url("/"));
            ADD_FAILURE() << "an untrusted certificate was accepted after a trusted one on the same address";
        } catch (const NetworkError& e) {
            EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        }
        // The client breaks off during the handshake, so the server counts no connection and the
        // request never reaches its route.
        EXPECT_EQ(rogue.connections(), 0);
    }
    // A trusted certificate on the same port works again: the refusal just before is not held
    // against the address.
    HttpsServer again(true, port);
    ASSERT_EQ(again.port(), port);
    again.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("two", "text/plain"); });
    again.start();
    EXPECT_EQ(http_open(again.url("/"))->read_all(), "two");
    EXPECT_EQ(again.connections(), 1);
}

// Threads at once: every answer reaches the thread that asked, and no more
// connections are opened than requests ran at the same time.
TEST(HttpClient, ThreadsAtOnceKeepTheirAnswersAndConnections) {
    constexpr int THREADS = 4, EACH = 6;
    HttpsServer server;
    server.http().set_keep_alive_max_count(100);
    // The answer is the asker's own value, such as "2-5" for thread 2 and request 5. The 24 values
    // all differ, so an answer handed to the wrong thread lowers the count.
    server.http().Get("/id", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_param_value("v"), "text/plain");
    });
    server.start();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                const std::string v = std::to_string(t) + "-" + std::to_string(i);
                try {
                    if (http_open(server.url("/id?v=" + v))->read_all() == v) ++right;
                } catch (const std::exception&) {
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), THREADS * EACH);
    EXPECT_GE(server.connections(), 1);
    // A thread sends its six requests one after another, so at most four run at once. Fewer
    // connections are fine, since threads that happen to run in turn can share one; hence a range
    // and not an exact count.
    EXPECT_LE(server.connections(), THREADS);
}

TEST(HttpClient, FormEncoding) {
    // Form rules, not path rules: a space becomes + and the slash is escaped. Other characters are
    // escaped byte by byte, so é, two bytes in UTF-8, gives %C3%A9.
    EXPECT_EQ(form_encode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(form_encode("-_.~09AZaz"), "-_.~09AZaz");
    // The pairs keep the order given. Only names and values are escaped; the = and & between them
    // stay as they are.
    EXPECT_EQ(form_query({{"q", "テスト 1"}, {"langpair", "ja-JP|ko-KR"}}),
              "q=%E3%83%86%E3%82%B9%E3%83%88+1&langpair=ja-JP%7Cko-KR");
}

}  // namespace
}  // namespace rozodid
