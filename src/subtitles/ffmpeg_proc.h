// Finding the ffmpeg program and running it as a child process.
//
// ffmpeg is optional: a configured path, a copy shipped beside the program,
// the winget package folder on Windows, or whatever PATH finds. It is run
// without a shell from an argument list, with no standard input (it would
// otherwise read ours), standard output discarded and standard error kept.
// Both functions may be called from any thread; _run_proc blocks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rozodid {

// Windows process-creation flag: no console window for the child.
inline constexpr unsigned long CREATE_NO_WINDOW_FLAG = 0x08000000;

// The first existing regular file of: `configured` (when not empty);
// <program folder>/bin/ffmpeg(.exe); every LOCALAPPDATA/Microsoft/WinGet/
// Packages/Gyan.FFmpeg*/**/ffmpeg.exe; "ffmpeg" on PATH. Nothing when none is.
std::optional<std::string> find_ffmpeg(const std::string& configured = {});

// _run_proc's result: the standard error (UTF-8, invalid bytes as U+FFFD)
// and exit code; no text and RUN_CANCELLED or RUN_TIME_LIMIT when it was
// killed for that reason.
struct ProcResult {
    std::optional<std::string> stderr_text;
    int code = 0;
};
inline constexpr int RUN_CANCELLED = -1;
inline constexpr int RUN_TIME_LIMIT = -2;

// Runs args[0] with args[1..], waiting in steps of 0.5 s and collecting
// standard error meanwhile. Between steps it asks `cancel`, then counts the
// time limit (in 0.5 s steps, not by the clock); either kills the process and
// waits for it. Throws std::runtime_error when the program cannot be started.
ProcResult _run_proc(const std::vector<std::string>& args, double time_limit_s,
                     const std::function<bool()>& cancel = {});

}  // namespace rozodid
