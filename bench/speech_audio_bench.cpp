// Decodes one hour of AAC stereo 48 kHz audio to 16 kHz mono float through
// SpeechAudio::read in 20 s blocks, on one thread, and prints the speed as a
// multiple of real time; then times the ffmpeg program on the same file.
//   bench_speech_audio [MEDIA]   (default: made once in the build tree)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <string>

#include "speech/speech_audio.h"

using namespace rozodid;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : std::string(ROZODID_BENCH_BUILD_DIR) + "/bench-media/hour_aac.mkv";
    if (argc <= 1 && !std::filesystem::exists(path)) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::printf("making %s (once)...\n", path.c_str());
        std::fflush(stdout);
        // Two tones over pink noise, so the encoder has real work in every frame.
        const std::string tmp = path + ".tmp.mkv";
        const std::string cmd =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "\"anoisesrc=r=48000:a=0.05:c=pink:d=3600\" -f lavfi -i \"sine=f=440:r=48000:d=3600\" "
            "-f lavfi -i \"sine=f=660:r=48000:d=3600\" -filter_complex "
            "\"[1][2]amerge=inputs=2[t];[0]aformat=channel_layouts=stereo[n];[n][t]amix=inputs=2:normalize=0\" "
            "-ac 2 -c:a aac -b:a 128k -f matroska \"" + tmp + "\"";
        if (run(cmd) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the file\n");
            return 1;
        }
        std::filesystem::rename(tmp, path);
    }

    const auto start = Clock::now();
    SpeechAudio audio(path);
    audio.seek(0);
    std::size_t total = 0;
    int blocks = 0;
    for (bool end = false; !end;) {
        auto [block, e] = audio.read(static_cast<std::size_t>(20) * WHISPER_RATE);
        total += block.size();
        end = e;
        ++blocks;
    }
    const double ours = since(start);
    const double media_sec = static_cast<double>(total) / WHISPER_RATE;
    std::printf("SpeechAudio::read: %.1f s of audio in %d blocks, %.2f s: %.0fx real time\n", media_sec, blocks, ours,
                media_sec / ours);

    const auto ff_start = Clock::now();
    const int status = run("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i \"" + path +
                           "\" -ac 1 -ar 16000 -f f32le -y /dev/null");
    const double theirs = since(ff_start);
    if (status == 0)
        std::printf("ffmpeg program (decode + resample to 16 kHz mono f32): %.2f s: %.0fx real time\n", theirs,
                    media_sec / theirs);
    else
        std::printf("ffmpeg program failed (%d)\n", status);
    return 0;
}
