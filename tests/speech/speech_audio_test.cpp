// The audio reader on real media made by scripts/make-test-media: every file
// holds silence with short 1 kHz bursts at known times, and each case finds
// the bursts' onsets in the samples read, which must sit where the timeline
// says (within 10 ms).
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "speech/speech_audio.h"
#include "support/test_support.h"

namespace rozodid {
namespace {

constexpr double kTolerance = 0.010;

std::string media(const char* name) { return test::test_media(QString("reader/") + name).toStdString(); }

// Seconds from the block's first sample to each burst onset: a sample above
// the threshold after at least 0.1 s of quiet.
std::vector<double> onsets(const std::vector<float>& x) {
    std::vector<double> out;
    long long last_loud = -WHISPER_RATE;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= 0.05f) continue;
        const auto at = static_cast<long long>(i);
        if (at - last_loud > WHISPER_RATE / 10) out.push_back(static_cast<double>(at) / WHISPER_RATE);
        last_loud = at;
    }
    return out;
}

void expect_onsets(const std::vector<float>& x, const std::vector<double>& want, const std::string& what) {
    const std::vector<double> got = onsets(x);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], kTolerance) << what << " burst " << i;
}

double seconds(const std::vector<float>& x) { return static_cast<double>(x.size()) / WHISPER_RATE; }

std::size_t samples_for(double sec) { return static_cast<std::size_t>(sec * WHISPER_RATE); }

TEST(SpeechAudio, ChoosesTheJapaneseTrackElseTheFirst) {
    struct Case {
        const char* file;
        int stream;
        double burst;
    } cases[] = {
        {"tracks_jpn.mkv", 2, 1.5},
        {"tracks_ja.mkv", 2, 1.5},
        {"tracks_untagged.mkv", 1, 0.5},
    };
    for (const Case& c : cases) {
        SpeechAudio a(media(c.file));
        EXPECT_EQ(a.stream_index(), c.stream) << c.file;
        a.seek(0);
        const auto [x, eof] = a.read(samples_for(2.5));
        expect_onsets(x, {c.burst}, c.file);
    }
}

TEST(SpeechAudio, RefusesFilesWithoutAudioAndUnreadableFiles) {
    try {
        SpeechAudio a(media("video_only.mkv"));
        FAIL() << "opened a file without audio";
    } catch (const AvError& e) {
        FAIL() << "wrong error: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "이 영상에는 오디오 트랙이 없습니다");
    }
    EXPECT_THROW(SpeechAudio(media("missing.mkv")), AvError);
    QTemporaryDir tmp;
    const QString junk = tmp.path() + "/junk.mkv";
    ASSERT_TRUE(test::write_all(junk, QByteArray(4096, 'x')));
    EXPECT_THROW(SpeechAudio(junk.toStdString()), AvError);
}

TEST(SpeechAudio, ReadBeforeSeekIsAProgrammingError) {
    SpeechAudio a(media("gaps.mkv"));
    EXPECT_THROW(a.read(100), std::logic_error);
}

TEST(SpeechAudio, ContainerStartTimeIsTheTimelineZero) {
    SpeechAudio a(media("start_1400.ts"));
    EXPECT_NEAR(a.start_time(), 1.4, 1e-6);
    struct Case {
        long long seek_ms;
        double burst;
    } cases[] = {{0, 1.0}, {500, 0.5}, {950, 0.05}};
    for (const Case& c : cases) {
        a.seek(c.seek_ms);
        const auto [x, eof] = a.read(samples_for(1.5));
        EXPECT_FALSE(eof);
        expect_onsets(x, {c.burst}, "seek " + std::to_string(c.seek_ms));
        // The resampler keeps its last few input samples (1 ms) for the next frame.
        EXPECT_NEAR(a.next_time(), c.seek_ms / 1000.0 + seconds(x), 0.0015);
    }
}

TEST(SpeechAudio, GapsAreFilledAndLongHolesEndTheRead) {
    // Audio on the timeline: 0-1.5, 1.505-2.005, 2.205-3.205, 48.205-49.205;
    // bursts at 1.0, 2.505 and 48.505.
    SpeechAudio a(media("gaps.mkv"));
    a.seek(0);
    auto [x, eof] = a.read(samples_for(10));
    EXPECT_TRUE(eof);
    ASSERT_TRUE(a.jump_ms().has_value());
    EXPECT_EQ(*a.jump_ms(), 48205);
    EXPECT_FALSE(a.damaged());
    // The 5 ms gap is not filled, the 0.2 s one is; everything before the hole comes back.
    expect_onsets(x, {1.0, 2.505}, "before the hole");
    EXPECT_NEAR(seconds(x), 3.205, kTolerance);

    a.seek(*a.jump_ms());
    EXPECT_FALSE(a.jump_ms().has_value());
    std::tie(x, eof) = a.read(samples_for(0.5));
    expect_onsets(x, {0.3}, "after the hole");

    // A seek into the 0.2 s gap starts with silence up to the next frame.
    a.seek(2100);
    std::tie(x, eof) = a.read(samples_for(0.6));
    expect_onsets(x, {0.405}, "seek into the gap");
}

TEST(SpeechAudio, TimestampsJumpingBack) {
    // 5 s of audio (burst at 1.0), then 3 s whose clock starts 3 s or 0.5 s
    // too early (burst 0.7 s into them).
    struct Case {
        const char* file;
        double second_burst, length;
    } cases[] = {
        // Re-based: nothing dropped, nothing inserted.
        {"jump_back_3.ts", 5.7, 8.0},
        // Overlap: the first 0.5 s of the second part lies before the due time.
        {"jump_back_0.5.ts", 5.2, 7.5},
    };
    for (const Case& c : cases) {
        SpeechAudio a(media(c.file));
        a.seek(0);
        const auto [x, eof] = a.read(samples_for(20));
        EXPECT_TRUE(eof) << c.file;
        EXPECT_FALSE(a.jump_ms().has_value()) << c.file;
        expect_onsets(x, {1.0, c.second_burst}, c.file);
        EXPECT_NEAR(seconds(x), c.length, kTolerance) << c.file;
    }
}

TEST(SpeechAudio, SampleRateChangeMakesANewResampler) {
    SpeechAudio a(media("rate_change.mkv"));
    a.seek(0);
    const auto [x, eof] = a.read(samples_for(10));
    EXPECT_TRUE(eof);
    expect_onsets(x, {1.0, 3.0}, "48000 then 44100 Hz");
    EXPECT_NEAR(seconds(x), 4.0, kTolerance);
    EXPECT_EQ(a.resamplers_made(), 2);
    // A seek starts a fresh one too.
    a.seek(2500);
    const auto [y, eof2] = a.read(samples_for(1));
    expect_onsets(y, {0.5}, "after a seek");
    EXPECT_EQ(a.resamplers_made(), 3);
}

// Decoding-error records in the log of this test's home folder.
int decode_error_records(const std::string& log) {
    const QByteArray text = test::read_all(QString::fromStdString(log));
    return static_cast<int>(text.count("WARNING 오디오 디코드 오류("));
}

TEST(SpeechAudio, DamagedData) {
    test::TempHome home;
    log_open();
    {
        // 49 bad frames in a row: passed over, the audio after them keeps its time.
        SpeechAudio a(media("damaged_49.mkv"));
        a.seek(0);
        const auto [x, eof] = a.read(samples_for(20));
        EXPECT_TRUE(eof);
        EXPECT_FALSE(a.damaged());
        expect_onsets(x, {1.0, 8.0}, "49 errors");
        EXPECT_NEAR(seconds(x), 10.0, kTolerance);
        EXPECT_EQ(decode_error_records(log_path()), 49);
        EXPECT_TRUE(test::read_all(QString::fromStdString(log_path())).contains("오디오 디코드 오류(49): "));
    }
    {
        // 50 in a row: the read ends with what came before, and the mark stays.
        SpeechAudio a(media("damaged_50.mkv"));
        a.seek(0);
        const auto [x, eof] = a.read(samples_for(20));
        EXPECT_TRUE(eof);
        EXPECT_TRUE(a.damaged());
        expect_onsets(x, {1.0}, "50 errors");
        EXPECT_NEAR(seconds(x), 2.0, kTolerance);
        EXPECT_EQ(decode_error_records(log_path()), 49 + 50);
        a.seek(7000);
        const auto [y, eof2] = a.read(samples_for(2));
        EXPECT_FALSE(eof2);
        EXPECT_TRUE(a.damaged());
        expect_onsets(y, {1.0}, "after the damage");
    }
    log_close();
}

TEST(SpeechAudio, AacInMatroskaKeepsPaceWithTheTimeline) {
    // Matroska rounds each 1024-sample frame's time to the millisecond.
    SpeechAudio a(media("aac_bursts.mkv"));
    a.seek(0);
    // One long read may run over by part of a frame, never short.
    auto [x, eof] = a.read(320000);
    EXPECT_FALSE(eof);
    EXPECT_GE(x.size(), 320000u);
    EXPECT_LT(x.size(), 320000u + 1024u);
    EXPECT_NEAR(a.next_time(), seconds(x), 0.0015);
    // Reads continue where the previous one ended.
    std::vector<float> all = x;
    while (!eof) {
        std::tie(x, eof) = a.read(samples_for(3.3));
        all.insert(all.end(), x.begin(), x.end());
    }
    // The encoder's 1024 priming samples stay in this file (21 ms), the same
    // for every burst: what must not grow is the distance between them.
    const std::vector<double> got = onsets(all);
    ASSERT_EQ(got.size(), 3u);
    const double delay = got[0] - 5.0;
    EXPECT_NEAR(delay, 1024.0 / 48000, kTolerance);
    expect_onsets(all, {5.0 + delay, 15.0 + delay, 25.0 + delay}, "AAC bursts");
    EXPECT_NEAR(seconds(all), 30.0 + delay, 0.03);
}

}  // namespace
}  // namespace rozodid
