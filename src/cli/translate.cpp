// rozodid-cli translate: the player's whole-file job on each subtitle named,
// from the terminal, with the same output names and the same refusals.
#include "base/log.h"
#include "cli/command.h"
#include "cli/engine_keys.h"
#include "translate/services.h"
#include "translate/translate_job.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace rozodid::cli {

namespace {

const char* const HELP =
    "usage: rozodid-cli translate SUB... [--engine auto|gemini|claude]\n"
    "\n"
    "Translates each Japanese subtitle (SRT, ASS, SSA or VTT) into Korean and\n"
    "writes it as an SRT file named like the subtitle without its last extension\n"
    "followed by .ko.srt, beside it (or in the private temporary folder when that\n"
    "folder cannot be written), as the player's menu entry does. Without --engine\n"
    "the engine chosen in the player's settings is used. Keys come from the\n"
    "credential store, or from GEMINI_API_KEY and ANTHROPIC_API_KEY when set; a\n"
    "language-model engine that does not answer gives way to the free engines.\n"
    "\n"
    "Prints each written file. Exit status 1 when any file failed (each with its\n"
    "message), 2 for a wrong command line.\n";

// One line on the terminal, redrawn: "[#####.....] 12/50 name".
void show_progress(const std::string& name, int done, int total) {
    const int width = 30;
    // A total of 0 gives an empty bar, as in the first call for each file, and avoids a division
    // by zero. The product is computed as long long so a large count cannot overflow: 12 of 50
    // gives 360 / 50, which is 7 cells.
    const int filled = total > 0 ? static_cast<int>(static_cast<long long>(width) * std::min(done, total) / total) : 0;
    std::fprintf(stderr, "\r[%s%s] %d/%d %s", std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                 done, total, name.c_str());
    std::fflush(stderr);
}

// Reads the whole command line before any work, so a bad option after several file names stops the
// run with nothing translated. The files are then handled one after another with the same engine
// choice.
int run_translate(const std::vector<std::string>& args) {
    std::vector<std::string> subs;
    std::optional<std::string> engine_arg;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            return 0;
        }
        // --engine as the last word has no value and falls to the next branch, which prints the
        // usage and returns 2.
        if (a == "--engine" && i + 1 < args.size()) {
            engine_arg = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fputs(HELP, stderr);
            return 2;
        } else {
            // A lone "-" also ends up here, since the option test asks for more than one
            // character.
            subs.push_back(a);
        }
    }
    if (subs.empty()) {
        std::fputs(HELP, stderr);
        return 2;
    }
    if (engine_arg && !known_engine_arg(*engine_arg)) {
        std::fprintf(stderr, "rozodid-cli translate: unknown engine '%s'\n", engine_arg->c_str());
        return 2;
    }

    ensure_core_application();
    log_open();

    const EngineChoice choice = command_engine_choice(engine_arg);
    // This is only a notice: choice is not changed, and each job below still carries the chosen
    // engine with its missing key. The free engines need no key and so are left out of the test.
    if (choice.engine != Engine::free_engines && (!choice.api_key || choice.api_key->empty()))
        std::fprintf(stderr, "rozodid-cli translate: no %s key; the free engines translate\n", choice.label.c_str());

    // Built once and shared by the jobs of all files.
    const TranslateEngines engines = dispatcher_engines();
    int failed = 0;
    // A file that fails is counted and reported, and the loop goes on to the next one.
    for (const std::string& sub : subs) {
        TranslateJobSpec job;
        job.sub_path = sub;
        // The name is derived from the subtitle first, then choose_output_path settles where it
        // can be written, which may be the temporary folder named in the help text. The path
        // printed at the end is therefore the one to rely on.
        job.out_path = choose_output_path(translate_output_path(sub));
        // The address is set only when the constant is not empty; otherwise the field keeps its
        // default.
        if (*MYMEMORY_EMAIL) job.email = std::string(MYMEMORY_EMAIL);
        job.engine = choice.engine;
        job.api_key = choice.api_key;
        job.model = choice.model;

        // Draws an empty bar at once, so the file's name is visible before the job reports any
        // progress.
        show_progress(sub, 0, 0);
        const TranslateJobResult r = run_translate_job(
            job, engines, [&](int done, int total) { show_progress(sub, done, total); },
            [&](const std::string& note) { std::fprintf(stderr, "\n%s\n", note.c_str()); });
        // Ends the redrawn bar line, so the result or the error starts on a line of its own.
        std::fputc('\n', stderr);
        // r.text has two meanings: the written file when ok is true, the error message when it is
        // false.
        if (r.ok) {
            std::printf("%s\n", r.text.c_str());
            // stdout is buffered when it goes to a pipe or file; flushing lets a reader see each
            // path as soon as that file is done.
            std::fflush(stdout);
        } else {
            ++failed;
            std::fprintf(stderr, "rozodid-cli translate: %s: %s\n", sub.c_str(), r.text.c_str());
        }
    }
    log_close();
    // The count is reduced to 0 or 1, because an exit status cannot hold large numbers and 2
    // already means a wrong command line.
    return failed ? 1 : 0;
}

const bool registered = register_command({"translate", "translate SUB... [--engine E]",
                                          "translates subtitle files into <base>.ko.srt beside them", &run_translate});

}  // namespace

}  // namespace rozodid::cli
