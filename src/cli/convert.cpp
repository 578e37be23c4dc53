// rozodid-cli convert: any subtitle file the player reads, written as SRT.
#include "cli/command.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace rozodid::cli {

namespace {

const char* const HELP =
    "usage: rozodid-cli convert IN OUT.srt\n"
    "\n"
    "Reads IN (SRT, WebVTT, ASS or SSA, in any encoding the player reads) the way\n"
    "the player does and writes it to OUT.srt as UTF-8 SRT. Fails when IN cannot\n"
    "be read or holds no subtitle text.\n";

// Compares the files themselves, not the spelling of the paths, so a relative path or a link to
// the input is recognised. Errors go to ec and yield false, which is the usual case of an output
// that does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Going through u8string makes the path read the bytes as UTF-8 on every platform, instead of
    // the system code page on Windows.
    return std::filesystem::equivalent(std::filesystem::path(std::u8string(a.begin(), a.end())),
                                       std::filesystem::path(std::u8string(b.begin(), b.end())), ec);
}

int run_convert(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (args.size() != 2) {
        std::fputs(HELP, stderr);
        return 1;
    }
    const std::string& in = args[0];
    const std::string& out = args[1];
    // Tested before anything is read or written, so the input cannot be replaced by its own
    // conversion.
    if (same_file(in, out)) {
        std::fprintf(stderr, "rozodid-cli convert: %s is the input file; choose another output\n", out.c_str());
        return 1;
    }
    Subtitle entries;
    try {
        entries = parse_subtitle(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli convert: cannot read %s: %s\n", in.c_str(), e.what());
        return 1;
    }
    // Stops before saving, so an existing output file is not replaced by an empty one.
    if (entries.empty()) {
        std::fprintf(stderr, "rozodid-cli convert: no subtitle text found in %s\n", in.c_str());
        return 1;
    }
    try {
        save_srt_file(out, entries);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli convert: cannot write %s\n", e.what());
        return 1;
    }
    std::printf("%s: %zu entries\n", out.c_str(), entries.size());
    return 0;
}

// Initializing this constant is what registers the command.
const bool registered =
    register_command({"convert", "convert IN OUT.srt", "write any subtitle file the player reads as SRT", run_convert});

}  // namespace

}  // namespace rozodid::cli
