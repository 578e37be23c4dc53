/*
 * Decodes the protobuf bytes of an ONNX model into plain structs and turns float32 tensors into
 * vectors. parse_model walks the top-level fields and hands the graph, as a view into the same
 * buffer, to parse_graph, from where nodes, attributes and tensors are parsed the same way, each
 * with its own Reader that runs until its bytes are used up. Fields without a case are skipped by
 * wire type, and strings are copied out, so the result does not point into the input. Whether a
 * tensor's values fit its dims is checked later, in tensor_floats, not while parsing.
 */
#include "speech/whisper/onnx_reader.h"

#include <bit>
#include <cstring>

#include "speech/whisper/engine.h"

namespace rozodid::whisper::onnx {
namespace {

// Sub-graphs nest (If inside If...); a damaged file must not recurse without end.
constexpr int max_depth = 32;

// raw_data and packed floats are little-endian; they are copied as they are.
static_assert(std::endian::native == std::endian::little);

enum Wire { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

// A cursor over the bytes of one message. Reads check what is left before they move p_, so it
// never passes end_, and a value cut short ends in fail(). The bytes and the file string are not
// copied and must outlive the Reader.
class Reader {
public:
    Reader(std::string_view bytes, const std::string& file, const char* what)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), file_(file), what_(what) {}

    bool done() const { return p_ == end_; }

    // Being noreturn lets read_varint end in a call to it without a return value.
    [[noreturn]] void fail(const std::string& problem) const {
        throw ModelError(file_ + ": damaged ONNX file (" + what_ + ": " + problem + ")");
    }

    // Seven bits per byte, lowest group first; a set high bit means that more follow. The bytes AC
    // 02 give 0x2c + (2 << 7) = 300. Shifts of 0 to 63 allow ten bytes, which is what a negative
    // int64 takes.
    std::uint64_t read_varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) fail("truncated number");
            const auto byte = static_cast<unsigned char>(*p_++);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        fail("number longer than 10 bytes");
    }

    // Returns the field number; the wire type goes to `wire`.
    int read_tag(int& wire) {
        // Field number and wire type share one number: 0x12 is 18, so field 18 >> 3 = 2 with wire
        // type 18 & 7 = 2, length-delimited.
        const std::uint64_t tag = read_varint();
        wire = int(tag & 7);
        const std::uint64_t field = tag >> 3;
        // Checked while still 64 bits wide, so that the cast to int cannot change the number. The
        // limit is 2^29 - 1, the largest field number protobuf has.
        if (field == 0 || field > 536870911) fail("bad field number");
        return int(field);
    }

    std::string_view read_bytes() {
        const std::uint64_t n = read_varint();
        // The length is compared with the bytes left, not p_ + n with end_, since a huge n would
        // overflow the pointer.
        if (n > std::uint64_t(end_ - p_)) fail("field runs past the end of the data");
        std::string_view out(p_, std::size_t(n));
        p_ += n;
        return out;
    }

    std::uint32_t read_fixed32() {
        if (end_ - p_ < 4) fail("truncated 32-bit value");
        std::uint32_t v;
        std::memcpy(&v, p_, 4);
        p_ += 4;
        return v;
    }

    float read_float() {
        const std::uint32_t bits = read_fixed32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    // Has to consume exactly the bytes of the value, or the next read_tag would start inside a
    // field. An unknown wire type gives no length to step over, so it ends the parse.
    void skip(int wire) {
        switch (wire) {
        case varint: read_varint(); break;
        case fixed64:
            if (end_ - p_ < 8) fail("truncated 64-bit value");
            p_ += 8;
            break;
        case length_delimited: read_bytes(); break;
        case fixed32: read_fixed32(); break;
        default: fail("unknown wire type " + std::to_string(wire));
        }
    }

    void expect(int wire, int wanted) const {
        if (wire != wanted) fail("field has the wrong wire type");
    }

    const std::string& file() const { return file_; }

private:
    const char* p_;
    const char* end_;
    const std::string& file_;
    const char* what_;
};

// Repeated scalars may be packed (one length-delimited run) or one per tag.
void read_int64s(Reader& r, int wire, std::vector<std::int64_t>& out) {
    if (wire == length_delimited) {
        // A Reader of its own confines the numbers to the run: one cut off at the end of the run
        // fails instead of taking bytes from the next field.
        Reader packed(r.read_bytes(), r.file(), "packed integers");
        while (!packed.done()) out.push_back(std::int64_t(packed.read_varint()));
    } else {
        r.expect(wire, varint);
        out.push_back(std::int64_t(r.read_varint()));
    }
}

void read_floats(Reader& r, int wire, std::vector<float>& out) {
    if (wire == length_delimited) {
        const std::string_view run = r.read_bytes();
        if (run.size() % 4) r.fail("packed floats not a multiple of 4 bytes");
        if (run.empty()) return;  // an empty run has no bytes to copy from
        const std::size_t first = out.size();
        // Grows the vector rather than replacing it, because a repeated field may arrive in
        // several runs or mix runs with single values.
        out.resize(first + run.size() / 4);
        std::memcpy(out.data() + first, run.data(), run.size());
    } else {
        r.expect(wire, fixed32);
        out.push_back(r.read_float());
    }
}

std::string read_string(Reader& r, int wire) {
    r.expect(wire, length_delimited);
    return std::string(r.read_bytes());
}

// Accepts any data type and leaves absent fields at their defaults; tensor_floats rejects what it
// cannot use.
Tensor parse_tensor(std::string_view bytes, const std::string& file) {
    Reader r(bytes, file, "tensor");
    Tensor t;
    while (!r.done()) {
        int wire;
        switch (r.read_tag(wire)) {
        case 1: read_int64s(r, wire, t.dims); break;
        case 2:
            r.expect(wire, varint);
            t.data_type = int(r.read_varint());
            break;
        case 4: read_floats(r, wire, t.float_data); break;
        case 7: read_int64s(r, wire, t.int64_data); break;
        case 8: t.name = read_string(r, wire); break;
        case 9: t.raw_data = read_string(r, wire); break;
        default: r.skip(wire);
        }
    }
    return t;
}

Graph parse_graph(std::string_view bytes, const std::string& file, int depth);

// Takes the depth of the graph that holds the node. It goes up by one only where a sub-graph is
// entered, so the limit counts nested graphs, not messages.
Attribute parse_attribute(std::string_view bytes, const std::string& file, int depth) {
    Reader r(bytes, file, "node attribute");
    Attribute a;
    while (!r.done()) {
        int wire;
        switch (r.read_tag(wire)) {
        case 1: a.name = read_string(r, wire); break;
        case 2:
            r.expect(wire, fixed32);
            a.f = r.read_float();
            break;
        case 3:
            r.expect(wire, varint);
            a.i = std::int64_t(r.read_varint());
            break;
        case 4: a.s = read_string(r, wire); break;
        case 5:
            r.expect(wire, length_delimited);
            // Replaces an earlier tensor, so a repeated field still leaves at most one.
            a.t.assign(1, parse_tensor(r.read_bytes(), file));
            break;
        case 6:
            r.expect(wire, length_delimited);
            a.g.clear();
            a.g.push_back(parse_graph(r.read_bytes(), file, depth + 1));
            break;
        case 7: read_floats(r, wire, a.floats); break;
        case 8: read_int64s(r, wire, a.ints); break;
        case 20:
            r.expect(wire, varint);
            a.type = int(r.read_varint());
            break;
        default: r.skip(wire);
        }
    }
    return a;
}

Node parse_node(std::string_view bytes, const std::string& file, int depth) {
    Reader r(bytes, file, "node");
    Node n;
    while (!r.done()) {
        int wire;
        switch (r.read_tag(wire)) {
        case 1: n.inputs.push_back(read_string(r, wire)); break;
        case 2: n.outputs.push_back(read_string(r, wire)); break;
        case 3: n.name = read_string(r, wire); break;
        case 4: n.op_type = read_string(r, wire); break;
        case 5:
            r.expect(wire, length_delimited);
            n.attributes.push_back(parse_attribute(r.read_bytes(), file, depth));
            break;
        default: r.skip(wire);
        }
    }
    return n;
}

Graph parse_graph(std::string_view bytes, const std::string& file, int depth) {
    Reader r(bytes, file, "graph");
    // The model's own graph has depth 0, so 32 levels of sub-graphs below it are accepted and the
    // next one fails before any of its fields is read.
    if (depth > max_depth) r.fail("sub-graphs nested too deeply");
    Graph g;
    while (!r.done()) {
        int wire;
        switch (r.read_tag(wire)) {
        case 1:
            r.expect(wire, length_delimited);
            g.nodes.push_back(parse_node(r.read_bytes(), file, depth));
            break;
        case 2: g.name = read_string(r, wire); break;
        case 5:
            r.expect(wire, length_delimited);
            g.initializers.push_back(parse_tensor(r.read_bytes(), file));
            break;
        default: r.skip(wire);
        }
    }
    return g;
}

}  // namespace

// Returns -1 for a negative dimension or when the product would pass 2^40. The test divides first,
// so the multiplication cannot overflow: for dims 2^20 and 2^21 the second step compares 2^20 with
// 2^40 / 2^21 = 2^19 and gives up. The d > 0 test keeps a zero dimension from dividing by zero.
std::int64_t Tensor::elements() const {
    std::int64_t n = 1;
    for (const std::int64_t d : dims) {
        if (d < 0 || (d > 0 && n > (std::int64_t(1) << 40) / d)) return -1;
        n *= d;
    }
    return n;
}

// Gives the first match, or null if there is none. The pointer leads into the attributes vector
// and is invalid once that changes or the node goes away.
const Attribute* Node::attribute(std::string_view attr_name) const {
    for (const Attribute& a : attributes)
        if (a.name == attr_name) return &a;
    return nullptr;
}

Model parse_model(std::string_view bytes, const std::string& file_name) {
    if (bytes.empty()) throw ModelError(file_name + ": the file is empty");
    Reader r(bytes, file_name, "model");
    Model m;
    // Tells a file without a graph field from one whose graph is merely empty; both leave m.graph
    // with no nodes.
    bool has_graph = false;
    while (!r.done()) {
        int wire;
        switch (r.read_tag(wire)) {
        case 1:
            r.expect(wire, varint);
            m.ir_version = std::int64_t(r.read_varint());
            break;
        case 7:
            r.expect(wire, length_delimited);
            m.graph = parse_graph(r.read_bytes(), file_name, 0);
            has_graph = true;
            break;
        default: r.skip(wire);
        }
    }
    if (!has_graph) throw ModelError(file_name + ": not an ONNX model (no graph)");
    return m;
}

std::vector<float> tensor_floats(const Tensor& tensor, const std::string& file_name) {
    const std::string what = file_name + ": tensor " + tensor.name;
    if (tensor.data_type != int(DataType::float32))
        throw ModelError(what + " has data type " + std::to_string(tensor.data_type) + ", expected float32");
    // Must be tested for -1 before the casts to size_t below, which would turn it into a huge
    // count. The 2^40 limit also keeps n * 4 within range.
    const std::int64_t n = tensor.elements();
    if (n < 0) throw ModelError(what + " has impossible dimensions");
    std::vector<float> out;
    // An empty raw_data means the values are looked for in float_data. A tensor with a zero
    // dimension ends up there too and passes with no values.
    if (!tensor.raw_data.empty()) {
        if (tensor.raw_data.size() != std::size_t(n) * 4)
            throw ModelError(what + " holds " + std::to_string(tensor.raw_data.size()) + " bytes, expected " +
                             std::to_string(n * 4));
        out.resize(std::size_t(n));
        std::memcpy(out.data(), tensor.raw_data.data(), tensor.raw_data.size());
    } else {
        if (tensor.float_data.size() != std::size_t(n))
            throw ModelError(what + " holds " + std::to_string(tensor.float_data.size()) + " values, expected " +
                             std::to_string(n));
        out = tensor.float_data;
    }
    return out;
}

}  // namespace rozodid::whisper::onnx
