// Forced into every file of the clang 14 fuzz build only, for what g++ 12
// has and clang 14 lacks:
// - __builtin_cpu_supports does not know "f16c" or "avxvnni", which the
//   engine's kernel choice asks for: those two are read from CPUID, every
//   other name goes to the builtin as before;
// - libstdc++ 12 defines std::source_location only over a builtin that clang
//   gained in version 15: the same type is given here over the older ones.
#pragma once

#if defined(__clang__) && defined(__cplusplus) && !__has_builtin(__builtin_source_location)
namespace std {
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE(),
                                             unsigned column = __builtin_COLUMN()) noexcept {
        source_location s;
        s.file_ = file;
        s.function_ = function;
        s.line_ = line;
        s.column_ = column;
        return s;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};
}  // namespace std
#endif
#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <string.h>

static inline int rozodid_fuzz_cpu_supports(const char* name) {
    unsigned a, b, c, d;
    if (!strcmp(name, "f16c")) return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 29));
    if (!strcmp(name, "avxvnni")) return __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4));
    if (!strcmp(name, "avx2")) return __builtin_cpu_supports("avx2");
    if (!strcmp(name, "fma")) return __builtin_cpu_supports("fma");
    if (!strcmp(name, "avx512f")) return __builtin_cpu_supports("avx512f");
    if (!strcmp(name, "avx512bw")) return __builtin_cpu_supports("avx512bw");
    if (!strcmp(name, "avx512vnni")) return __builtin_cpu_supports("avx512vnni");
    return 0;  // unknown here: the portable path
}
#define __builtin_cpu_supports(name) rozodid_fuzz_cpu_supports(name)
#endif
