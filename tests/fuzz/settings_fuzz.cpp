// config.json as the player reads it at start: load, copy the map as the
// window and the workers do, print it as a save would.
#include "base/config.h"
#include "base/credentials.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/rozodid-fuzz-settings-XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    g_dir = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = g_dir + "/config.json";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    rozodid::MemoryCredentialStore store;
    const rozodid::Config config = rozodid::load_config_file(g_dir, store);
    const rozodid::Config copy = config;
    rozodid::config_to_text(copy.snapshot());
    copy.flag(rozodid::keys::LIVE_TRANSLATE);
    copy.integer(rozodid::keys::SUB_SIZE);
    copy.text(rozodid::keys::FFMPEG_PATH);
    return 0;
}
