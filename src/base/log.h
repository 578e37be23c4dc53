// The process log: ~/.rozodid/rozodid.log, appended to, one record per line:
//   "2026-12-20 20:30:01,123 INFO message"
// A record with an error attached (always ERROR) continues on the following
// lines with the error's type, its description and where it was logged.
// Every function may be called from any thread; each record is written under
// one lock, so records never interleave.
//
// Messages use printf-style placeholders: %s and %d take the next argument as
// text, %r takes it as its representation (an error as Type('description'),
// text in quotes). Arguments may be std::string, const char*, QString, numbers
// or exceptions.
#pragma once

#include <QString>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rozodid {

enum class LogLevel { Info, Warning, Error };

// Full path of the log file (home folder at the time of the first call).
std::string log_path();
// Opens the log file, making its folder; failures are swallowed (no log then).
void log_open();
// Flushes and closes the log file; later records are dropped.
void log_close();
// True while a log file is open.
bool log_is_open();

// "std::runtime_error('bad')": type name and description.
std::string error_repr(const std::exception& e);
std::string error_type_name(const std::exception& e);

namespace logdetail {

struct Arg {
    std::string text;  // as %s / %d
    std::string repr;  // as %r
};

Arg to_arg(const std::string& v);
Arg to_arg(std::string_view v);
Arg to_arg(const char* v);
Arg to_arg(const QString& v);
Arg to_arg(const std::exception& e);
Arg to_arg(long long v);
Arg to_arg(unsigned long long v);
Arg to_arg(double v);
Arg to_arg(bool v);

template <class T>
Arg make_arg(const T& v) {
    if constexpr (std::is_base_of_v<std::exception, T>)
        return to_arg(static_cast<const std::exception&>(v));
    else if constexpr (std::is_same_v<T, bool>)
        return to_arg(v);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return to_arg(static_cast<long long>(v));
    else if constexpr (std::is_integral_v<T>)
        return to_arg(static_cast<unsigned long long>(v));
    else if constexpr (std::is_floating_point_v<T>)
        return to_arg(static_cast<double>(v));
    else
        return to_arg(v);
}

// A format text that remembers where it was written, for the error details.
struct Format {
    std::string_view text;
    std::source_location where;
    template <class S>
    Format(const S& s, std::source_location w = std::source_location::current())
        : text(s), where(w) {}
};

std::string fill(std::string_view fmt, const std::vector<Arg>& args);
void write(LogLevel level, const std::string& message, const std::exception* error,
           const std::source_location* where);

}  // namespace logdetail

template <class... A>
void log_info(logdetail::Format fmt, const A&... args) {
    logdetail::write(LogLevel::Info, logdetail::fill(fmt.text, {logdetail::make_arg(args)...}), nullptr,
                     nullptr);
}

template <class... A>
void log_warning(logdetail::Format fmt, const A&... args) {
    logdetail::write(LogLevel::Warning, logdetail::fill(fmt.text, {logdetail::make_arg(args)...}),
                     nullptr, nullptr);
}

template <class... A>
void log_error(logdetail::Format fmt, const A&... args) {
    logdetail::write(LogLevel::Error, logdetail::fill(fmt.text, {logdetail::make_arg(args)...}), nullptr,
                     nullptr);
}

// ERROR record with `error` attached: its details follow on the next lines.
template <class... A>
void log_exception(const std::exception& error, logdetail::Format fmt, const A&... args) {
    logdetail::write(LogLevel::Error, logdetail::fill(fmt.text, {logdetail::make_arg(args)...}), &error,
                     &fmt.where);
}

}  // namespace rozodid
