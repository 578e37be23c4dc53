// Where the program keeps its files.
#pragma once

#include <string>

namespace rozodid {

// The user's home folder ($HOME, read at each call so tests can move it).
std::string home_dir();
// ~/.rozodid: settings, log, speech models, default playlist folder.
std::string settings_dir();
// A private per-user folder inside the system temporary folder, created with
// mode 0700 on first use (temporary subtitle files go there). Throws
// std::runtime_error when it cannot be made or is not ours.
std::string private_temp_dir();
// Folder of the running program.
std::string program_dir();

}  // namespace rozodid
