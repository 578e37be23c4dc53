// A generateContent reply, then its answer text as the batch's lines.
#include "translate/gemini.h"
#include "translate/services.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// Tries the same bytes twice, as a whole reply and then directly as answer text. The separate try
// blocks let the line parser run on the raw input even when the reply parser throws.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        rozodid::parse_gemini_lines(rozodid::parse_gemini_reply(body));
    } catch (const rozodid::TranslateError&) {
    } catch (const nlohmann::json::exception&) {
    }
    try {
        rozodid::parse_gemini_lines(body);
    } catch (const rozodid::TranslateError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
