// The WAV reader of rozodid-cli.
#include "cli/wav_reader.h"

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        // A refused file shows as a runtime_error; an exception of another kind escapes and ends
        // the run as a crash.
        rozodid::cli::parse_wav_mono(bytes, "x.wav");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
