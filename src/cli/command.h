// rozodid-cli subcommands register themselves here, one file per command.
#pragma once

#include <string>
#include <vector>

namespace rozodid::cli {

// args: the words after the subcommand's name. Returns the exit status.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* usage;    // one line: "convert IN OUT.srt"
    const char* summary;  // one line: what it does
    CommandFn run;
};

// Called from a static initializer in each command's file.
bool register_command(const Command& command);
const std::vector<Command>& commands();

// The Qt application object that the settings, the credential store and the
// workers need, made once for the process when no other exists.
void ensure_core_application();

}  // namespace rozodid::cli
