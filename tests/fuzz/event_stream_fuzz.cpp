// Server-sent events in arbitrary pieces: the first byte picks the piece size.
#include "translate/event_stream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    rozodid::EventStreamReader reader;
    for (std::size_t at = 0; at < bytes.size(); at += piece) reader.feed(bytes.substr(at, piece));
    reader.finish();
    return 0;
}
