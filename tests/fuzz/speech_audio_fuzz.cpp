// The audio reader over any container bytes: open, seek to the start, read
// until the end (following one hole), as a speech worker would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "speech/speech_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/rozodid_fuzz_audio_" + std::to_string(getpid());
    av_log_set_level(AV_LOG_QUIET);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        rozodid::SpeechAudio audio(path);
        audio.seek(0);
        bool followed_hole = false;
        std::size_t total = 0;
        // At most a few minutes of output per input.
        while (total < static_cast<std::size_t>(180) * rozodid::WHISPER_RATE) {
            const auto [block, end] = audio.read(static_cast<std::size_t>(20) * rozodid::WHISPER_RATE);
            total += block.size();
            if (!end) continue;
            if (audio.jump_ms() && !followed_hole) {
                followed_hole = true;
                audio.seek(*audio.jump_ms());
                continue;
            }
            break;
        }
    } catch (const std::exception&) {
    }
    std::remove(path.c_str());
    return 0;
}
