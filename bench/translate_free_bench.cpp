// The free engines over 1000 Japanese subtitle lines against a loopback HTTPS
// server that answers every request after 50 ms. Prints the requests made, the
// number the packing rule needs, and the wall time against requests x 50 ms.
//
//   translate_free_bench [--lines N] [--engine google|mymemory|both] [--delay MS]
#include "fake_services.h"
#include "translate/free_translate.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace rozodid;
using namespace std::chrono;

namespace {

// The server's answer delay (--delay MS changes it, to see the cost of a request alone).
milliseconds DELAY(50);

// Subtitle-like lines of varied length, a few with a line break and a few empty.
std::vector<std::string> japanese_lines(int n) {
    const char* const parts[] = {"ねえ、", "ちょっと待って", "本当にそう思うの？", "今日は雨が降りそうだね", "行こう！",
                                 "そんなこと言われても", "分かった", "明日の朝、駅の前で会おう", "どうして",
                                 "あの人は誰なんだろう", "大丈夫だよ", "もう一度だけ聞かせて"};
    const int count = sizeof(parts) / sizeof(parts[0]);
    std::vector<std::string> lines;
    // The fixed seed gives the same lines in every run, so request counts can be compared between
    // runs. Unsigned overflow in the generator wraps by definition.
    unsigned seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::string line;
        // Takes high bits, since the low bits of such a generator repeat after short periods. The
        // result is 1 to 3 pieces.
        const int pieces = 1 + static_cast<int>((seed >> 16) % 3);
        for (int k = 0; k < pieces; ++k) {
            // The test depends on the line's seed and not on k, so a three-piece line has either
            // two breaks or none. It never starts with one.
            if (k && (seed >> 20) % 7 == 0) line += '\n';
            // A step of 5 through 12 parts keeps the pieces of one line different: a start at 11
            // goes on to 4 and 9.
            line += parts[((seed >> 8) + k * 5) % count];
        }
        if (i % 97 == 0) line.clear();
        lines.push_back(line);
    }
    return lines;
}

// Walks the prepared lines as the packer would, moving on by the size of each pack and counting
// one request per pack. An empty list still counts the probe.
std::size_t google_requests_needed(const std::vector<std::string>& lines) {
    std::vector<std::string> prepared;
    for (const auto& l : lines) prepared.push_back(google_prepare_line(l));
    std::size_t n = 1;  // the probe
    for (std::size_t start = 0; start < prepared.size(); start += google_pack_count(prepared, start)) ++n;
    return n;
}

// Counts one request for each line that holds more than spaces and line breaks.
std::size_t mymemory_requests_needed(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) {
        std::string flat = l;
        for (char& c : flat)
            if (c == '\n') c = ' ';
        if (flat.find_first_not_of(' ') != std::string::npos) ++n;
    }
    return n;
}

// Clears the recorded requests first, so the count belongs to this engine alone.
void run(const char* name, test::FakeServices& fake, const std::vector<std::string>& lines, std::size_t needed) {
    fake.clear_requests();
    const auto t0 = steady_clock::now();
    const auto result = _free_translate(lines, "ja", "ko");
    const double wall = duration<double>(steady_clock::now() - t0).count();
    std::size_t translated = 0, non_empty = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        ++non_empty;
        // A line that came back unchanged does not count as translated.
        if (result[i] && *result[i] != lines[i]) ++translated;
    }
    const std::size_t made = fake.requests().size();
    // The time the requests would take one after the other: 40 requests at 50 ms make 2.0 s, and a
    // wall time of 2.1 s is then +5.0 % over. The tiny minimum keeps the division valid with a
    // delay of 0.
    const double floor = std::max(1e-9, made * duration<double>(DELAY).count());
    std::printf("%-9s lines %zu  translated %zu of %zu  requests %zu (packing rule: %zu)  wall %.3f s  "
                "requests x delay %.3f s  over %+.1f %%\n",
                name, lines.size(), translated, non_empty, made, needed, wall, floor, 100.0 * (wall - floor) / floor);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int n = 1000;
    std::string engine = "both";
    // Options are read as name and value pairs. A last name without a value is ignored, and so is
    // an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--lines")) n = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--engine")) engine = argv[i + 1];
        if (!std::strcmp(argv[i], "--delay")) DELAY = milliseconds(std::atoi(argv[i + 1]));
    }
    test::open_test_log();
    test::FakeServices fake;
    const auto lines = japanese_lines(n);

    if (engine == "google" || engine == "both") {
        fake.set_google([](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(DELAY);
            test::FakeServices::google_ok(req, res);
        });
        run("google", fake, lines, google_requests_needed(lines));
    }
    if (engine == "mymemory" || engine == "both") {
        // Google answers 503 here, so that the translations have to come from MyMemory. The 1
        // added to the expected count below stands for one such failed request.
        fake.set_google([](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(DELAY);
            res.status = 503;
        });
        fake.set_mymemory([](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(DELAY);
            test::FakeServices::mymemory_ok(req, res);
        });
        run("mymemory", fake, lines, 1 + mymemory_requests_needed(lines));
    }
    return 0;
}
