// An event stream assembled into the final message, then its lines.
#include "translate/claude.h"
#include "translate/event_stream.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Feeds the whole input at once, then appends what finish() still yields, so events reach the
// assembler in stream order. Malformed input may end in TranslateError or a JSON exception; an
// exception of another type escapes as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rozodid::EventStreamReader reader;
    rozodid::ClaudeMessageAssembler assembler;
    try {
        auto events = reader.feed(std::string_view(reinterpret_cast<const char*>(data), size));
        for (auto& e : reader.finish()) events.push_back(e);
        for (const auto& e : events) assembler.apply(e);
        rozodid::claude_message_lines(assembler.message());
    } catch (const rozodid::TranslateError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
