// The ONNX reader and the voice-activity weights found through it.
#include "speech/whisper/engine.h"
#include "speech/whisper/onnx_reader.h"
#include "speech/whisper/vad_weights.h"

#include <cstdint>
#include <string_view>

using namespace rozodid::whisper;

namespace {
// Converts the graph's own tensors and those held in node attributes, then recurses into
// subgraphs. Each conversion has its own try, so one refused tensor does not end the walk.
void visit(const onnx::Graph& g) {
    for (const auto& t : g.initializers) {
        try {
            onnx::tensor_floats(t, "x.onnx");
        } catch (const ModelError&) {
        }
    }
    for (const auto& n : g.nodes)
        for (const auto& a : n.attributes) {
            for (const auto& t : a.t) {
                try {
                    onnx::tensor_floats(t, "x.onnx");
                } catch (const ModelError&) {
                }
            }
            for (const auto& sub : a.g) visit(sub);
        }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        visit(onnx::parse_model(bytes, "x.onnx").graph);
        // Reached only when parse_model accepts the bytes, since a ModelError there leaves the
        // block and skips the weights too.
        read_silero_weights(bytes, "x.onnx");
    } catch (const ModelError&) {
    }
    return 0;
}
