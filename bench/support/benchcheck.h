#pragma once
// A benchmark's comparisons of its two sides (end states, results, counts) and of each side's
// own success. A figure beside results that differ says nothing, so every failed comparison is
// said where the figures are and makes the program end with a non-zero status; tools/bench.sh
// and ctest then fail too. Every benchmark ends with `return kvbench::exitStatus();` (or passes
// its own failure status through it).

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "benchguard.h"

namespace kvbench {

namespace detail {

struct Checks
{
    int made = 0;
    std::vector<std::string> failed;
};

inline Checks& checks()
{
    static Checks c;
    return c;
}

} // namespace detail

// Records one comparison; when it failed, says so beside the figures (on standard error in
// small mode) with `what` (printf-style) and returns false.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline bool check(bool passed, const char* what, ...)
{
    ++detail::checks().made;
    if (passed)
        return true;
    char text[512];
    va_list args;
    va_start(args, what);
    std::vsnprintf(text, sizeof text, what, args);
    va_end(args);
    detail::checks().failed.emplace_back(text);
    std::FILE* out = smallMode() ? stderr : stdout;
    std::fprintf(out, "CHECK FAILED: %s\n", text);
    std::fflush(out);
    return false;
}

inline int failedCheckCount()
{
    return int(detail::checks().failed.size());
}

// The program's exit status: `status` when the benchmark already failed with one, else 1 when
// a comparison failed (each listed on standard error) or when a small run compared nothing,
// else 0.
inline int exitStatus(int status = 0)
{
    const detail::Checks& c = detail::checks();
    for (const std::string& f : c.failed)
        std::fprintf(stderr, "failed check: %s\n", f.c_str());
    std::fflush(stdout);
    if (status != 0)
        return status;
    if (!c.failed.empty())
        return 1;
    if (smallMode()) {
        if (c.made == 0) {
            std::fprintf(stderr, "%s: the small run compared nothing\n", programName());
            return 1;
        }
        std::fprintf(stderr, "%s: %d comparison(s) held\n", programName(), c.made);
    }
    return 0;
}

} // namespace kvbench
