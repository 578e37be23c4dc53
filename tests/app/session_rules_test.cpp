// The rules of what is remembered between runs, on plain values.
#include "app/session_rules.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace rozodid {
namespace {

// Both limits are 10000 ms and inclusive: of 600000 ms, 10000 and 590000 are kept, 9999 and 590001
// are not. With length -1 there is no end to measure from, so 123456 is kept. The rows share one
// store, so 590001 must also erase the 590000 kept by the row before it.
TEST(ResumeStore, KeepsPositionsAwayFromBothEnds) {
    ResumeStore store;
    const struct {
        long long time, length;
        std::optional<long long> kept;
    } cases[] = {
        {9999, 600000, std::nullopt}, {10000, 600000, 10000}, {590000, 600000, 590000},
        {590001, 600000, std::nullopt}, {-1, 600000, std::nullopt}, {123456, -1, 123456},
    };
    for (const auto& c : cases) {
        store.remember("/v/a.mkv", c.time, c.length);
        EXPECT_EQ(store.position("/v/a.mkv"), c.kept) << c.time << "/" << c.length;
    }
    // A position near an end also forgets the one kept before.
    store.remember("/v/a.mkv", 60000, 600000);
    store.remember("/v/a.mkv", 1000, 600000);
    EXPECT_EQ(store.position("/v/a.mkv"), std::nullopt);
}

TEST(ResumeStore, AtMostFiveHundredVideosTheOldestGoFirst) {
    ResumeStore store;
    // 502 videos go in, two more than fit, so 0 and 1 drop out and 2 is the oldest left. The
    // length 0 keeps the end limit out of play.
    for (int i = 0; i < 502; ++i) store.remember(QString("/v/%1.mkv").arg(i), 20000 + i, 0);
    // Remembering a video again moves it to the newest place. That leaves 3 as the oldest, and
    // adding 502 pushes out 3 instead of 2.
    store.remember("/v/2.mkv", 30000, 0);  // played again: now the most recent
    store.remember("/v/502.mkv", 40000, 0);
    EXPECT_EQ(store.size(), RESUME_MAX_VIDEOS);
    EXPECT_EQ(store.position("/v/0.mkv"), std::nullopt);
    EXPECT_EQ(store.position("/v/3.mkv"), std::nullopt);
    EXPECT_EQ(store.position("/v/2.mkv"), 30000);
    EXPECT_EQ(store.position("/v/4.mkv"), 20004);

    std::vector<std::string> problems;
    const ResumeStore back = ResumeStore::from_json(store.to_json(), &problems);
    EXPECT_TRUE(problems.empty());
    // Comparing the JSON of both stores covers every entry, not just the ones looked up above.
    EXPECT_EQ(back.to_json(), store.to_json());
}

TEST(ResumeStore, DamagedEntriesAreSkippedAndReported) {
    std::vector<std::string> problems;
    const Json value = Json::parse(R"([{"path": "/v/a.mkv", "ms": 20000}, {"path": 3, "ms": 1}, "x",
                                        {"path": "/v/b.mkv", "ms": -5}, {"path": "/v/c.mkv", "ms": 30000}])");
    // Three of the five entries are damaged: a number as path, a bare string and a negative time.
    // They share a single report, and the good entries on either side of them survive.
    const ResumeStore store = ResumeStore::from_json(value, &problems);
    EXPECT_EQ(store.position("/v/a.mkv"), 20000);
    EXPECT_EQ(store.position("/v/c.mkv"), 30000);
    EXPECT_EQ(store.size(), 2u);
    ASSERT_EQ(problems.size(), 1u);
    problems.clear();
    // A value that is no list at all gives an empty store and one report.
    EXPECT_EQ(ResumeStore::from_json(Json("oops"), &problems).size(), 0u);
    EXPECT_EQ(problems.size(), 1u);
}

TEST(RememberedSession, RoundTripAndDefaults) {
    Config config;
    std::vector<std::string> problems;
    // Absent keys are not damage: an empty config gives the defaults without a report.
    EXPECT_EQ(read_session(config, &problems), RememberedSession{});
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(config.snapshot(), Json::object()) << "reading sets nothing";

    RememberedSession s;
    s.volume = 35;
    s.muted = true;
    s.rate = 1.25;
    s.repeat = RepeatMode::one;
    s.shuffle = true;
    // The geometry has to be base64 text, since reading refuses anything else as damaged.
    s.window_geometry = QByteArray("geometry bytes").toBase64();
    s.window_maximized = true;
    s.playlist_width = 410;
    s.playlist_visible = false;
    s.playlist_detached = true;
    s.last_playlist = {"/v/한글 영상.mkv", "/v/b.mp4"};
    // Writing the session must leave keys it does not know in place.
    config.set("unknown_key", "kept");
    write_session(s, config);
    EXPECT_EQ(read_session(config, &problems), s);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(config.get("unknown_key"), "kept");
}

TEST(RememberedSession, ADamagedValueFallsBackAloneAndIsNamed) {
    // A value of the right type can still be refused, such as volume 151 or rate 1.1. A null
    // counts as damage, not as an absent key, and one wrong element spoils the whole playlist.
    const struct {
        const char* key;
        Json value;
    } damaged[] = {
        {keys::VOLUME, 151}, {keys::VOLUME, "90"}, {keys::MUTED, "yes"}, {keys::RATE, 1.1},
        {keys::REPEAT, "twice"}, {keys::SHUFFLE, 1}, {keys::WINDOW_GEOMETRY, "not base64 !"},
        {keys::PLAYLIST_WIDTH, -3}, {keys::LAST_PLAYLIST, Json::array({"/a", 2})},
        {keys::PLAYLIST_DETACHED, nullptr},
    };
    for (const auto& d : damaged) {
        Config config;
        // Three good values that differ from the defaults go in first. The damaged one then
        // replaces one of them or sits beside them, so a fallback that spread to other keys would
        // show.
        config.set(keys::VOLUME, 40);
        config.set(keys::SHUFFLE, true);
        config.set(keys::LAST_PLAYLIST, Json::array({"/v/a.mkv"}));
        config.set(d.key, d.value);
        std::vector<std::string> problems;
        const RememberedSession s = read_session(config, &problems);
        ASSERT_EQ(problems.size(), 1u) << d.key << " " << d.value.dump();
        EXPECT_NE(problems[0].find(d.key), std::string::npos);
        const RememberedSession defaults;
        // The default is expected only in the row that damages this very key; in the other rows
        // the good value set above must come through.
        EXPECT_EQ(s.volume, std::string(d.key) == keys::VOLUME ? defaults.volume : 40) << d.key;
        EXPECT_EQ(s.shuffle, std::string(d.key) == keys::SHUFFLE ? defaults.shuffle : true) << d.key;
        EXPECT_EQ(s.last_playlist, std::string(d.key) == keys::LAST_PLAYLIST ? QStringList{} : QStringList{"/v/a.mkv"})
            << d.key;
    }
}

}  // namespace
}  // namespace rozodid
