// The speech worker's loop on real audio: a video made by make-test-media read
// through the player's own audio reader, a playback clock the test moves, and
// an engine that hears loudness (each loud stretch is one spoken word). Where
// the cues land on the timeline says whether blocks, held-back cues and seeks
// line up with the audio.
#include "speech/loop_harness.h"
#include "speech/speech_audio.h"
#include "speech/speech_sources.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rozodid {
namespace {

constexpr float LOUD = 0.02f;
constexpr double QUIET_SEC = 0.3;  // a quieter stretch this long ends a word

// Loud stretches of a block, in seconds from its first sample.
std::vector<std::pair<double, double>> loud_stretches(const float* a, std::size_t n) {
    std::vector<std::pair<double, double>> out;
    const auto quiet = static_cast<std::size_t>(QUIET_SEC * WHISPER_RATE);
    std::size_t start = 0, last = 0;
    bool in = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(a[i]) < LOUD) continue;
        if (in && i - last > quiet) {
            out.emplace_back(start / double(WHISPER_RATE), (last + 1) / double(WHISPER_RATE));
            in = false;
        }
        if (!in) start = i, in = true;
        last = i;
    }
    if (in) out.emplace_back(start / double(WHISPER_RATE), (last + 1) / double(WHISPER_RATE));
    return out;
}

QString media() { return test::test_media("captions/speech_lines.mkv"); }

// The words of the whole file read straight through, in ms.
std::vector<std::pair<long long, long long>> reference_words() {
    SpeechAudio audio(media().toStdString());
    audio.seek(0);
    const auto [all, end] = audio.read(std::size_t{200} * WHISPER_RATE);
    EXPECT_TRUE(end);
    std::vector<std::pair<long long, long long>> words;
    for (const auto& [s, e] : loud_stretches(all.data(), all.size()))
        words.emplace_back(std::llround(s * 1000), std::llround(e * 1000));
    return words;
}

struct AudioRun {
    test::FakeTime time;
    double cost_ms = 200;
    std::function<bool(AudioRun&)> stop_when;

    std::vector<std::size_t> block_sizes;
    std::vector<long long> seeks;
    std::vector<int> sleeps;
    Subtitle cues;
    int completed = 0;

    void run() {
        auto model = std::make_shared<test::ScriptedModel>([this](const float* a, std::size_t n) {
            block_sizes.push_back(n);
            time.advance(cost_ms);
            check();
            std::vector<whisper::Segment> segs;
            for (const auto& [s, e] : loud_stretches(a, n)) segs.push_back(test::segment({{s, e, "声。"}}));
            return segs;
        });
        SpeechBackends real = default_speech_backends();
        SpeechBackends b;
        b.load_model = [model](const std::string&, const StatusFn&, const StopFn&) {
            return LoadedSpeechModel{model, "cpu"};
        };
        b.open_audio = [this, real](const std::string& video) -> std::unique_ptr<SpeechAudioSource> {
            return std::make_unique<Recorded>(real.open_audio(video), seeks);
        };
        b.monotonic = [this] { return time.wall / 1000.0; };
        b.sleep = [this](int ms, const StopFn&) {
            sleeps.push_back(ms);
            time.advance(ms);
            check();
        };
        auto translate = [](const std::vector<std::string>& texts, const CancelTest&) {
            TranslationResult r;
            for (const auto& t : texts) r.push_back("번역 " + t);
            return r;
        };
        SpeechSubtitler worker(media().toStdString(), [this] { return static_cast<long long>(time.play); },
                               [this] { return time.rate; }, translate, "small", "ja", b);
        self_ = &worker;
        QObject::connect(&worker, &SpeechSubtitler::cues,
                         [this](const Subtitle& c) { cues.insert(cues.end(), c.begin(), c.end()); });
        QObject::connect(&worker, &SpeechSubtitler::completed, [this] { ++completed; });
        QObject::connect(&worker, &SpeechSubtitler::failed,
                         [](const QString& s) { ADD_FAILURE() << s.toStdString(); });
        worker.run();
        self_ = nullptr;
    }

private:
    struct Recorded : SpeechAudioSource {
        Recorded(std::unique_ptr<SpeechAudioSource> a, std::vector<long long>& seeks) : a(std::move(a)), seeks(seeks) {}
        void seek(long long ms) override {
            seeks.push_back(ms);
            a->seek(ms);
        }
        std::pair<std::vector<float>, bool> read(std::size_t n) override { return a->read(n); }
        std::optional<long long> jump_ms() const override { return a->jump_ms(); }
        bool damaged() const override { return a->damaged(); }
        void close() override { a->close(); }
        std::unique_ptr<SpeechAudioSource> a;
        std::vector<long long>& seeks;
    };
    void check() {
        if (self_ && stop_when && stop_when(*this)) self_->stop();
        if (self_ && sleeps.size() > 5000) self_->stop();  // a runaway loop fails instead of hanging
    }
    SpeechSubtitler* self_ = nullptr;
};

std::function<bool(AudioRun&)> after_idle(std::size_t n) {
    return [n, seen = std::size_t{0}, blocks = std::size_t{0}](AudioRun& r) mutable {
        if (r.block_sizes.size() != blocks) blocks = r.block_sizes.size(), seen = r.sleeps.size();
        return r.sleeps.size() >= seen + n;
    };
}

// Each cue should be one reference word, whole, at its place on the timeline
// (within the loop's millisecond rounding).
void expect_words(const Subtitle& cues, const std::vector<std::pair<long long, long long>>& words) {
    ASSERT_EQ(cues.size(), words.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(cues[i].start), static_cast<double>(words[i].first), 3) << i;
        EXPECT_NEAR(static_cast<double>(cues[i].end), static_cast<double>(std::max(words[i].second, words[i].first + 1200)), 3) << i;
        EXPECT_EQ(cues[i].text, "번역 声。") << i;
    }
}

std::vector<std::pair<long long, long long>> words_between(long long from, long long to) {
    std::vector<std::pair<long long, long long>> out;
    for (const auto& w : reference_words())
        if (w.first >= from && w.first < to) out.push_back(w);
    return out;
}

TEST(SpeechLoopAudio, StartOfPlaybackFillsAheadAndHoldsBackTheCutWord) {
    const auto words = reference_words();
    // The media's words at 2, 12, 39.5, 50, 75, 100 and 125 s.
    ASSERT_EQ(words.size(), 7u);
    ASSERT_LT(words[2].first, 40000);
    ASSERT_GT(words[2].second, 40000);  // runs over the second block's end

    AudioRun r;
    r.time.playing = false;  // held at 0
    r.stop_when = after_idle(4);
    r.run();
    EXPECT_EQ(r.seeks, (std::vector<long long>{0}));
    // 0-20 s, 20-39.5 s (up to the cut word), then 39.5-59.5 s: 45 s ahead, so it waits.
    EXPECT_EQ(r.block_sizes, (std::vector<std::size_t>(3, 320000)));
    EXPECT_EQ(r.sleeps, (std::vector<int>(4, 300)));
    expect_words(r.cues, words_between(0, 59000));
    EXPECT_EQ(r.completed, 0);
}

TEST(SpeechLoopAudio, SeekIntoUnfinishedAudioReadsAheadOfItAndNotBack) {
    AudioRun r;
    r.cost_ms = 2000;
    // Three blocks take until 6 s of wall time; then, waiting, the user seeks
    // to 1:14, and 200 ms later the loop sees 74200.
    r.time.user_seeks = {{6100.0, 74000.0}};
    r.stop_when = after_idle(3);
    r.run();
    // Blocks cost 2 s: the reader starts 2.4 s ahead of the new position,
    // past the word at 75 s, and does not go back for what it skipped.
    ASSERT_EQ(r.seeks.size(), 2u);
    EXPECT_EQ(r.seeks[1], 76600);
    auto expected = words_between(0, 59000);
    for (const auto& w : words_between(76600, 200000)) expected.push_back(w);
    ASSERT_EQ(expected.size(), 6u);
    expect_words(r.cues, expected);
    EXPECT_EQ(r.completed, 0);  // 59-76.6 s was never heard
}

}  // namespace
}  // namespace rozodid
