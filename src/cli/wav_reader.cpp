/*
 * Turns a WAV file held in memory into mono float samples at the rate the caller asks for.
 * read_wav_mono loads the whole file and hands it to parse_wav_mono, which walks the chunks,
 * checks the format, averages the channels of each frame and passes the result to resample_linear.
 * The checks come before the sample loop because its offsets and divisions depend on them. Bad
 * input ends in a std::runtime_error that begins with the name given by the caller.
 */
#include "cli/wav_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rozodid::cli {

namespace {

// Reads four bytes with the lowest first, independent of the machine's byte order and of
// alignment: 80 3E 00 00 gives 0x3E80, or 16000. The caller must make sure that at + 4 lies within
// b.
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
    // otherwise extend its sign into the upper bits.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Each output sample is read at position i * from / to and blended from its two neighbours. From
// 44100 to 16000 Hz, 441 samples become 160; output 1 lies at 2.75625, so it takes sample 2 plus
// 0.75625 of the step to sample 3.
std::vector<float> resample_linear(const std::vector<float>& in, int from, int to) {
    if (from == to || in.empty()) return in;
    const std::size_t n = static_cast<std::size_t>(std::floor(static_cast<double>(in.size()) * to / from));
    std::vector<float> out(n);
    const double step = static_cast<double>(from) / to;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = i * step;
        const std::size_t k = static_cast<std::size_t>(x);
        const double f = x - static_cast<double>(k);
        // The last input sample has no right neighbour and stands in for it. Going from 8000 to
        // 16000 Hz, 4 samples become 8, and output 7 at position 3.5 needs this.
        const float a = in[k], b = k + 1 < in.size() ? in[k + 1] : in[k];
        out[i] = static_cast<float>(a + (b - a) * f);
    }
    return out;
}

}  // namespace

std::vector<float> parse_wav_mono(const std::string& b, const std::string& name, int rate, WavInfo* info_out) {
    auto fail = [&](const std::string& what) { return std::runtime_error(name + ": " + what); };
    // The size test comes first so that both tags can be read; the RIFF size in bytes 4 to 7 is
    // not used.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        throw fail("not a WAV file (a RIFF/WAVE header is expected)");
    WavInfo info;
    int format = -1;
    std::size_t data_at = 0, data_size = 0, fmt_at = 0;
    bool have_data = false;
    // The condition leaves room for a chunk's 8-byte header, so fewer than 8 bytes at the end are
    // ignored. The walk stops at the data chunk, which means the format chunk has to come before
    // it.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        std::size_t size = u32(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "data") {
            // Streamed WAVs may carry a placeholder size: take what the file holds.
            data_at = body;
            // body is at most b.size() thanks to the loop condition, so the subtraction cannot
            // wrap around.
            data_size = std::min(size, b.size() - body);
            have_data = true;
            break;
        }
        if (body + size > b.size()) throw fail("chunk \"" + id + "\" runs past the end of the file");
        if (id == "fmt ") {
            // The fields read below reach up to byte 15 of the chunk.
            if (size < 16) throw fail("format chunk too short");
            // Kept for the rate error, which reads the header's value again as unsigned; stored as
            // int, a very large rate would turn negative and be printed that way.
            fmt_at = body;
            format = u16(b, body);
            info.channels = u16(b, body + 2);
            info.sample_rate = static_cast<int>(u32(b, body + 4));
            info.bits = u16(b, body + 14);
            if (format == 0xFFFE && size >= 26) format = u16(b, body + 24);  // extensible: the sub-format
        }
        // Chunks start at even offsets, so an odd size is followed by one padding byte: a 5-byte
        // body advances by 6.
        at = body + size + (size & 1);
    }
    if (format < 0) throw fail("no format chunk");
    if (!have_data) throw fail("no data chunk");
    // Zero channels would make frame 0 and the division below invalid.
    if (info.channels < 1) throw fail("no channels");
    // Resampling makes rate / sample_rate times the samples: a header claiming
    // 1 Hz would ask for thousands of times the file's size in memory.
    if (info.sample_rate < MIN_WAV_RATE || info.sample_rate > MAX_WAV_RATE)
        throw fail("sample rate " + std::to_string(u32(b, fmt_at + 4)) + " Hz is outside " +
                   std::to_string(MIN_WAV_RATE) + " to " + std::to_string(MAX_WAV_RATE) + " Hz");
    // Only these two pairs pass, so a sample is 2 or 4 bytes wide from here on.
    if (format == 1 && info.bits == 16) {
        info.is_float = false;
    } else if (format == 3 && info.bits == 32) {
        info.is_float = true;
    } else {
        throw fail("unsupported sample format " + std::to_string(format) + " with " + std::to_string(info.bits) +
                   " bits (16-bit PCM or 32-bit float expected)");
    }
    const std::size_t frame = static_cast<std::size_t>(info.channels) * (info.bits / 8);
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a frame,
    // give 2 frames.
    const std::size_t frames = data_size / frame;
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c) {
            const std::size_t at = data_at + i * frame + static_cast<std::size_t>(c) * (info.bits / 8);
            if (info.is_float) {
                float v;
                const std::uint32_t bits = u32(b, at);
                std::memcpy(&v, &bits, 4);
                sum += v;
            } else {
                // The cast to int16_t restores the sign, so 0x8000 becomes -32768 and then -1.0,
                // while 0x7FFF stays just under 1.
                sum += static_cast<std::int16_t>(u16(b, at)) / 32768.0;
            }
        }
        // Averaging rather than adding keeps the mix within the range of its channels: 0.5 and
        // -0.25 give 0.125.
        mono[i] = static_cast<float>(sum / info.channels);
    }
    // Filled in only once the checks have passed. It describes the file as stored, so sample_rate
    // is the rate before resampling.
    if (info_out) *info_out = info;
    return resample_linear(mono, info.sample_rate, rate);
}

std::vector<float> read_wav_mono(const std::string& path, int rate, WavInfo* info) {
    // Binary mode keeps Windows from translating line-end bytes inside the samples.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open the file");
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse_wav_mono(ss.str(), path, rate, info);
}

}  // namespace rozodid::cli
