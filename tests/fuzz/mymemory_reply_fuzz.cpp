/*
 * Feeds arbitrary bytes to the MyMemory reply parser, where a TranslateError is the one failure it
 * may raise.
 */
#include "translate/mymemory.h"
#include "translate/services.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        rozodid::parse_mymemory_reply(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const rozodid::TranslateError&) {
    }
    return 0;
}
