// rozodid-cli asr reads the audio of any media file through the audio reader.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "speech/speech_audio.h"
#include "support/test_support.h"
#include "whisper/model_writer.h"

namespace rozodid {
namespace {

using test::CliRun;

CliRun asr(const QStringList& args) { return test::run_cli(QStringList{"asr"} + args, 240000); }

TEST(CliAsr, TranscribesVideoFilesAndNamesWhatIsMissing) {
    QTemporaryDir dir;
    const QString model = dir.path() + "/tiny";
    whisper::testing::write_test_model(model.toStdString(), {});
    const QStringList fixed{"--no-vad", "--temperature", "0", "--threads", "2", "--compute", "float32"};

    // A video with AAC audio, directly.
    const CliRun video = asr(QStringList{model, test::test_media("speech_ja.mkv"), "--json"} + fixed);
    ASSERT_EQ(video.status, 0) << video.err.toStdString();
    const auto segments = nlohmann::json::parse(video.out.toStdString());
    ASSERT_TRUE(segments.is_array());
    ASSERT_FALSE(segments.empty());
    SpeechAudio reader(test::test_media("speech_ja.mkv").toStdString());
    reader.seek(0);
    const double duration = static_cast<double>(reader.read(std::size_t{1} << 30).first.size()) / WHISPER_RATE;
    ASSERT_GT(duration, 5.0);
    for (const auto& s : segments) {
        EXPECT_GE(s["start"].get<double>(), 0.0);
        EXPECT_LE(s["end"].get<double>(), duration + 0.02);
    }

    // A long hole in the audio keeps later times on the media's timeline.
    const CliRun holes = asr(QStringList{model, test::test_media("reader/gaps.mkv"), "--json"} + fixed);
    ASSERT_EQ(holes.status, 0) << holes.err.toStdString();
    const auto hole_segments = nlohmann::json::parse(holes.out.toStdString());
    ASSERT_FALSE(hole_segments.empty());
    // 49.2 s of timeline: the 30 s windows reach past the hole.
    EXPECT_GT(hole_segments.back()["start"].get<double>(), 29.9);

    const CliRun silent = asr({model, test::test_media("reader/video_only.mkv")});
    EXPECT_EQ(silent.status, 1);
    EXPECT_TRUE(silent.err.contains("cannot read the media: 이 영상에는 오디오 트랙이 없습니다"))
        << silent.err.toStdString();
}

}  // namespace
}  // namespace rozodid
