// model.bin: the CTranslate2 binary layout (little-endian, no padding).
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "speech/whisper/model_files.h"
#include "speech/whisper/vector_math.h"

namespace rozodid::whisper {

// Reads model.bin into named variables that point straight into the caller's bytes, and converts
// their values to float on demand. ModelBin::parse walks the buffer once with a bounds-checked
// Reader, checking each variable's shape against its stored size before recording it, then reads
// the aliases. Lookups go through find, which resolves aliases, and get, which throws on a missing
// name or a wrong shape. to_float then widens a variable's data and refuses values that are not
// finite. Since nothing is copied while parsing, the bytes must stay alive as long as the ModelBin
// and its variables are used.
std::size_t dtype_size(DType type) {
    switch (type) {
    case DType::float32: return 4;
    case DType::int8: return 1;
    case DType::int16: return 2;
    case DType::int32: return 4;
    case DType::float16: return 2;
    case DType::bfloat16: return 2;
    }
    return 0;
}

const char* dtype_name(DType type) {
    switch (type) {
    case DType::float32: return "float32";
    case DType::int8: return "int8";
    case DType::int16: return "int16";
    case DType::int32: return "int32";
    case DType::float16: return "float16";
    case DType::bfloat16: return "bfloat16";
    }
    return "?";
}

std::size_t Variable::elements() const {
    // A scalar has an empty shape and counts as one element; a zero in the shape gives none. parse
    // has already ruled out overflow of this product.
    std::size_t n = 1;
    for (auto d : shape) n *= static_cast<std::size_t>(d);
    return n;
}

float float16_to_float(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1F, mant = h & 0x3FFu, bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts the leading one up to bit 10 and lowers the exponent to match. For h = 1 that
            // takes ten shifts and leaves e = 9, so the stored exponent is 127 - 15 - 9 = 103,
            // which is 2^-24.
            int e = -1;
            do { ++e; mant <<= 1; } while (!(mant & 0x400u));
            bits = sign | (std::uint32_t(127 - 15 - e) << 23) | ((mant & 0x3FFu) << 13);
        }
    } else if (exp == 31) {
        // Infinity keeps a zero mantissa and NaN a nonzero one, so each stays what it was.
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        // Moves the exponent from bias 15 to bias 127. Every half value fits a float exactly, so
        // no rounding is needed.
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Rounds to the nearest half, ties to even. Values too large become infinity and values too small
// become a zero of the same sign.
std::uint16_t float_to_float16(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const int exp = int((x >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mant = x & 0x7FFFFFu;
    // Any NaN becomes one quiet NaN; the mantissa payload is dropped, but the sign stays.
    if (((x >> 23) & 0xFF) == 0xFF) return std::uint16_t(sign | 0x7C00u | (mant ? 0x200u : 0));
    if (exp >= 31) return std::uint16_t(sign | 0x7C00u);
    // The result is a half subnormal or zero: the hidden one is made explicit and the mantissa
    // shifted into place. 2^-24 has exp = -9, so the shift is 23 and 0x800000 becomes 1. 2^-25 is
    // exactly half of that and the tie goes to the even 0.
    if (exp <= 0) {
        if (exp < -10) return std::uint16_t(sign);
        mant |= 0x800000u;
        const int shift = 14 - exp;
        std::uint32_t h = mant >> shift;
        const std::uint32_t rem = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
        if (rem > half || (rem == half && (h & 1))) ++h;
        return std::uint16_t(sign | h);
    }
    std::uint32_t h = (std::uint32_t(exp) << 10) | (mant >> 13);
    const std::uint32_t rem = mant & 0x1FFFu;
    // 65520 shows the carry: its bits give 0x7BFF with a remainder of exactly 0x1000, and as
    // 0x7BFF is odd it rounds up to 0x7C00, infinity.
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1))) ++h;  // may carry into the exponent: still right
    return std::uint16_t(sign | h);
}

// Writes v.elements() floats to out, which the caller must have sized. Integer types come out as
// their raw values, with no scale applied.
void to_float(const Variable& v, float* out) {
    const std::size_t n = v.elements();
    const unsigned char* p = v.data;
    switch (v.dtype) {
    case DType::float32: std::memcpy(out, p, n * 4); break;
    case DType::int8:
        for (std::size_t i = 0; i < n; ++i) out[i] = float(static_cast<std::int8_t>(p[i]));
        break;
    case DType::int16:
        for (std::size_t i = 0; i < n; ++i) {
            std::int16_t x;
            // Copied through memcpy because a variable may start at an odd address, where a direct
            // 16-bit read would be undefined.
            std::memcpy(&x, p + 2 * i, 2);
            out[i] = float(x);
        }
        break;
    case DType::int32:
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t x;
            std::memcpy(&x, p + 4 * i, 4);
            out[i] = float(x);
        }
        break;
    case DType::float16:
        if (reinterpret_cast<std::uintptr_t>(p) % 2 == 0) {
            half_to_float(reinterpret_cast<const unsigned short*>(p), out, long(n));
        } else {  // the layout has no alignment: copy an odd-placed tensor first
            std::vector<unsigned short> h(n);
            std::memcpy(h.data(), p, 2 * n);
            half_to_float(h.data(), out, long(n));
        }
        break;
    case DType::bfloat16:
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t h;
            std::memcpy(&h, p + 2 * i, 2);
            // A bfloat16 is the upper half of a float32, so shifting it up by 16 bits is the whole
            // conversion.
            const std::uint32_t bits = std::uint32_t(h) << 16;
            std::memcpy(out + i, &bits, 4);
        }
        break;
    }
    // A flipped exponent bit keeps the file's size and passes every shape
    // check; quantization and the softmax must never see the result.
    if (v.dtype == DType::float32 || v.dtype == DType::float16 || v.dtype == DType::bfloat16) {
        // The first pass only gathers a flag, without leaving the loop, so the normal case stays
        // cheap. The second, slower pass runs only on failure, to name the first bad element. out
        // is already filled by the time this throws.
        bool bad = false;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, out + i, 4);
            bad |= (bits & 0x7F800000u) == 0x7F800000u;
        }
        if (bad)
            for (std::size_t i = 0; i < n; ++i)
                if (!std::isfinite(out[i]))
                    throw ModelError("model.bin: variable " + v.name + " holds a value that is not finite (" +
                                     (std::isnan(out[i]) ? "NaN" : "infinity") + " at element " +
                                     std::to_string(i) + ")");
    }
}

std::vector<float> to_float(const Variable& v) {
    std::vector<float> out(v.elements());
    to_float(v, out.data());
    return out;
}

namespace {

// A cursor over a byte buffer. Each read calls need before it moves pos_, so pos_ never passes n_
// and the subtraction n_ - pos_ cannot wrap. The file name is held by reference and must outlive
// the Reader.
class Reader {
public:
    Reader(const unsigned char* p, std::size_t n, const std::string& file) : p_(p), n_(n), file_(file) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw ModelError(file_ + ": " + what + " (at byte " + std::to_string(pos_) + ")");
    }
    void need(std::size_t k, const char* what) const {
        // Compares with what is left rather than testing pos_ + k, which could overflow for a
        // large k.
        if (n_ - pos_ < k) fail(std::string("file ends inside ") + what + ": truncated");
    }
    std::uint8_t u8(const char* what) {
        need(1, what);
        return p_[pos_++];
    }
    std::uint16_t u16(const char* what) {
        need(2, what);
        const std::uint16_t x = std::uint16_t(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return x;
    }
    std::uint32_t u32(const char* what) {
        need(4, what);
        // Put together byte by byte, so neither the alignment of the data nor the byte order of
        // the host matters.
        const std::uint32_t x = std::uint32_t(p_[pos_]) | (std::uint32_t(p_[pos_ + 1]) << 8) |
                                (std::uint32_t(p_[pos_ + 2]) << 16) | (std::uint32_t(p_[pos_ + 3]) << 24);
        pos_ += 4;
        return x;
    }
    std::string str(const char* what) {
        const std::uint16_t len = u16(what);
        if (len == 0) fail(std::string("empty string for ") + what);
        need(len, what);
        // The stored length counts one closing byte, which is skipped but not returned: a
        // five-letter name is stored with length 6. A length of 0 is therefore refused above, and
        // len - 1 cannot wrap.
        std::string s(reinterpret_cast<const char*>(p_ + pos_), len - 1);
        pos_ += len;
        return s;
    }
    // Returns a pointer into the buffer, not a copy.
    const unsigned char* bytes(std::size_t k, const char* what) {
        need(k, what);
        const unsigned char* at = p_ + pos_;
        pos_ += k;
        return at;
    }
    std::size_t remaining() const { return n_ - pos_; }

private:
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    const std::string& file_;
};

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::ostringstream s;
    s << '[';
    for (std::size_t i = 0; i < shape.size(); ++i) s << (i ? ", " : "") << shape[i];
    s << ']';
    return s.str();
}

}  // namespace

ModelBin ModelBin::parse(std::shared_ptr<const void> owner, const unsigned char* data, std::size_t size,
                         const std::string& file_name) {
    // owner keeps the bytes alive for as long as the ModelBin holds it. With a null owner, that
    // duty stays with the caller.
    ModelBin m;
    m.owner_ = std::move(owner);
    m.file_name_ = file_name;
    Reader r(data, size, file_name);
    m.version_ = int(r.u32("the binary version"));
    if (m.version_ < 1 || m.version_ > 6)
        throw ModelError(file_name + ": unsupported binary version " + std::to_string(m.version_) +
                         " (this program reads 1 to 6)");
    // The layout grows with the version: the model kind from 2, the aliases from 3, and type ids
    // with byte sizes from 4. Reading a field the version lacks would shift everything after it.
    if (m.version_ >= 2) {
        m.spec_name_ = r.str("the model kind");
        m.revision_ = int(r.u32("the model kind revision"));
    }
    const std::uint32_t count = r.u32("the variable count");
    for (std::uint32_t i = 0; i < count; ++i) {
        Variable v;
        v.name = r.str("a variable name");
        const std::uint8_t rank = r.u8("a variable rank");
        for (int k = 0; k < rank; ++k) v.shape.push_back(r.u32("a variable shape"));
        // A damaged shape must not wrap around to a small, plausible size.
        std::size_t count = 1;
        // The cap of 2^40 elements also keeps the later multiplication by an item size of at most
        // 4 far from overflow.
        for (auto d : v.shape)
            if (__builtin_mul_overflow(count, std::size_t(d), &count) || count > (std::size_t(1) << 40))
                r.fail("variable " + v.name + " has an impossible shape " + shape_text(v.shape));
        std::size_t expected = 0;
        if (m.version_ >= 4) {
            const std::uint8_t id = r.u8("a variable type");
            if (id > 5) r.fail("variable " + v.name + " has unknown type id " + std::to_string(id));
            // The cast relies on DType numbering its values as the file does, 0 to 5, hence the
            // range check just before it.
            v.dtype = DType(id);
            v.num_bytes = r.u32("a variable size");
            expected = v.elements() * dtype_size(v.dtype);
        } else {
            // Older files store the item size and the element count.
            const std::uint8_t item = r.u8("a variable item size");
            if (item == 4) v.dtype = DType::float32;
            else if (item == 2) v.dtype = DType::int16;
            else if (item == 1) v.dtype = DType::int8;
            else r.fail("variable " + v.name + " has item size " + std::to_string(item));
            const std::uint32_t elems = r.u32("a variable size");
            v.num_bytes = std::size_t(elems) * item;
            // This branch compares element counts itself and then sets expected to num_bytes, so
            // the shared byte check below passes for older files.
            if (elems != v.elements())
                r.fail("variable " + v.name + " holds " + std::to_string(elems) + " values but its shape " +
                       shape_text(v.shape) + " needs " + std::to_string(v.elements()));
            expected = v.num_bytes;
        }
        if (v.num_bytes != expected)
            r.fail("variable " + v.name + " holds " + std::to_string(v.num_bytes) + " bytes but its shape " +
                   shape_text(v.shape) + " of " + dtype_name(v.dtype) + " needs " + std::to_string(expected));
        // Tested here although bytes would test it too, so that the error can name the variable
        // and both sizes.
        if (r.remaining() < v.num_bytes)
            r.fail("file ends inside variable " + v.name + " (" + std::to_string(v.num_bytes) + " bytes wanted, " +
                   std::to_string(r.remaining()) + " left): truncated");
        v.data = r.bytes(v.num_bytes, "a variable");
        // Copied first because v is moved into the map, while the key and the error message still
        // need the name.
        const std::string name = v.name;
        if (!m.variables_.emplace(name, std::move(v)).second) r.fail("variable " + name + " appears twice");
    }
    if (m.version_ >= 3) {
        const std::uint32_t n = r.u32("the alias count");
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string alias = r.str("an alias name");
            std::string target = r.str("an alias target");
            // A target must be a real variable, not another alias, so aliases never chain. A
            // repeated alias takes its last target.
            if (!m.variables_.count(target)) r.fail("alias " + alias + " names missing variable " + target);
            m.aliases_[alias] = target;
        }
    }
    if (r.remaining() != 0)
        throw ModelError(file_name + ": " + std::to_string(r.remaining()) + " unexpected bytes after the last entry");
    return m;
}

const Variable* ModelBin::find(const std::string& name) const {
    auto it = variables_.find(name);
    if (it != variables_.end()) return &it->second;
    auto a = aliases_.find(name);
    // Recurses one level at most, since parse accepts only stored variables as targets.
    if (a != aliases_.end()) return find(a->second);
    // A quantized alias also shares its target's scale.
    for (const char* suffix : {"_scale", "_zero"}) {
        // With an alias b/weight for a/weight, a request for b/weight_scale strips the suffix,
        // finds the alias and returns a/weight_scale.
        const std::string s = suffix;
        if (name.size() > s.size() && name.ends_with(s)) {
            auto b = aliases_.find(name.substr(0, name.size() - s.size()));
            if (b != aliases_.end()) {
                auto t = variables_.find(b->second + s);
                if (t != variables_.end()) return &t->second;
            }
        }
    }
    return nullptr;
}

const Variable& ModelBin::get(const std::string& name) const {
    const Variable* v = find(name);
    if (!v) throw ModelError(file_name_ + ": missing variable " + name);
    return *v;
}

// The shape must match exactly, in rank as well as in every size.
const Variable& ModelBin::get(const std::string& name, const std::vector<std::int64_t>& shape) const {
    const Variable& v = get(name);
    if (v.shape != shape)
        throw ModelError(file_name_ + ": variable " + name + " has shape " + shape_text(v.shape) + ", expected " +
                         shape_text(shape));
    return v;
}

void ModelBin::release_pages(const Variable& v) const {
    // Only a file mapping can be dropped like this: its pages are read from the file again on the
    // next access. Heap memory would lose its contents.
    if (!mapped_ || v.num_bytes == 0) return;
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Only whole pages inside the variable: its neighbours may still be needed.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(v.data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(v.data) + v.num_bytes) / page * page;
    // The start was rounded up and the end down. With 4096-byte pages, a variable over bytes 5000
    // to 14000 of the mapping frees only 8192 to 12288, and one that covers no whole page frees
    // nothing.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

long long ModelBin::scalar_int(const std::string& name, long long fallback) const {
    const Variable* v = find(name);
    if (!v) return fallback;
    // Must precede the conversion, which writes one float per element into the single x. Passing
    // through float keeps whole numbers up to 2^24 exact.
    if (v->elements() != 1) throw ModelError(file_name_ + ": variable " + name + " is not a scalar");
    float x;
    to_float(*v, &x);
    return std::llround(x);
}

}  // namespace rozodid::whisper
