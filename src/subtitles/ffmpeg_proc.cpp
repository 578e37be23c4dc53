/*
 * Looks for an ffmpeg program on disk and runs a program as a child process while collecting its
 * standard error. The two halves are independent: a caller passes the path from find_ffmpeg to
 * _run_proc as the first argument. Nothing is remembered, so each find_ffmpeg call searches again,
 * and each run owns its own QProcess and polls it from the calling thread.
 */
#include "subtitles/ffmpeg_proc.h"

#include "base/paths.h"
#include "base/text_util.h"

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rozodid {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* FFMPEG_EXE = "ffmpeg.exe";
#else
constexpr const char* FFMPEG_EXE = "ffmpeg";
#endif

fs::path fs_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8_of(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Where the winget package Gyan.FFmpeg puts ffmpeg.exe, in the order found.
std::vector<fs::path> winget_candidates() {
    std::vector<fs::path> found;
    const QByteArray local = qgetenv("LOCALAPPDATA");
    if (local.isEmpty()) return found;
    const fs::path packages = fs_path(local.toStdString()) / "Microsoft" / "WinGet" / "Packages";
    std::error_code ec;
    for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_of(it->path().filename());
        // Separate error codes keep a failure in one package from ending the outer loop, which
        // stops as soon as ec is set.
        std::error_code dir_ec;
        if (!name.starts_with("Gyan.FFmpeg") || !it->is_directory(dir_ec)) continue;
        std::error_code walk_ec;
        for (fs::recursive_directory_iterator r(it->path(), fs::directory_options::skip_permission_denied, walk_ec),
             rend;
             !walk_ec && r != rend; r.increment(walk_ec))
            if (r->path().filename() == "ffmpeg.exe") found.push_back(r->path());
    }
    return found;
}

}  // namespace

std::optional<std::string> find_ffmpeg(const std::string& configured) {
    // A configured path that is not a regular file is passed over silently and the search goes on.
    if (!configured.empty() && is_file(fs_path(configured))) return configured;
    const fs::path beside = fs_path(program_dir()) / "bin" / FFMPEG_EXE;
    if (is_file(beside)) return utf8_of(beside);
    for (const fs::path& p : winget_candidates())
        if (is_file(p)) return utf8_of(p);
    const QString on_path = QStandardPaths::findExecutable("ffmpeg");
    if (!on_path.isEmpty() && is_file(fs_path(on_path.toStdString()))) return on_path.toStdString();
    return std::nullopt;
}

ProcResult _run_proc(const std::vector<std::string>& args, double time_limit_s, const std::function<bool()>& cancel) {
    if (args.empty()) throw std::runtime_error("실행할 프로그램이 없습니다");
    QProcess proc;
    QStringList rest;
    for (std::size_t i = 1; i < args.size(); ++i) rest << QString::fromStdString(args[i]);
    proc.setProgram(QString::fromStdString(args[0]));
    proc.setArguments(rest);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setReadChannel(QProcess::StandardError);
#ifdef _WIN32
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW_FLAG; });
#endif
    proc.start();
    if (!proc.waitForStarted(-1))
        throw std::runtime_error(args[0] + ": " + proc.errorString().toStdString());

    QByteArray err;
    double waited = 0;
    // Waiting after the kill means the child is gone before the caller touches its files. The text
    // collected so far is dropped.
    auto end_killed = [&](int code) {
        proc.kill();
        proc.waitForFinished(-1);
        return ProcResult{std::nullopt, code};
    };
    for (;;) {
        // Returns early when the process ends. It also services the pipe, as no event loop is
        // needed here, and reading at each step keeps the output flowing.
        proc.waitForFinished(500);
        err += proc.readAllStandardError();
        if (proc.state() == QProcess::NotRunning) {
            // Picks up what arrived between the read above and the state test.
            err += proc.readAllStandardError();
            // Decoding waits until the end because a multi-byte character may be split between two
            // reads.
            const std::string text = u32_to_utf8(utf8_to_u32(std::string_view(err.constData(), err.size())));
            return {text, proc.exitCode()};
        }
        waited += 0.5;
        // A process that has ended wins over both tests, and a cancel wins over the limit. A limit
        // of 1.2 s ends the run at the third step, when waited is 1.5.
        if (cancel && cancel()) return end_killed(RUN_CANCELLED);
        if (waited >= time_limit_s) return end_killed(RUN_TIME_LIMIT);
    }
}

}  // namespace rozodid
