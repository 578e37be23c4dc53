// The small files of a model folder, and opening a folder or an in-memory map.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/whisper/model_files.h"
#include "speech/whisper/model_json.h"

namespace rozodid::whisper {

namespace {

// No array or object opens deeper than `limit`; brackets in strings do not count.
bool depth_within(const std::string& text, int limit) {
    // With a limit of 2, [[],[]] passes because the depth peaks at 2, while [[[ fails at its third
    // bracket.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets never take the depth below zero; the parser reports them
            // later.
            --depth;
        }
    }
    return true;
}

nlohmann::json parse_json(const std::string& text, const std::string& file_name) {
    return parse_model_json(text, file_name);
}

std::vector<int> int_list(const nlohmann::json& j, const char* key, const std::string& file_name) {
    std::vector<int> out;
    // A missing key and an empty list give the same empty result.
    if (!j.contains(key)) return out;
    const auto& a = j[key];
    if (!a.is_array()) throw ModelError(file_name + ": \"" + key + "\" is not a list");
    for (const auto& x : a) {
        out.push_back(model_json_int(x, file_name, std::string("a value of \"") + key + "\""));
    }
    return out;
}

// A read-only mapping of a whole file, unmapped when the last user lets go.
struct Mapping {
    void* addr = nullptr;
    std::size_t size = 0;
    ~Mapping() {
        // addr is null for an empty file or a failed mapping, so only a real mapping is unmapped.
        if (addr && size) munmap(addr, size);
    }
};

// Returns false, leaving out untouched, when the file cannot be opened. Binary mode keeps the
// bytes as stored.
bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

}  // namespace

nlohmann::json parse_model_json(const std::string& text, const std::string& file_name) {
    // The depth check comes first, so text nested too deeply never reaches the parser.
    if (!depth_within(text, MAX_MODEL_JSON_DEPTH))
        throw ModelError(file_name + ": not valid JSON (nested deeper than " + std::to_string(MAX_MODEL_JSON_DEPTH) +
                         " levels)");
    try {
        // The library's own exceptions are turned into ModelError, so callers handle one type that
        // names the file.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw ModelError(file_name + ": not valid JSON (" + e.what() + ")");
    }
}

int model_json_int(const nlohmann::json& v, const std::string& file_name, const std::string& what) {
    // The library counts unsigned values as integers too, so the signed test has to exclude them:
    // 2^64 - 1 read as int64 would appear as -1 and pass. A number written as 3.0 is a float and
    // is refused.
    const bool fits = (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())) ||
                      (v.is_number_integer() && !v.is_number_unsigned() &&
                       v.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                       v.get<std::int64_t>() <= std::numeric_limits<int>::max());
    if (!fits) throw ModelError(file_name + ": " + what + " is not a whole number within range");
    return int(v.get<std::int64_t>());
}

ModelConfig parse_model_config(const std::string& json_text, const std::string& file_name) {
    const auto j = parse_json(json_text, file_name);
    if (!j.is_object()) throw ModelError(file_name + ": not a JSON object");
    ModelConfig c;
    if (j.contains("alignment_heads")) {
        const auto& a = j["alignment_heads"];
        if (!a.is_array()) throw ModelError(file_name + ": \"alignment_heads\" is not a list");
        for (const auto& p : a) {
            // The size is tested before p[0] and p[1] are read, and the || stops at the first
            // failure.
            if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
                throw ModelError(file_name + ": \"alignment_heads\" holds an entry that is not a [layer, head] pair");
            c.alignment_heads.emplace_back(model_json_int(p[0], file_name, "an \"alignment_heads\" layer"),
                                           model_json_int(p[1], file_name, "an \"alignment_heads\" head"));
        }
        // Set for an empty list too, which keeps "present but empty" apart from "absent".
        c.has_alignment_heads = true;
    }
    c.lang_ids = int_list(j, "lang_ids", file_name);
    c.suppress_ids = int_list(j, "suppress_ids", file_name);
    c.suppress_ids_begin = int_list(j, "suppress_ids_begin", file_name);
    return c;
}

PreprocessorConfig parse_preprocessor_config(const std::string& json_text, const std::string& file_name) {
    const auto j = parse_json(json_text, file_name);
    if (!j.is_object()) throw ModelError(file_name + ": not a JSON object");
    PreprocessorConfig p;
    // Records that the file existed; load_model compares feature_size with the network only then.
    p.present = true;
    auto get = [&](const char* key, int& field) {
        // A missing key leaves the field at its default.
        if (!j.contains(key)) return;
        field = model_json_int(j[key], file_name, std::string("\"") + key + "\"");
    };
    get("feature_size", p.feature_size);
    get("sampling_rate", p.sampling_rate);
    get("hop_length", p.hop_length);
    get("chunk_length", p.chunk_length);
    get("n_fft", p.n_fft);
    return p;
}

std::vector<std::string> parse_vocabulary_json(const std::string& text, const std::string& file_name) {
    const auto j = parse_json(text, file_name);
    if (!j.is_array()) throw ModelError(file_name + ": not a JSON list of tokens");
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& t : j) {
        // out.size() is the index of the token being read, which is also its id. No entry may be
        // skipped, or every later id would shift.
        if (!t.is_string()) throw ModelError(file_name + ": token " + std::to_string(out.size()) + " is not a string");
        out.push_back(t.get<std::string>());
    }
    return out;
}

std::vector<std::string> parse_vocabulary_txt(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each line is one token and its position is the id, so blank lines are kept: "a\n\nb" gives
    // three tokens. A final newline adds no empty token, and a last line without one still counts.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A CR is part of the line ending only when every line has one.
    bool all_cr = !lines.empty();
    for (const auto& l : lines)
        if (l.empty() || l.back() != '\r') all_cr = false;
    // "a\r\nb\r\n" gives a and b, but in "a\r\nb\n" the CR stays as part of the first token.
    if (all_cr)
        for (auto& l : lines) l.pop_back();
    return lines;
}

namespace {

// Shared by the folder and map openers, which differ only in read: it fills its second argument
// and returns true, or returns false when the file is absent. Only config.json is required by
// itself.
void read_small_files(ModelFiles& f, const std::function<bool(const std::string&, std::string&)>& read) {
    std::string text;
    if (!read("config.json", text)) throw ModelError("config.json: missing");
    f.config = parse_model_config(text, "config.json");
    if (read("preprocessor_config.json", text))
        f.preprocessor = parse_preprocessor_config(text, "preprocessor_config.json");
    // vocabulary.json wins, and the text form is tried only when it is absent. vocabulary_file
    // remembers the choice for later error messages.
    if (read("vocabulary.json", text)) {
        f.vocabulary = parse_vocabulary_json(text, "vocabulary.json");
        f.vocabulary_file = "vocabulary.json";
    } else if (read("vocabulary.txt", text)) {
        f.vocabulary = parse_vocabulary_txt(text);
        f.vocabulary_file = "vocabulary.txt";
    }
    // text can be moved from here because this is the last read.
    if (read("tokenizer.json", text)) f.tokenizer_json = std::move(text);
    // tokenizer.json alone is enough, since load_model can list the tokens from it.
    if (f.vocabulary.empty() && f.tokenizer_json.empty())
        throw ModelError("vocabulary.txt: missing (no vocabulary.json, vocabulary.txt or tokenizer.json)");
}

}  // namespace

ModelFiles ModelFiles::from_folder(const std::string& folder) {
    ModelFiles f;
    f.id = folder;
    const std::string bin = folder + "/model.bin";
    const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ModelError("model.bin: cannot open " + bin + " (" + std::strerror(errno) + ")");
    struct stat st {};
    // Tests the open descriptor rather than the path, so the file checked is the file that gets
    // mapped.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ModelError("model.bin: " + bin + " is not a regular file");
    }
    auto map = std::make_shared<Mapping>();
    map->size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps a null address.
    if (map->size > 0) {
        map->addr = mmap(nullptr, map->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map->addr == MAP_FAILED) {
            // MAP_FAILED is not null, so it must be cleared or the destructor would try to unmap
            // it.
            map->addr = nullptr;
            ::close(fd);
            throw ModelError("model.bin: cannot map " + bin + " (" + std::strerror(errno) + ")");
        }
    }
    ::close(fd);
    // The mapping stays valid after the descriptor is closed.
    const auto* bytes = static_cast<const unsigned char*>(map->addr);
    static const unsigned char empty = 0;
    // map becomes the model's owner and keeps the mapping alive. An empty file gets a valid dummy
    // address with size 0, and parse then reports it as truncated.
    f.model = ModelBin::parse(map, bytes ? bytes : &empty, map->size, "model.bin");
    // Allows release_pages to drop pages of this model.
    f.model.mark_mapped();
    read_small_files(f, [&](const std::string& name, std::string& out) { return read_text(folder + "/" + name, out); });
    return f;
}

ModelFiles ModelFiles::from_map(const FileMap& files, const std::string& id) {
    ModelFiles f;
    f.id = id;
    auto it = files.find("model.bin");
    if (it == files.end()) throw ModelError("model.bin: missing");
    // No copy: a whole model is large, and the map outlives every use of it.
    const std::string& bytes = it->second;
    // The null owner leaves the bytes with the caller's map. The model is not marked as mapped, so
    // release_pages leaves this memory alone.
    f.model = ModelBin::parse(nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "model.bin");
    read_small_files(f, [&](const std::string& name, std::string& out) {
        auto i = files.find(name);
        if (i == files.end()) return false;
        out = i->second;
        return true;
    });
    return f;
}

}  // namespace rozodid::whisper
