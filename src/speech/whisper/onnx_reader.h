// A small reader for the parts of an ONNX model file (protobuf) that hold
// weights: the graph's nodes and initializers, node attributes (with their
// nested tensors and sub-graphs), and float tensors stored as raw_data or
// float_data. Operators are not interpreted.
//
// Every failure is a ModelError whose message starts with the file's name and
// says what is wrong; damaged bytes never read outside the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rozodid::whisper::onnx {

// TensorProto.DataType values the reader knows by name.
enum class DataType : int { undefined = 0, float32 = 1, int32 = 6, int64 = 7, float64 = 11 };

struct Tensor {
    std::string name;
    std::vector<std::int64_t> dims;
    int data_type = 0;
    std::string raw_data;            // little-endian bytes, when stored that way
    std::vector<float> float_data;   // when stored as repeated floats
    std::vector<std::int64_t> int64_data;

    std::int64_t elements() const;  // product of dims (1 for a scalar)
};

struct Graph;

struct Attribute {
    std::string name;
    int type = 0;  // AttributeProto.AttributeType
    float f = 0;
    std::int64_t i = 0;
    std::string s;
    std::vector<Tensor> t;  // zero or one
    std::vector<Graph> g;   // zero or one
    std::vector<std::int64_t> ints;
    std::vector<float> floats;
};

struct Node {
    std::string name;
    std::string op_type;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Attribute> attributes;

    const Attribute* attribute(std::string_view attr_name) const;
};

struct Graph {
    std::string name;
    std::vector<Node> nodes;
    std::vector<Tensor> initializers;
};

struct Model {
    std::int64_t ir_version = 0;
    Graph graph;
};

// Parses a whole model. `file_name` names the file in error messages.
Model parse_model(std::string_view bytes, const std::string& file_name);

// The values of a float32 tensor (raw_data or float_data), checked against its dims.
std::vector<float> tensor_floats(const Tensor& tensor, const std::string& file_name);

}  // namespace rozodid::whisper::onnx
