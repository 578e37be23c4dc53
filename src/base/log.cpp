/*
 * Formats log records and appends them to one file shared by the whole process. Each argument is
 * first turned into a pair of texts by to_arg(), fill() puts one text of each pair into the
 * format, and write() adds the time, level and error details. The file handle is shared state
 * guarded by one mutex; records written before log_open() or after log_close() are dropped.
 */
#include "base/log.h"

#include "base/paths.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace rozodid {

namespace {

std::mutex g_mutex;
// Null means no log is open. Read or change it only while holding g_mutex.
std::FILE* g_file = nullptr;

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle() returns a malloc'ed buffer, so it must be released with free(), not delete.
    // If it fails, the raw name is returned instead.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        // A newline becomes the two characters \n, so quoted text can't split a record over
        // several lines. For example, it's becomes 'it\'s'.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "'";
}

// Paths are UTF-8; the narrow file functions of Windows read the ANSI code
// page, so a home folder with a Korean user name would lose the log there.
std::filesystem::path utf8_path(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

std::FILE* open_for_append(const std::string& path) {
#ifdef _WIN32
    return _wfopen(utf8_path(path).wstring().c_str(), L"a");
#else
    return std::fopen(path.c_str(), "a");
#endif
}

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

// "yyyy-MM-dd HH:mm:ss,zzz" in local time. QDateTime's local time calls
// tzset() on each use, which with TZ unset frees and copies the zone name every
// time; records come from several threads, so the zone is read once here
// (localtime_r) instead.
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char out[96];
    // The remainder is negative for a clock set before 1970; adding 1000 brings it back into
    // range, so -250 gives 750.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d,%03lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms < 0 ? ms + 1000 : ms);
    return out;
}

}  // namespace

std::string log_path() {
    const std::u8string path = (utf8_path(settings_dir()) / "rozodid.log").u8string();
    return std::string(path.begin(), path.end());
}

void log_open() {
    std::lock_guard lock(g_mutex);
    // A repeated call keeps the file already open.
    if (g_file) return;
    try {
        std::error_code ec;
        // The error code is ignored because a missing folder makes the open below fail, which
        // leaves g_file null. Nothing called under this lock may log: write() takes the same
        // non-recursive mutex.
        std::filesystem::create_directories(utf8_path(settings_dir()), ec);
        g_file = open_for_append(log_path());
    } catch (...) {
        // Without a log the program still runs; nothing to tell the user.
        g_file = nullptr;
    }
}

void log_close() {
    std::lock_guard lock(g_mutex);
    if (g_file) {
        std::fflush(g_file);
        std::fclose(g_file);
        // Makes a second close harmless and lets log_open() open the file again.
        g_file = nullptr;
    }
}

bool log_is_open() {
    std::lock_guard lock(g_mutex);
    return g_file != nullptr;
}

// typeid on a reference to a polymorphic type gives the dynamic type, so an error caught as
// std::exception is still named by its real class.
std::string error_type_name(const std::exception& e) { return demangle(typeid(e).name()); }

std::string error_repr(const std::exception& e) { return error_type_name(e) + "(" + quote(e.what()) + ")"; }

namespace logdetail {

Arg to_arg(const std::string& v) { return {v, quote(v)}; }
Arg to_arg(std::string_view v) { return to_arg(std::string(v)); }
// A null pointer is logged as empty text, since building a std::string from null is undefined.
Arg to_arg(const char* v) { return to_arg(std::string(v ? v : "")); }
Arg to_arg(const QString& v) { return to_arg(v.toStdString()); }
Arg to_arg(const std::exception& e) { return {e.what(), error_repr(e)}; }
Arg to_arg(long long v) { return {std::to_string(v), std::to_string(v)}; }
Arg to_arg(unsigned long long v) { return {std::to_string(v), std::to_string(v)}; }
Arg to_arg(double v) {
    // Keeps up to 12 significant digits without trailing zeros: 20.0 gives 20, and 1.0/3 gives
    // 0.333333333333.
    const std::string s = QString::number(v, 'g', 12).toStdString();
    return {s, s};
}
Arg to_arg(bool v) { return {v ? "True" : "False", v ? "True" : "False"}; }

// Walks the format once, taking arguments in order. With one argument 7, "%d of %s, 5%%" gives "7
// of %s, 5%": a placeholder with no argument left stays as written, as does an unknown one, and
// surplus arguments are ignored.
std::string fill(std::string_view fmt, const std::vector<Arg>& args) {
    std::string out;
    out.reserve(fmt.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        // A lone % at the very end is copied, which also keeps the look at i + 1 within the text.
        if (c != '%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        const char k = fmt[i + 1];
        if (k == '%') {
            out += '%';
            ++i;
        } else if ((k == 's' || k == 'd' || k == 'r') && next < args.size()) {
            out += k == 'r' ? args[next].repr : args[next].text;
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void write(LogLevel level, const std::string& message, const std::exception* error,
           const std::source_location* where) {
    // The record is built in full before the lock is taken, so threads wait for each other only
    // during the file write.
    std::string record = timestamp();
    record += ' ';
    record += level_name(level);
    record += ' ';
    record += message;
    record += '\n';
    if (error) {
        if (where)
            record += std::string("Traceback: ") + where->file_name() + ":" + std::to_string(where->line()) +
                      " in " + where->function_name() + "\n";
        record += error_type_name(*error) + ": " + error->what() + "\n";
    }
    std::lock_guard lock(g_mutex);
    // Tested under the lock, so log_close() can't close the file between this test and the write.
    if (!g_file) return;
    std::fwrite(record.data(), 1, record.size(), g_file);
    // Flushing each record hands it to the system at once, so it survives if the program then
    // crashes.
    std::fflush(g_file);
}

}  // namespace logdetail

}  // namespace rozodid
