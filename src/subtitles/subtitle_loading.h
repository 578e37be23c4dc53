// Handing a subtitle file to the playback engine.
//
// Two ways, each with its own order of engine calls:
//  - the replacing load, for a file loaded again and again during one playback
//    (the growing live subtitle): "set subtitle file" first, which takes the
//    place of the subtitle shown so far; only when that fails, "add slave".
//    Every added slave is one more track on the media, and many of them crash
//    the engine, so adding is only the fallback here.
//  - the adding load, once per file chosen or produced: "add slave" with
//    select set, "set subtitle file" only when the engine lacks "add slave",
//    then ask for subtitle track 1.
// The engine calls are passed in, so the order can be followed on the real
// engine. GUI thread (the engine is only called from there).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace rozodid {

// The standard file URI (RFC 8089) of an absolute path: forward slashes, every
// byte outside A-Z a-z 0-9 - . _ ~ and "/" percent-encoded from UTF-8. With
// `windows`, "C:\a b" is file:///C:/a%20b and "\\host\share\x" is
// file://host/share/x. A path that is not absolute has no URI.
std::optional<std::string> file_uri_for(const std::string& path, bool windows);
// The same for this platform's paths.
std::optional<std::string> file_uri(const std::string& path);

struct SubtitleEngineCalls {
    // libvlc_video_set_subtitle_file: non-zero when the file was taken.
    std::function<int(const std::string& path)> set_subtitle_file;
    // The engine's "add slave" (subtitle, select); empty when the engine lacks it.
    std::function<void(const std::string& uri)> add_slave;
    // libvlc_video_set_spu.
    std::function<void(int track)> set_spu;
};

// The replacing load. Logs "video_set_subtitle_file 실패" when that call
// throws, and "add_slave 실패" when the URI cannot be made or that call throws;
// true when the file was handed over by either call.
bool load_subtitle_replacing(const SubtitleEngineCalls& engine, const std::string& path);

// The adding load; a relative path goes to "add slave" as it is. Never fails
// and logs nothing: every error is swallowed.
void load_subtitle_adding(const SubtitleEngineCalls& engine, const std::string& path);

}  // namespace rozodid
