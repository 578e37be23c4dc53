// Helper of kill_safety_test: saves the settings, a playlist and a subtitle
// file in DIR over and over, alternating between a small and a large version
// of each, and prints one line after every completed save until it is killed.
#include "base/config.h"
#include "base/credentials.h"
#include "playlist/playlist_file.h"
#include "subtitles/subtitle_writer.h"

#include <QStringList>
#include <cstdio>
#include <string>

using namespace rozodid;

namespace {

Config settings(bool large) {
    Config c;
    c.set(keys::LIVE_TRANSLATE, large);
    c.set(keys::SUB_SIZE, large ? 48 : 20);
    if (large) c.set("note", std::string(300000, 'x'));
    return c;
}

QStringList playlist(bool large) {
    QStringList out;
    for (int i = 0; i < (large ? 20000 : 2); ++i) out << QStringLiteral("/media/영상 %1.mkv").arg(i);
    return out;
}

Subtitle subtitle(bool large) {
    Subtitle out;
    for (int i = 0; i < (large ? 20000 : 2); ++i) out.push_back({i * 1000LL, i * 1000LL + 900, "자막 " + std::to_string(i)});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    MemoryCredentialStore store;
    for (long round = 0;; ++round) {
        const bool large = round % 2 == 0;
        save_config_file(dir, settings(large), store);
        std::printf("saved\n");
        write_playlist_file(QString::fromStdString(dir + "/list.m3u"), playlist(large));
        std::printf("saved\n");
        save_srt_file(dir + "/movie.srt", subtitle(large));
        std::printf("saved\n");
        std::fflush(stdout);
    }
}
