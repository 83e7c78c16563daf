#pragma once
// Wall time, processor time and peak memory of one piece of work inside a benchmark. The
// process's peak resident size is reset before the work (Linux: "5" into
// /proc/self/clear_refs), so the peak read after it belongs to that work; the growth is the
// peak less the resident size the work started from.

#include <QElapsedTimer>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace runfigures {

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
    double peakMb = 0;   // resident peak of the whole process during the work
    double growthMb = 0; // that peak less the resident size at its start
};

// "VmRSS" or "VmHWM" of /proc/self/status in MB; 0 where it cannot be read.
inline double statusMb(const char* key)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            kb = std::atof(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb / 1024.0;
}

inline void resetPeak()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

inline double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename F>
Figures measure(F&& work)
{
    malloc_trim(0); // what earlier work freed goes back, so the growth is this work's own
    resetPeak();
    const double startRss = statusMb("VmRSS");
    const double startCpu = cpuMs();
    QElapsedTimer wall;
    wall.start();
    work();
    Figures f;
    f.wallMs = wall.nsecsElapsed() / 1e6;
    f.cpuMs = cpuMs() - startCpu;
    f.peakMb = statusMb("VmHWM");
    f.growthMb = f.peakMb - startRss;
    return f;
}

inline void print(const char* what, const Figures& ours, const Figures& reference)
{
    std::printf("%s ours %.1f ms (processor %.1f ms, peak %.1f MB, +%.1f MB), reference %.1f ms (processor %.1f ms, "
                "peak %.1f MB, +%.1f MB), ratio %.2f (target <= 2)\n",
                what, ours.wallMs, ours.cpuMs, ours.peakMb, ours.growthMb, reference.wallMs, reference.cpuMs,
                reference.peakMb, reference.growthMb, ours.wallMs / reference.wallMs);
}

} // namespace runfigures
