#pragma once
// Every benchmark starts with kvbench::buildFitForFigures(): it prints how the benchmark
// was built, and a benchmark built without optimisation or with sanitizers stops there,
// since its times and ratios would say nothing about the program users run.

#include <cstdio>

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

inline bool buildFitForFigures(const char* name, std::FILE* out = stdout)
{
    const BuildFacts f = buildFacts();
    std::fprintf(out, "%s: build type %s, %s, %s\n", name, f.buildType,
                 f.optimised ? "optimised" : "not optimised",
                 f.sanitized ? "with sanitizers" : "no sanitizers");
    if (f.optimised && !f.sanitized)
        return true;
    std::fprintf(out, "%s: no figures or ratios from this build; build and run the benchmarks "
                      "with tools/bench.sh (Release, no sanitizers)\n", name);
    std::fflush(out);
    return false;
}

} // namespace kvbench
