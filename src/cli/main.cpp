// rozodid-cli: the player's formats and engines from the command line.
#include "cli/command.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace rozodid::cli {

// The function-local static is built on the first call, so register_command can run from static
// initializers in other source files whatever order they run in.
static std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}

// The return value is a constant true, there so that a namespace-scope bool can be initialized
// with the call; that initializer is what adds a command before main looks for it.
bool register_command(const Command& command) {
    registry().push_back(command);
    return true;
}

const std::vector<Command>& commands() { return registry(); }

// Owned by main(), so the application ends before the process's statics do.
static std::unique_ptr<QCoreApplication>* app_slot = nullptr;

// Does nothing when an application exists already or when main has not set app_slot yet, so a
// command may call it more than once.
void ensure_core_application() {
    if (QCoreApplication::instance() || !app_slot) return;
    // QCoreApplication keeps references to argc and argv for its whole life, so all three are
    // static and outlive this call.
    static int argc = 1;
    static char name[] = "rozodid-cli";
    static char* argv[] = {name, nullptr};
    *app_slot = std::make_unique<QCoreApplication>(argc, argv);
}

static void print_help(std::FILE* out) {
    std::fprintf(out, "usage: rozodid-cli COMMAND [ARGS...]\n\ncommands:\n");
    // A copy is sorted, which leaves the registry itself in registration order.
    auto list = registry();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const Command& c : list) std::fprintf(out, "  %-40s %s\n", c.usage, c.summary);
    std::fprintf(out, "\nrozodid-cli COMMAND --help shows a command's own help.\n");
}

}  // namespace rozodid::cli

int main(int argc, char** argv) {
    using namespace rozodid::cli;
    std::unique_ptr<QCoreApplication> app;
    app_slot = &app;
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        // A missing command is an error, with the help on stderr and status 1; help that was asked
        // for goes to stdout with status 0.
        print_help(argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    for (const Command& c : commands()) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "rozodid-cli %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "rozodid-cli: unknown command '%s'\n\n", argv[1]);
    print_help(stderr);
    return 1;
}
