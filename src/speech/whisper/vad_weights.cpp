/*
 * Turns the bytes of an ONNX file into the float vectors of SileroWeights. The parsed model is
 * reduced to one graph, whose stored tensors are indexed by shortened parameter name; each weight
 * is then fetched by name and checked against the shape the struct expects. The index holds
 * pointers into the model and the lookup holds references to the index, so the model must stay
 * alive until the last weight has been read.
 */
#include "speech/whisper/vad_weights.h"

#include <map>

#include "speech/whisper/engine.h"
#include "speech/whisper/onnx_reader.h"

namespace rozodid::whisper {
namespace {

using Tensors = std::map<std::string, const onnx::Tensor*>;

// Exporters prefix inlined constants ("If_0_then_branch__Inline_0__encoder.0...");
// the PyTorch parameter name is what follows the last "__".
std::string parameter_name(const std::string& name) {
    // With no "__" in the name it is returned whole; "If_0__Inline_0__encoder.0.bias" becomes
    // "encoder.0.bias".
    const std::size_t cut = name.rfind("__");
    return cut == std::string::npos ? name : name.substr(cut + 2);
}

// Weights may be stored as initializers or as Constant nodes. emplace keeps the first entry for a
// name, so on a clash after shortening an initializer wins over a Constant.
void collect(const onnx::Graph& graph, Tensors& out) {
    for (const onnx::Tensor& t : graph.initializers) out.emplace(parameter_name(t.name), &t);
    for (const onnx::Node& node : graph.nodes) {
        if (node.op_type != "Constant" || node.outputs.size() != 1) continue;
        const onnx::Attribute* value = node.attribute("value");
        if (value && value->t.size() == 1) out.emplace(parameter_name(node.outputs[0]), &value->t[0]);
    }
}

// The 16 kHz network: the then-branch of the top-level If (sr == 16000).
const onnx::Graph& network_graph(const onnx::Model& model) {
    // Takes the first top-level If whose then-branch holds exactly one graph. The result refers
    // into the model, so it must not outlive it.
    for (const onnx::Node& node : model.graph.nodes) {
        if (node.op_type != "If") continue;
        const onnx::Attribute* then_branch = node.attribute("then_branch");
        if (then_branch && then_branch->g.size() == 1) return then_branch->g[0];
    }
    return model.graph;
}

// {258, 1, 256} gives "[258, 1, 256]"; a scalar's empty list gives "[]".
std::string shape_text(const std::vector<std::int64_t>& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
    return s + "]";
}

class Lookup {
public:
    Lookup(const Tensors& tensors, const std::string& file) : tensors_(tensors), file_(file) {}

    std::vector<float> get(const std::string& name, const std::vector<std::int64_t>& dims) const {
        const auto it = tensors_.find(name);
        if (it == tensors_.end())
            throw ModelError(file_ + ": missing weight " + name + " (not a Silero VAD v6 model)");
        // Dimensions must match exactly, rank included: {128} does not pass for {128, 1}.
        if (it->second->dims != dims)
            throw ModelError(file_ + ": weight " + name + " has shape " + shape_text(it->second->dims) +
                             ", expected " + shape_text(dims));
        return onnx::tensor_floats(*it->second, file_);
    }

private:
    // Both members are references, so the map and the file name must outlive the Lookup.
    const Tensors& tensors_;
    const std::string& file_;
};

}  // namespace

SileroWeights read_silero_weights(std::string_view onnx_bytes, const std::string& file_name) {
    const onnx::Model model = onnx::parse_model(onnx_bytes, file_name);
    Tensors tensors;
    collect(network_graph(model), tensors);
    const Lookup lookup(tensors, file_name);

    using W = SileroWeights;
    W w;
    w.basis = lookup.get("stft.forward_basis_buffer", {2 * W::bins, 1, W::fft});
    // Neighbouring entries are a layer's input and output widths, so the layers chain by
    // construction: k = 1 reads 128 channels, writes 64 and has stride 2.
    const int channels[5] = {W::bins, 128, 64, 64, W::hidden};
    const int strides[4] = {1, 2, 2, 1};
    for (int k = 0; k < 4; ++k) {
        W::Conv& c = w.encoder[k];
        c.in = channels[k];
        c.out = channels[k + 1];
        c.stride = strides[k];
        const std::string prefix = "encoder." + std::to_string(k) + ".reparam_conv.";
        c.weight = lookup.get(prefix + "weight", {c.out, c.in, 3});
        c.bias = lookup.get(prefix + "bias", {c.out});
    }
    // The four gate blocks are stacked along the first dimension, giving 4 * 128 = 512 rows of
    // 128.
    w.weight_ih = lookup.get("decoder.rnn.weight_ih", {4 * W::hidden, W::hidden});
    w.weight_hh = lookup.get("decoder.rnn.weight_hh", {4 * W::hidden, W::hidden});
    w.bias_ih = lookup.get("decoder.rnn.bias_ih", {4 * W::hidden});
    w.bias_hh = lookup.get("decoder.rnn.bias_hh", {4 * W::hidden});
    w.head_weight = lookup.get("decoder.decoder.2.weight", {1, W::hidden, 1});
    w.head_bias = lookup.get("decoder.decoder.2.bias", {1})[0];
    return w;
}

}  // namespace rozodid::whisper
