// rozodid-cli translate-text: lines from standard input, one translated line
// each on standard output, through the player's dispatcher.
#include "base/log.h"
#include "cli/command.h"
#include "cli/engine_keys.h"
#include "translate/dispatch.h"
#include "translate/engine_choice.h"
#include "translate/services.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace rozodid::cli {

namespace {

const char* const HELP =
    "usage: rozodid-cli translate-text [--from ja] [--to ko] [--engine auto|gemini|claude]\n"
    "\n"
    "Reads lines from standard input and prints one translated line per input\n"
    "line (a line feed inside a result is printed as a space). Without --engine\n"
    "the engine chosen in the player's settings is used. Keys come from the\n"
    "credential store, or from GEMINI_API_KEY and ANTHROPIC_API_KEY when set.\n"
    "A failing engine falls back to the free engines, as in the player.\n";

// Reads all of standard input, translates it in one call and prints the results in input order. A
// wrong command line returns 1 here; a finished run returns 0 even when some lines were printed
// untranslated.
int run_translate_text(const std::vector<std::string>& args) {
    std::string source = "ja", target = "ko";
    std::optional<std::string> engine_arg;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            return 0;
        }
        // The three options share one test for a following value. An option without its value,
        // like any plain word, goes to the usage error, since text is taken from standard input
        // alone.
        if ((a == "--from" || a == "--to" || a == "--engine") && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (a == "--from") source = v;
            else if (a == "--to") target = v;
            else engine_arg = v;
        } else {
            std::fputs(HELP, stderr);
            return 1;
        }
    }
    if (engine_arg && !known_engine_arg(*engine_arg)) {
        std::fprintf(stderr, "rozodid-cli translate-text: unknown engine '%s'\n", engine_arg->c_str());
        return 1;
    }

    ensure_core_application();
    log_open();

    const EngineChoice choice = command_engine_choice(engine_arg);

    std::vector<std::string> lines;
    // The loop runs to the end of the input before anything is translated, so nothing is printed
    // while the input is still open.
    for (std::string line; std::getline(std::cin, line);) {
        // getline removes the line feed but leaves the carriage return of a Windows line end,
        // which would otherwise be sent along with the text: "abc\r" becomes "abc".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines are kept too, so that index i means the same line in lines and in result.
        lines.push_back(line);
    }
    const auto result = translate_texts(lines, source, target, choice, {}, std::string(MYMEMORY_EMAIL), {});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line without a translation, whether its entry is empty or the result is shorter than
        // the input, is printed as it was read. Output line i therefore still belongs to input
        // line i.
        std::string out = i < result.size() && result[i] ? *result[i] : lines[i];
        // A line feed inside a translation would add an extra output line and shift those after
        // it; "a\nb" is printed as "a b".
        std::replace(out.begin(), out.end(), '\n', ' ');
        // fwrite goes by length, so a zero byte inside a line does not cut it short.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    log_close();
    return 0;
}

const bool registered = register_command(
    {"translate-text", "translate-text [--from ja] [--to ko] [--engine E]",
     "translates standard input line by line (free engines, Gemini or Claude)", &run_translate_text});

}  // namespace

}  // namespace rozodid::cli
