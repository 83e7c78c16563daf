#pragma once
// A benchmark's comparisons of its two sides (end states, results, counts) and of each side's
// own success. A figure beside results that differ says nothing, so every failed comparison is
// said where the figures are and makes the program end with a non-zero status; tools/bench.sh
// then fails too. Every benchmark ends with `return kvbench::exitStatus();` (or passes its own
// failure status through it).

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kvbench {

namespace detail {

inline std::vector<std::string>& failedChecks()
{
    static std::vector<std::string> failed;
    return failed;
}

} // namespace detail

// Records one comparison; when it failed, says so on standard output (beside the figures)
// with `what` (printf-style) and returns false.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline bool check(bool passed, const char* what, ...)
{
    if (passed)
        return true;
    char text[512];
    va_list args;
    va_start(args, what);
    std::vsnprintf(text, sizeof text, what, args);
    va_end(args);
    detail::failedChecks().emplace_back(text);
    std::printf("CHECK FAILED: %s\n", text);
    std::fflush(stdout);
    return false;
}

inline int failedCheckCount()
{
    return int(detail::failedChecks().size());
}

// The program's exit status: `status` when the benchmark already failed with one, else 1 when
// a comparison failed (each listed on standard error), else 0.
inline int exitStatus(int status = 0)
{
    const std::vector<std::string>& failed = detail::failedChecks();
    for (const std::string& f : failed)
        std::fprintf(stderr, "failed check: %s\n", f.c_str());
    std::fflush(stdout);
    if (status != 0)
        return status;
    return failed.empty() ? 0 : 1;
}

} // namespace kvbench
