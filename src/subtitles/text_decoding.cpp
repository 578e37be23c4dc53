/*
 * Turns bytes of unknown encoding into UTF-8 text with LF line ends. Reading, decoding and newline
 * conversion are separate steps that the last function chains. Decoding looks for a UTF-16 mark
 * first and then runs the strict decoders in list order; a decoder that meets a bad sequence
 * rejects the whole input, which lets the next one try. Legacy encodings go through the Windows
 * code pages there and through iconv elsewhere.
 */
#include "subtitles/text_decoding.h"

#include "base/text_util.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace rozodid {

namespace {

// Latin-1 byte values equal their code points, so byte E9 becomes U+00E9, written C3 A9. The cast
// matters because a plain char may be negative from 80 up.
bool decode_latin1(std::string_view data, std::string& out) {
    out.clear();
    out.reserve(data.size() + data.size() / 4);
    for (char c : data) append_utf8(out, static_cast<unsigned char>(c));
    return true;
}

#ifdef _WIN32
// 0 marks a name without a code page. It is also the value of CP_ACP, so the caller has to test
// for it before converting.
UINT code_page_of(const char* encoding) {
    if (!std::strcmp(encoding, "CP932") || !std::strcmp(encoding, "SHIFT_JIS")) return 932;
    if (!std::strcmp(encoding, "EUC-KR")) return 51949;
    if (!std::strcmp(encoding, "CP949")) return 949;
    return 0;
}

bool decode_platform(std::string_view data, const char* encoding, std::string& out) {
    const UINT cp = code_page_of(encoding);
    if (!cp || !IsValidCodePage(cp)) return false;
    out.clear();
    // MultiByteToWideChar returns 0 for a zero length, which would look like a failure below.
    if (data.empty()) return true;
    // The first call only measures. MB_ERR_INVALID_CHARS makes it return 0 on a bad sequence
    // instead of putting in a substitute, which keeps the decoding strict.
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, data.data(), static_cast<int>(data.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, data.data(), static_cast<int>(data.size()), wide.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(m));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return true;
}
#else
bool decode_platform(std::string_view data, const char* encoding, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    // A first guess, 216 bytes for 100 bytes of input; the E2BIG branch doubles it when it falls
    // short.
    out.resize(data.size() * 2 + 16);
    char* in = const_cast<char*>(data.data());
    std::size_t in_left = data.size();
    std::size_t done = 0;
    bool ok = true;
    while (in_left > 0) {
        // Computed afresh each round because resize may move the buffer, while `in` and `in_left`
        // carry on where iconv stopped.
        char* dst = out.data() + done;
        std::size_t out_left = out.size() - done;
        const std::size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
        done = out.size() - out_left;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ or a sequence cut off at the end
        break;
    }
    iconv_close(cd);
    out.resize(ok ? done : 0);
    return ok;
}
#endif

std::string decode_utf16(std::string_view data, bool big_endian) {
    std::string out;
    out.reserve(data.size());
    const std::size_t units = data.size() / 2;
    auto unit = [&](std::size_t k) -> char32_t {
        const auto a = static_cast<unsigned char>(data[2 * k]);
        const auto b = static_cast<unsigned char>(data[2 * k + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t k = 1; k < units; ++k) {  // unit 0 is the mark
        const char32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char32_t lo = unit(k + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hex.
                // The extra ++k keeps the low half from being read again as a lone surrogate.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++k;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    if (data.size() % 2) append_utf8(out, 0xFFFD);
    return out;
}

}  // namespace

// After false, `out` may be empty or still hold what it held before, so use it only after true.
bool decode_strict(std::string_view data, const char* encoding, std::string& out) {
    if (!std::strcmp(encoding, "UTF-8")) {
        if (!is_valid_utf8(data)) return false;
        if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
        out.assign(data);
        return true;
    }
    if (!std::strcmp(encoding, "ISO-8859-1")) return decode_latin1(data, out);
    return decode_platform(data, encoding, out);
}

std::string decode_any_encoding(std::string_view data) {
    // Windows editors save "Unicode" text as UTF-16 with a mark; read through
    // the cascade it would come out of Latin-1 as garbage.
    if (data.size() >= 2) {
        if (data[0] == '\xFF' && data[1] == '\xFE') return decode_utf16(data, false);
        if (data[0] == '\xFE' && data[1] == '\xFF') return decode_utf16(data, true);
    }
    std::string out;
    // One `out` serves all attempts, since a decoder clears or replaces it before writing.
    for (const char* enc : TEXT_ENCODINGS)
        if (decode_strict(data, enc, out)) return out;
    return u32_to_utf8(utf8_to_u32(data));
}

// Copies the stretches between CRs and writes one LF per CR, stepping over an LF right behind it,
// so CR LF does not become two line ends. The size test covers a CR that is the last character.
std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', from)) {
        out.append(text.substr(from, cr - from));
        out += '\n';
        from = cr + 1;
        if (from < text.size() && text[from] == '\n') ++from;
    }
    out.append(text.substr(from));
    return out;
}

std::string read_file_bytes(const std::string& path) {
    const QString name = QString::fromStdString(path);
    // Tested apart so that a directory gives the EISDIR text whatever opening it would do on the
    // platform.
    if (QFileInfo(name).isDir()) throw std::runtime_error(path + ": " + std::strerror(EISDIR));
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(path + ": " + file.errorString().toStdString());
    const QByteArray data = file.readAll();
    // readAll returns what it got even when it fails, so without this test a partly read file
    // would pass as whole.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(path + ": " + file.errorString().toStdString());
    return data.toStdString();
}

// Decoding has to come first: in UTF-16 a CR takes two bytes, and a 0D byte can be half of another
// character.
std::string _read_text_any_encoding(const std::string& path) {
    return normalize_newlines(decode_any_encoding(read_file_bytes(path)));
}

}  // namespace rozodid
