#pragma once
// How a benchmark runs. Every benchmark starts with kvbench::start(name, argc, argv):
//  - by default it measures: it prints how it was built, and a build without optimisation or
//    with sanitizers stops there (status 2), since its times and ratios would say nothing
//    about the program users run;
//  - with --small (in any build; ctest runs every benchmark so) it runs each side once on a
//    small input (a few hundred nodes, one round) and only compares them: that both sides
//    finish and that their end states or results are equal. No figure or ratio is printed:
//    standard output, where the figures go, is discarded, and the comparisons (benchcheck.h)
//    report on standard error. A small run that compared nothing fails.
// Sizes and rounds are chosen with kvbench::scaled(full, small); kvbench::alternateRounds
// (benchrounds.h) runs one round without warming up in small mode.
//
// buildFitForFigures() is the older guard (measuring only), kept for benchmarks without a
// small mode yet.

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#ifndef KV_BENCH_BUILD_TYPE
#define KV_BENCH_BUILD_TYPE ""
#endif
#ifndef KV_BENCH_SANITIZED
#define KV_BENCH_SANITIZED 0
#endif

namespace kvbench {

struct BuildFacts
{
    const char* buildType;
    bool optimised;
    bool sanitized;
};

// Read in the benchmark's own translation unit, with its own compiler flags.
inline BuildFacts buildFacts()
{
    BuildFacts f{KV_BENCH_BUILD_TYPE[0] ? KV_BENCH_BUILD_TYPE : "(none)", false, KV_BENCH_SANITIZED != 0};
#ifdef __OPTIMIZE__
    f.optimised = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    f.sanitized = true;
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    f.sanitized = true;
#endif
#endif
    return f;
}

// The status of a benchmark asked for figures from a build unfit for them.
constexpr int kUnfitBuildStatus = 2;

namespace detail {

inline bool& smallFlag()
{
    static bool small = false;
    return small;
}

inline const char*& programName()
{
    static const char* name = "benchmark";
    return name;
}

} // namespace detail

inline bool smallMode()
{
    return detail::smallFlag();
}

inline const char* programName()
{
    return detail::programName();
}

// `full` when measuring, `small` in small mode: sizes, counts and rounds.
template <typename T>
T scaled(T full, T small)
{
    return smallMode() ? small : full;
}

inline bool buildFitForFigures(const char* name, std::FILE* out = stdout)
{
    const BuildFacts f = buildFacts();
    std::fprintf(out, "%s: build type %s, %s, %s\n", name, f.buildType,
                 f.optimised ? "optimised" : "not optimised",
                 f.sanitized ? "with sanitizers" : "no sanitizers");
    if (f.optimised && !f.sanitized)
        return true;
    std::fprintf(out, "%s: no figures or ratios from this build; build and run the benchmarks "
                      "with tools/bench.sh (Release, no sanitizers), or run it with --small to "
                      "compare its two sides only\n", name);
    std::fflush(out);
    return false;
}

// Takes --small out of the arguments (the benchmark's own arguments keep their positions) and
// says whether it was there.
inline bool takeSmallFlag(int& argc, char** argv)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    argc = kept;
    return found;
}

// In a child process that runs one side of a benchmark for its parent: takes the mode the
// parent passed on (--small), prints nothing and leaves standard output to the parent.
inline void startChild(int& argc, char** argv)
{
    detail::smallFlag() = takeSmallFlag(argc, argv);
}

// False when the benchmark must stop at once, with kUnfitBuildStatus.
inline bool start(const char* name, int& argc, char** argv)
{
    detail::programName() = name;
    detail::smallFlag() = takeSmallFlag(argc, argv);
    if (!smallMode())
        return buildFitForFigures(name);
    const BuildFacts f = buildFacts();
    std::fprintf(stderr, "%s: small mode (build type %s%s): both sides run once and are compared; no figures\n",
                 name, f.buildType, f.sanitized ? ", with sanitizers" : "");
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return true;
}

} // namespace kvbench

// Qt takes the user's locale when the application starts, and under an Italian one the
// figures printed with std::printf would take decimal commas: numbers stay in the C form.
static void kvBenchNumbersInCForm()
{
    std::setlocale(LC_NUMERIC, "C");
}
Q_COREAPP_STARTUP_FUNCTION(kvBenchNumbersInCForm)
