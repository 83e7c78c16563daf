// 200 successive pans over six vector sources with one and with three loader threads doing
// the same 1,200 loads: each pan is queued as soon as the loaders have taken every job of the
// previous one (so a new job often finds its source still loading), while the GUI thread
// paints (takes and releases each source without waiting) until the queue is empty. The
// queue's own hold on the GUI thread is each enqueue's processor time on that thread (its
// work, whatever the scheduler does meanwhile): its longest and 99th percentile are the
// figures that have a target. Beside them the wall-clock distribution of the same calls
// against the total load time (on a loaded machine its longest measures the scheduler), how
// many of those calls slept (blocked on a lock or a wait: none should) or were scheduled out
// by the system, and the speed-up of three threads over one.
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <time.h>
#include <vector>

#include <sys/resource.h>

#include <geos/geom/GeometryFactory.h>

#include "benchmain.h"
#include "gismapnotifications.h"
#include "layerbag.h"
#include "sourcebag.h"
#include "workerloadthread.h"
#include "benchcheck.h"
#include "benchguard.h"

using Clock = std::chrono::steady_clock;

// The calling thread's processor time in seconds.
static double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

static int kPans = 200;
static int kPointsPerLoad = 3000;

struct Result
{
    double enqueueTotal = 0, enqueueMax = 0, enqueueP99 = 0, enqueueP50 = 0, enqueueP90 = 0, loadTotal = 0, wall = 0;
    int longestPan = -1, overOneMs = 0;
    // Calls in which the GUI thread slept (a lock or a wait: must stay 0) or was scheduled
    // out by the system, and the longest call that was neither.
    int blocked = 0, preempted = 0;
    double longestUnswitched = 0;
    double queueMax = 0, queueP99 = 0; // every queue call of the GUI thread, enqueue included
    double holdMax = 0, holdP99 = 0, holdTotal = 0; // enqueue's processor time on the GUI thread
    int loads = 0;
};

static Result run(int threadCount)
{
    vyk::GisMapNotifications map;
    const geos::geom::GeometryFactory* factory = geos::geom::GeometryFactory::getDefaultInstance();
    vyk::SourceBag bag(&map, factory);
    vyk::LayerBag layers(&map);
    std::atomic<long long> loadNanos{0};
    std::atomic<int> loads{0};
    for (int s = 0; s < 6; ++s) {
        vyk::Source* src = bag.createSource(QStringLiteral("s%1").arg(s), [&](vyk::WorkerThreadContextBase*,
                                                                               vyk::Source* source,
                                                                               const geos::geom::Envelope& env) {
            const auto t0 = Clock::now();
            source->clearFeatures(false);
            for (int i = 0; i < kPointsPerLoad; ++i) {
                const double x = env.getMinX() + (i % 60) * env.getWidth() / 60;
                const double y = env.getMinY() + (i / 60) * env.getHeight() / 50;
                source->addFeature(source->createFeature(0, factory->createPoint(geos::geom::Coordinate(x, y))));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the database read
            loadNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            ++loads;
            return true;
        }, 0);
        src->setLoadMode(2);
        layers.createLayerVector(src->getName(), src, "vectormap");
    }
    std::vector<vyk::WorkerLoadThread*> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.push_back(new vyk::WorkerLoadThread(nullptr, &map, &bag, i));
        threads.back()->start();
    }
    QThread::msleep(50);

    Result r;
    std::vector<double> waits, queueWaits, holds;
    const auto pending = [&] {
        const auto q0 = Clock::now();
        const int n = bag.pendingJobs();
        queueWaits.push_back(std::chrono::duration<double>(Clock::now() - q0).count());
        return n;
    };
    const auto w0 = Clock::now();
    geos::geom::Envelope view;
    const auto paintUntilTaken = [&] {
        while (pending() > 0) {
            for (const auto& item : bag.getSources()) {
                if (bag.tryLockSource(item.second))
                    bag.unlockSource(item.second);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    for (int pan = 0; pan < kPans; ++pan) {
        view = geos::geom::Envelope(pan * 3000.0, pan * 3000.0 + 1200, 0, 900); // leaves the grown envelope
        rusage u0{}, u1{};
        getrusage(RUSAGE_THREAD, &u0);
        const double c0 = threadCpuSeconds();
        const auto e0 = Clock::now();
        bag.enqueue(view, 15);
        const double waited = std::chrono::duration<double>(Clock::now() - e0).count();
        holds.push_back(threadCpuSeconds() - c0);
        getrusage(RUSAGE_THREAD, &u1);
        const bool slept = u1.ru_nvcsw != u0.ru_nvcsw;
        const bool scheduledOut = u1.ru_nivcsw != u0.ru_nivcsw;
        r.blocked += slept ? 1 : 0;
        r.preempted += scheduledOut ? 1 : 0;
        if (!slept && !scheduledOut)
            r.longestUnswitched = std::max(r.longestUnswitched, waited);
        r.enqueueTotal += waited;
        if (waited > r.enqueueMax) {
            r.enqueueMax = waited;
            r.longestPan = pan;
        }
        r.overOneMs += waited > 1e-3 ? 1 : 0;
        waits.push_back(waited);
        queueWaits.push_back(waited);
        paintUntilTaken(); // every job of this pan is taken: the next pan queues six new ones
    }
    for (;;) {
        bool done = true;
        for (const auto& item : bag.getSources())
            done = done && item.second->isLoaded() && item.second->getLoadedEnvelope().covers(&view)
                && item.second->busyValue() == 0;
        if (done)
            break;
        QThread::msleep(1);
    }
    r.wall = std::chrono::duration<double>(Clock::now() - w0).count();
    std::sort(waits.begin(), waits.end());
    r.enqueueP99 = waits[waits.size() * 99 / 100];
    r.enqueueP90 = waits[waits.size() * 90 / 100];
    r.enqueueP50 = waits[waits.size() / 2];
    std::sort(queueWaits.begin(), queueWaits.end());
    r.queueP99 = queueWaits[queueWaits.size() * 99 / 100];
    r.queueMax = queueWaits.back();
    for (double h : holds)
        r.holdTotal += h;
    std::sort(holds.begin(), holds.end());
    r.holdP99 = holds[holds.size() * 99 / 100];
    r.holdMax = holds.back();
    r.loadTotal = loadNanos.load() / 1e9;
    r.loads = loads.load();
    for (auto* t : threads)
        t->stop = true;
    bag.wakeAll();
    for (auto* t : threads) {
        t->wait();
        delete t;
    }
    layers.removeAllLayers();
    return r;
}

KV_BENCH_MAIN(bench_loader)
{
    if (!kvbench::start("bench_loader", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kPans = kvbench::scaled(kPans, 5);
    kPointsPerLoad = kvbench::scaled(kPointsPerLoad, 100);
    QGuiApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    const Result one = run(1);
    const Result three = run(3);
    std::printf("loads: 1 thread %d, 3 threads %d (the same jobs)\n", one.loads, three.loads);
    kvbench::check(one.loads == 6 * kPans && three.loads == 6 * kPans, "loads: 1 thread %d, 3 threads %d, queued %d",
                   one.loads, three.loads, 6 * kPans);
    // The queue's hold on the GUI thread: processor time, which a busy machine does not stretch.
    const auto holdLine = [](const char* label, const Result& r) {
        std::printf("%s enqueue hold (GUI thread's processor time) total %.3f ms, p99 %.3f ms, longest %.3f ms\n",
                    label, r.holdTotal * 1e3, r.holdP99 * 1e3, r.holdMax * 1e3);
    };
    holdLine("3 threads (target longest < 1 ms):", three);
    holdLine("1 thread: ", one);
    // The wall-clock waits: the longest also catches the GUI thread being scheduled out on a
    // busy machine; the 99th percentile shows the usual worst case.
    const auto waitLine = [](const char* label, const Result& r) {
        std::printf("%s enqueue wait total %.3f ms, median %.3f ms, p90 %.3f ms, p99 %.3f ms, longest %.3f ms "
                    "(pan %d), over 1 ms %d of %d; total load time %.1f ms (ratio %.5f)\n",
                    label, r.enqueueTotal * 1e3, r.enqueueP50 * 1e3, r.enqueueP90 * 1e3, r.enqueueP99 * 1e3,
                    r.enqueueMax * 1e3, r.longestPan, r.overOneMs, kPans, r.loadTotal * 1e3,
                    r.enqueueTotal / r.loadTotal);
        std::printf("    calls that slept %d, calls scheduled out %d, longest call neither slept nor scheduled out "
                    "%.3f ms\n",
                    r.blocked, r.preempted, r.longestUnswitched * 1e3);
    };
    waitLine("3 threads, wall clock:", three);
    waitLine("1 thread, wall clock: ", one);
    std::printf("GUI thread's queue calls (enqueue and queue checks while painting): 3 threads p99 %.3f ms, longest "
                "%.3f ms; 1 thread p99 %.3f ms, longest %.3f ms\n",
                three.queueP99 * 1e3, three.queueMax * 1e3, one.queueP99 * 1e3, one.queueMax * 1e3);
    std::printf("all loads done: 1 thread %.0f ms, 3 threads %.0f ms, speed-up %.2f\n", one.wall * 1e3,
                three.wall * 1e3, one.wall / three.wall);
    return kvbench::exitStatus();
}
