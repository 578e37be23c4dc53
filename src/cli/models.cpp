// rozodid-cli models: the speech model sizes and their state on disk;
// "models download SIZE" fetches one with a progress bar, resuming a partial one.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "speech/model_store.h"

namespace rozodid::cli {

namespace {

const char* const kHelp =
    "usage: rozodid-cli models\n"
    "       rozodid-cli models download SIZE\n"
    "\n"
    "Lists the speech model sizes with their state in ~/.rozodid/whisper: ready,\n"
    "partial (with the bytes on disk) or absent. \"download\" fetches SIZE from the\n"
    "model hub and resumes an interrupted download.\n";

// The names are collected first, then each one is looked up for its state on disk, so the listing
// follows the order of WHISPER_SIZES_MB.
void list_models() {
    std::vector<std::string> names;
    for (const auto& [size, mb] : WHISPER_SIZES_MB) names.emplace_back(size);
    for (const std::string& name : names) {
        const WhisperDiskState s = whisper_disk_state(name);
        const int mb = whisper_size_mb(name).value_or(0);
        if (s.kind == WhisperDiskState::Ready)
            std::printf("%-10s ~%5d MB  ready    %s\n", name.c_str(), mb, _whisper_model_dir(name).c_str());
        else if (s.kind == WhisperDiskState::Partial)
            std::printf("%-10s ~%5d MB  partial  %lld bytes\n", name.c_str(), mb, s.bytes);
        else
            std::printf("%-10s ~%5d MB  absent\n", name.c_str(), mb);
    }
}

// "음성 모델 다운로드 중... 12 / 484 MB" -> a bar on one terminal line.
void show_progress(const std::string& status) {
    // Both counts stay 0 unless the status text holds a pair of numbers after "... ", and the else
    // branch then shows the text as it came.
    long long got = 0, total = 0;
    const auto dots = status.find("... ");
    if (dots != std::string::npos &&
        std::sscanf(status.c_str() + dots + 4, "%lld / %lld", &got, &total) == 2 && total > 0) {
        const int width = 30;
        // Capping got at total keeps filled at 30 or less; a larger value would make width -
        // filled negative, and as a string length that becomes a huge count. For 242 of 484 MB, 30
        // * 242 / 484 gives 15 filled cells and 15 dots.
        const int filled = static_cast<int>(width * std::min(got, total) / total);
        std::fprintf(stderr, "\r[%s%s] %lld / %lld MB", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), got, total);
    } else {
        std::fprintf(stderr, "\r%s", status.c_str());
    }
    std::fflush(stderr);
}

// Returns 0 after a listing, help or a model that is ready, 1 when the download fails and 2 for a
// wrong command line.
int run_models(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (args.empty()) {
        list_models();
        return 0;
    }
    if (args[0] != "download" || args.size() != 2) {
        std::fprintf(stderr, "rozodid-cli models: expected no arguments or \"download SIZE\"\n");
        return 2;
    }
    const std::string& name = args[1];
    // The name is checked before the calls below use it to find a model folder.
    if (!_whisper_safe_file_name(name)) {
        std::fprintf(stderr, "rozodid-cli models: \"%s\" is not a model size name\n", name.c_str());
        return 2;
    }
    // A model that is ready ends the command with success here, so running the same download twice
    // fetches nothing the second time.
    if (_whisper_model_ready(name)) {
        std::printf("%s: ready in %s\n", name.c_str(), _whisper_model_dir(name).c_str());
        return 0;
    }
    // main would catch the exception too, but handling it here lets the message begin with a
    // newline, which takes it off the progress line.
    try {
        _download_whisper(name, show_progress, {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nrozodid-cli models: %s\n", e.what());
        return 1;
    }
    // Ends the progress line. Progress goes to stderr and the result to stdout, so redirected
    // output holds just the final line.
    std::fprintf(stderr, "\n");
    std::printf("%s: ready in %s\n", name.c_str(), _whisper_model_dir(name).c_str());
    return 0;
}

// The initializer runs the registration during static initialization; the variable is not read
// afterwards.
const bool registered = register_command(
    {"models", "models [download SIZE]", "list speech models on disk, or download one", run_models});

}  // namespace

}  // namespace rozodid::cli
