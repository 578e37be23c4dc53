// Playlist files: M3U, and JSON. Every failure must be the playlist's own error.
#include "playlist/playlist_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (auto* parse : {&rozodid::parse_m3u, &rozodid::parse_json_playlist}) {
        try {
            const QStringList paths = parse(bytes);
            rozodid::json_playlist_bytes(paths);
        } catch (const rozodid::PlaylistFileError&) {
        }
    }
    return 0;
}
