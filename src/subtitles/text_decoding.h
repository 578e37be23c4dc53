// Reading a text file whose encoding nobody wrote down.
//
// Subtitle files come in whatever their authors' editors saved: UTF-8 with or
// without a byte-order mark, UTF-16 ("Unicode" on Windows), Shift_JIS/CP932
// for Japanese, EUC-KR/CP949 for Korean, Latin-1 for the rest. The cascade
// below tries them strictly, in a fixed order, and takes the first that fits.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rozodid {

// The cascade, in order. Each is tried on the whole content; the first that
// decodes without error wins. Latin-1 takes any bytes, so it ends the list.
inline constexpr const char* TEXT_ENCODINGS[] = {"UTF-8", "CP932", "SHIFT_JIS", "EUC-KR", "CP949",
                                                 "ISO-8859-1"};

// Decodes `data` strictly from `encoding` (a name of TEXT_ENCODINGS) to UTF-8.
// False when the bytes are not valid in it or the platform lacks it.
bool decode_strict(std::string_view data, const char* encoding, std::string& out);

// The decoded text of `data`, line ends still as they were:
//  - a UTF-16 byte-order mark (FF FE / FE FF) means UTF-16 of that byte order;
//    unpaired surrogates and an odd last byte become U+FFFD;
//  - otherwise the cascade of TEXT_ENCODINGS; a UTF-8 byte-order mark is dropped;
//  - only when no encoding of the list is available at all, UTF-8 with each
//    invalid sequence replaced by U+FFFD.
std::string decode_any_encoding(std::string_view data);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// The whole file, decoded by decode_any_encoding, with LF line ends.
// Throws std::runtime_error carrying the system's reason when the file cannot
// be opened or read.
std::string _read_text_any_encoding(const std::string& path);

// The whole file's bytes; throws std::runtime_error like the above.
std::string read_file_bytes(const std::string& path);

}  // namespace rozodid
