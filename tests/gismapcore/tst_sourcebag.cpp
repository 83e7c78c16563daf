#include <QLoggingCategory>
#include <QtTest>
#include "kvtestmain.h"

#include <QPixmap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/CoordinateSequenceFilter.h>
#include <geos/geom/Point.h>

#include "gismapnotifications.h"
#include "layerbag.h"
#include "mapviewport.h"
#include "maptestutil.h"
#include "sourcebag.h"
#include "workerloadthread.h"

using namespace vyk;

namespace {

struct Context : WorkerThreadContextBase
{
    static std::atomic<int> alive;
    Context() { ++alive; }
    ~Context() override { --alive; }
};
std::atomic<int> Context::alive{0};

struct FakeMap : GisMapNotifications
{
    bool makeContexts = true;
    std::atomic<int> created{0};
    std::atomic<int> selectionChanges{0};
    WorkerThreadContextBase* createWorkerContext(int) override
    {
        ++created;
        return makeContexts ? new Context : nullptr;
    }
    void selectionChanged() override { ++selectionChanges; }
};

struct Threads
{
    std::vector<WorkerLoadThread*> threads;
    SourceBag* bag;
    Threads(FakeMap* map, SourceBag* b, int n) : bag(b)
    {
        for (int i = 0; i < n; ++i) {
            threads.push_back(new WorkerLoadThread(nullptr, map, bag, i));
            threads.back()->start();
        }
    }
    ~Threads() { stop(); }
    void stop()
    {
        for (auto* t : threads)
            t->stop = true;
        bag->wakeAll();
        for (auto* t : threads) {
            t->wait();
            delete t;
        }
        threads.clear();
    }
};

// Holds a loader inside its load until the test lets it go.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    // On the loader: says it is inside, then waits for the test. Runs then under the lock.
    template <typename Inside>
    void pass(Inside inside)
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        inside();
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

} // namespace

class TestSourceBag : public QObject
{
    Q_OBJECT

    // Loader threads create geometries at the same time; GEOS counts a factory's
    // geometries without atomics, so share the never-destroyed default factory.
    const geos::geom::GeometryFactory* m_factory = geos::geom::GeometryFactory::getDefaultInstance();

    // The jobs waiting, in queue order, without keeping their busy flags.
    static std::vector<LoadJob> drain(SourceBag& bag)
    {
        std::vector<LoadJob> jobs;
        for (LoadJob job = bag.takeJob(); job.source; job = bag.takeJob()) {
            bag.unlockSource(job.source);
            jobs.push_back(job);
        }
        return jobs;
    }

private slots:
    void initTestCase()
    {
        // "under z" and the pixmap pool's line are debug lines of a category off by default.
        QLoggingCategory::setFilterRules(QStringLiteral("kv.map.load.debug=true"));
    }
    void enqueueFollowsVisibilityZoomAndLoadMode()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        Source* hidden = bag.createSource("a_hidden", SourceLoader(), 0);
        hidden->setLoadMode(2);
        layers.createLayerVector("hidden", hidden, "vectormap")->setVisible(false);
        Source* deep = bag.createSource("b_deep", SourceLoader(), 0);
        deep->setLoadMode(2);
        deep->setMinZoom(17);
        layers.createLayerVector("deep", deep, "vectormap");
        Source* once = bag.createSource("c_once", SourceLoader(), 0);
        once->setLoadMode(1);
        layers.createLayerVector("once", once, "vectormap");
        Source* vector = bag.createSource("d_vector", SourceLoader(), 0);
        vector->setLoadMode(2);
        layers.createLayerVector("vector", vector, "vectormap");
        Source* tiles = bag.createSourceOfType("e_tiles", false, SourceLoader());
        layers.createLayerRaster("tiles", tiles, "basemap");
        Source* never = bag.createSource("f_never", SourceLoader(), 0);
        layers.createLayerVector("never", never, "vectormap");

        const geos::geom::Envelope view(0, 100, 0, 50);
        QTest::ignoreMessage(QtDebugMsg, "under z b_deep");
        bag.enqueue(view, 14);
        std::vector<LoadJob> jobs = drain(bag);
        QCOMPARE(jobs.size(), size_t(3));
        QCOMPARE(jobs[0].source, once);
        QCOMPARE(jobs[0].envelope, geos::geom::Envelope(-30, 130, -30, 80)); // grown by 0.3 x 100
        QVERIFY(jobs[0].grown.isNull());
        // The covered-view source loads the view first; its margin follows.
        QCOMPARE(jobs[1].source, vector);
        QCOMPARE(jobs[1].envelope, view);
        QCOMPARE(jobs[1].grown, geos::geom::Envelope(-30, 130, -30, 80));
        QVERIFY(!jobs[1].margin);
        QCOMPARE(jobs[2].source, tiles);
        QVERIFY(jobs[2].grown.isNull());
        QCOMPARE(jobs[2].envelope, view);

        // Loaded: mode 1 stays done, a covered vector view and an unchanged raster view too.
        for (Source* s : {once, vector, tiles}) {
            s->setLoaded(true);
            s->setLoadedEnvelope(s == tiles ? view : jobs[1].grown);
            s->setEndedViewSerial(s->viewSerial());
        }
        QTest::ignoreMessage(QtDebugMsg, "under z b_deep");
        bag.enqueue(geos::geom::Envelope(10, 110, 0, 50), 14);
        jobs = drain(bag);
        QCOMPARE(jobs.size(), size_t(1)); // the raster moved; the vector view is still covered
        QCOMPARE(jobs[0].source, tiles);

        QTest::ignoreMessage(QtDebugMsg, "under z b_deep");
        bag.enqueue(geos::geom::Envelope(0, 100, 1, 51), 14); // one map unit
        QCOMPARE(drain(bag).size(), size_t(1));

        // Two views before any thread is free: one job, the latest envelope, same place.
        once->setLoaded(false);
        QTest::ignoreMessage(QtDebugMsg, "under z b_deep");
        bag.enqueue(geos::geom::Envelope(500, 600, 0, 50), 14);
        QTest::ignoreMessage(QtDebugMsg, "under z b_deep");
        bag.enqueue(geos::geom::Envelope(1000, 1100, 0, 50), 14);
        jobs = drain(bag);
        QCOMPARE(jobs.size(), size_t(3));
        QCOMPARE(jobs[0].source, once);
        QCOMPARE(jobs[1].source, vector);
        QCOMPARE(jobs[1].envelope.getMinX(), 1000.0);
        QCOMPARE(jobs[1].grown.getMinX(), 970.0);
        QCOMPARE(jobs[2].envelope.getMinX(), 1000.0);
        layers.removeAllLayers();
    }

    // A margin is queued only once its visible load was painted, behind every visible load,
    // and never for a view the map has left.
    void marginWaitsForThePaintAndGivesWayToNewerViews()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        Source* a = bag.createSource("a", SourceLoader(), 0);
        Source* b = bag.createSource("b", SourceLoader(), 0);
        for (Source* s : {a, b}) {
            s->setLoadMode(2);
            layers.createLayerVector(s->getName(), s, "vectormap");
        }
        const geos::geom::Envelope view(0, 100, 0, 50);
        bag.enqueue(view, 14);
        std::vector<LoadJob> jobs = drain(bag);
        QCOMPARE(jobs.size(), std::size_t(2));
        const LoadJob visibleA = jobs[0];

        // a's view loaded: its margin is held until the painter has drawn the load.
        a->setLoaded(true);
        a->setLoadedEnvelope(view);
        a->setEndedViewSerial(visibleA.serial);
        SourceBag::holdMargin(visibleA);
        QCOMPARE(bag.pendingJobs(), 0);
        QVERIFY(bag.tryLockSource(a));
        bag.queueHeldMargin(a);
        bag.unlockSource(a);
        QCOMPARE(bag.pendingJobs(), 1);
        QVERIFY(bag.tryLockSource(a));
        bag.queueHeldMargin(a); // taken once
        bag.unlockSource(a);
        QCOMPARE(bag.pendingJobs(), 1);

        // b's visible load, queued after a's margin, is taken first.
        b->setLoaded(false);
        bag.enqueue(geos::geom::Envelope(10, 90, 10, 40), 14);
        jobs = drain(bag);
        QCOMPARE(jobs.size(), std::size_t(2));
        QCOMPARE(jobs[0].source, b);
        QVERIFY(!jobs[0].margin);
        QCOMPARE(jobs[1].source, a);
        QVERIFY(jobs[1].margin);
        QCOMPARE(jobs[1].envelope, visibleA.grown);

        // A view queued after the load: the held margin is dropped, queued or not.
        SourceBag::holdMargin(visibleA);
        const geos::geom::Envelope far(5000, 5100, 0, 50);
        bag.enqueue(far, 14);
        bag.queueHeldMargin(a);
        jobs = drain(bag);
        QCOMPARE(jobs.size(), std::size_t(2));
        for (const LoadJob& job : jobs) {
            QVERIFY(!job.margin);
            QCOMPARE(job.envelope, far);
        }
        layers.removeAllLayers();
    }

    // With a loader thread: the view loads, then its margin once painted, adding to the
    // features held. A pan inside the margin needs no load and shows every feature; a pan
    // before the margin loaded shows every feature once loading ends.
    void panAfterTheMarginShowsEveryFeatureWithoutALoad()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        // The stored features: a point every 10 units on a 2000 x 1000 grid.
        const auto storedIn = [](const geos::geom::Envelope& env) {
            std::vector<int> ids;
            for (int x = 0; x < 200; ++x)
                for (int y = 0; y < 100; ++y)
                    if (env.contains(x * 10.0, y * 10.0))
                        ids.push_back(1 + x * 100 + y);
            return ids;
        };
        std::mutex seenMutex;
        std::vector<std::pair<geos::geom::Envelope, bool>> loads;
        std::atomic<int> readRows{0};
        Source* s = bag.createSource("s", [&](WorkerThreadContextBase*, Source* src, const geos::geom::Envelope& env) {
            if (!src->loadExtends())
                src->retireFeatures();
            for (int id : storedIn(env)) {
                if (src->hasFeature(id))
                    continue;
                ++readRows;
                const int x = (id - 1) / 100, y = (id - 1) % 100;
                src->addFeature(src->createFeature(id, m_factory->createPoint(geos::geom::Coordinate(x * 10.0, y * 10.0))));
            }
            std::lock_guard<std::mutex> lock(seenMutex);
            loads.emplace_back(env, src->loadExtends());
            return true;
        }, 0);
        s->setLoadMode(2);
        layers.createLayerVector("s", s, "vectormap");
        const auto loadCount = [&] {
            std::lock_guard<std::mutex> lock(seenMutex);
            return loads.size();
        };
        const auto idle = [&] { return bag.pendingJobs() == 0 && s->busyValue() == 0; };
        const auto paint = [&] {
            if (!bag.tryLockSource(s))
                return false;
            bag.queueHeldMargin(s);
            bag.unlockSource(s);
            return true;
        };
        const auto showsAll = [&](const geos::geom::Envelope& view) {
            for (int id : storedIn(view))
                if (!s->hasFeature(id))
                    return false;
            return true;
        };

        Threads threads(&map, &bag, 1);
        const geos::geom::Envelope view(500, 700, 300, 400);
        bag.enqueue(view, 15);
        QTRY_VERIFY_WITH_TIMEOUT(loadCount() == 1 && idle(), 15000);
        QCOMPARE(s->getLoadedEnvelope(), view);
        QCOMPARE(s->countFeatures(), int(storedIn(view).size()));
        QVERIFY(paint());
        QTRY_VERIFY_WITH_TIMEOUT(loadCount() == 2 && idle(), 15000);
        const geos::geom::Envelope grown(440, 760, 240, 460);
        QCOMPARE(loads[1].first, grown);
        QVERIFY(loads[1].second);
        QCOMPARE(s->getLoadedEnvelope(), grown);
        QCOMPARE(s->countFeatures(), int(storedIn(grown).size()));
        QCOMPARE(readRows.load(), s->countFeatures()); // the margin read only what was missing
        QVERIFY(paint()); // nothing more to queue
        QCOMPARE(bag.pendingJobs(), 0);

        // A pan by less than the margin: no load, every feature of the new view is there.
        const geos::geom::Envelope panned(550, 750, 340, 440);
        bag.enqueue(panned, 15);
        QCOMPARE(bag.pendingJobs(), 0);
        QVERIFY(showsAll(panned));
        QCOMPARE(loadCount(), std::size_t(2));

        // Far away, then a pan before that view's margin loaded (no paint in between).
        const geos::geom::Envelope away(1500, 1700, 100, 200);
        bag.enqueue(away, 15);
        QTRY_VERIFY_WITH_TIMEOUT(loadCount() == 3 && idle(), 15000);
        const geos::geom::Envelope nudged(1530, 1730, 120, 220);
        bag.enqueue(nudged, 15);
        QTRY_VERIFY_WITH_TIMEOUT(loadCount() == 4 && idle(), 15000);
        QVERIFY(showsAll(nudged));
        QVERIFY(paint());
        QTRY_VERIFY_WITH_TIMEOUT(loadCount() == 5 && idle(), 15000);
        QVERIFY(loads[4].second);
        QCOMPARE(loads[4].first, geos::geom::Envelope(1470, 1790, 60, 280));
        QVERIFY(showsAll(nudged));
        threads.stop();
        layers.removeAllLayers();
    }

    // A view back inside what is loaded while the load of a far view still runs: that load
    // replaces the features, so the view coming back needs (and gets) a load of its own.
    void viewBackInsideTheLoadedAreaWhileAFarLoadRunsLoadsAgain()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        const geos::geom::Envelope view(0, 100, 0, 50);
        const geos::geom::Envelope away(5000, 5100, 0, 50);
        Gate gate;
        std::atomic<int> loads{0};
        // One point at the middle of every envelope loaded: a load replaces what was there.
        Source* s = bag.createSource("s", [&](WorkerThreadContextBase*, Source* src, const geos::geom::Envelope& env) {
            if (env.getMinX() >= away.getMinX())
                gate.pass([] {});
            src->retireFeatures();
            geos::geom::Coordinate middle;
            env.centre(middle);
            src->addFeature(src->createFeature(++loads, m_factory->createPoint(middle)));
            return true;
        }, 0);
        s->setLoadMode(2);
        layers.createLayerVector("s", s, "vectormap");
        const auto idle = [&] { return bag.pendingJobs() == 0 && s->busyValue() == 0; };
        const auto holdsPointOf = [&](const geos::geom::Envelope& env) {
            bool found = false;
            SourceGuard hold(s, BusyGui);
            for (const auto& item : s->getFeatures())
                found = found || env.contains(*item.second->geometry->getCoordinate());
            return found;
        };

        Threads threads(&map, &bag, 1);
        const auto opened = qScopeGuard([&] { gate.release(); }); // a failed check leaves no loader waiting
        bag.enqueue(view, 15);
        QTRY_VERIFY_WITH_TIMEOUT(loads == 1 && idle(), 15000);
        QVERIFY(holdsPointOf(view));

        bag.enqueue(away, 15);
        QVERIFY(gate.waitEntered());
        // Still inside what counts as loaded, but the far load is about to replace it.
        bag.enqueue(view, 15);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(idle() && loads >= 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && holdsPointOf(view), 15000);
        QCOMPARE(loads.load(), 3);
        threads.stop();
        layers.removeAllLayers();
    }

    // A theme changes while a load of the old one runs: that load ends, but the source stays
    // unloaded, so the next view loads it again with the new theme. Loaders read the
    // parameter while the GUI thread writes it.
    void changeDuringALoadOutdatesIt_data()
    {
        QTest::addColumn<int>("loadMode");
        QTest::newRow("kept for its views") << 2;
        QTest::newRow("loaded once") << 1;
    }
    void changeDuringALoadOutdatesIt()
    {
        QFETCH(int, loadMode);
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        Gate gate;
        QStringList themesLoaded; // under the gate's lock
        Source* s = bag.createSource("s", [&](WorkerThreadContextBase*, Source* src, const geos::geom::Envelope&) {
            const QString theme = src->getParameter(QStringLiteral("theme")).toString();
            gate.pass([&] { themesLoaded << theme; });
            return true;
        }, 0);
        s->parameterDescriptor().create(QStringLiteral("theme"));
        s->setParameter(QStringLiteral("theme"), QStringLiteral("old"));
        s->setLoadMode(loadMode);
        layers.createLayerVector("s", s, "vectormap");
        const geos::geom::Envelope view(0, 100, 0, 50);
        const auto idle = [&] { return bag.pendingJobs() == 0 && s->busyValue() == 0; };
        const auto loaded = [&] {
            std::lock_guard<std::mutex> lock(gate.mutex);
            return themesLoaded;
        };

        Threads threads(&map, &bag, 2);
        const auto opened = qScopeGuard([&] { gate.release(); }); // a failed check leaves no loader waiting
        s->setLoaded(false);
        bag.enqueue(view, 15);
        QVERIFY(gate.waitEntered());
        // The loader now holds the source: the change comes from this thread meanwhile.
        s->setParameter(QStringLiteral("theme"), QStringLiteral("new"));
        s->setLoaded(false);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(idle() && !loaded().isEmpty(), 15000);
        QVERIFY(!s->isLoaded());

        bag.enqueue(view, 15);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && s->isLoaded(), 15000);
        QCOMPARE(loaded(), QStringList({QStringLiteral("old"), QStringLiteral("new")}));
        QVERIFY(loadMode != 2 || s->getLoadedEnvelope().covers(&view));

        // Loaders reading while the GUI thread writes: every read is a whole value.
        s->setParameter(QStringLiteral("theme"), QStringLiteral("theme start"));
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!stop.load()) {
                const QString theme = s->getParameter(QStringLiteral("theme")).toString();
                if (!theme.startsWith(QLatin1String("theme ")))
                    ++torn;
            }
        });
        for (int i = 0; i < 20000; ++i)
            s->setParameter(QStringLiteral("theme"), QStringLiteral("theme %1").arg(i));
        stop = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
        threads.stop();
        layers.removeAllLayers();
    }

    void pixmapPoolCapsAtSixtyAndReusesLastFreed()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        std::vector<QPixmap*> taken;
        for (int i = 0; i < SourceBag::kMaxPoolPixmaps; ++i) {
            taken.push_back(bag.takePixmap());
            QVERIFY(taken.back());
        }
        QTest::ignoreMessage(QtDebugMsg, "pixamp cache is full");
        QVERIFY(!bag.takePixmap());
        bag.releasePixmap(taken[3]);
        bag.releasePixmap(taken[7]);
        QCOMPARE(bag.takePixmap(), taken[7]);
        QCOMPARE(bag.takePixmap(), taken[3]);
        for (QPixmap* p : taken)
            bag.releasePixmap(p);
    }

    void busyFlagIsExclusive()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        Source* s = bag.createSource("s", SourceLoader(), 0);
        QVERIFY(bag.tryLockSource(s));
        QVERIFY(!bag.tryLockSource(s)); // the painter skips a busy source
        bag.unlockSource(s);
        bag.lockSource(s);
        QVERIFY(!bag.tryLockSource(s));
        bag.unlockSource(s);
    }

    // A GUI-side waiter for a source a loader holds gets it only after the release, and is
    // woken by it instead of sleeping out a polling interval. The wake latency is printed
    // as information: a loaded machine may delay any wake-up.
    void guiWaiterTakesTheSourceWhenReleased_data()
    {
        QTest::addColumn<bool>("guard");
        QTest::newRow("lockSource") << false;
        QTest::newRow("SourceGuard (selection)") << true;
    }
    void guiWaiterTakesTheSourceWhenReleased()
    {
        QFETCH(bool, guard);
        using Clock = std::chrono::steady_clock;
        FakeMap map;
        SourceBag bag(&map, m_factory);
        Source* s = bag.createSource("s", SourceLoader(), 0);
        std::vector<double> latencies;
        for (int round = 0; round < 10; ++round) {
            std::atomic<bool> waiting{false};
            std::atomic<bool> released{false};
            std::atomic<Clock::rep> releasedAt{0};
            QVERIFY(s->tryTakeBusy(SourceBag::BusyLoader));
            std::thread holder([&] {
                while (!waiting.load())
                    std::this_thread::yield();
                // A short load, so that the waiter is asleep when the flag is released.
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                released = true;
                releasedAt = Clock::now().time_since_epoch().count();
                s->releaseBusy();
            });
            waiting = true;
            bool heldByUs = false;
            if (guard) {
                SourceGuard hold(s, SourceBag::BusySelection);
                heldByUs = s->busyValue() == SourceBag::BusySelection;
            } else {
                bag.lockSource(s);
                heldByUs = s->busyValue() == SourceBag::BusyGui;
            }
            const Clock::rep tookAt = Clock::now().time_since_epoch().count();
            const bool afterRelease = released.load();
            if (!guard)
                bag.unlockSource(s);
            holder.join();
            QVERIFY(afterRelease);
            QVERIFY(heldByUs);
            QCOMPARE(s->busyValue(), 0);
            latencies.push_back(std::chrono::duration<double, std::milli>(
                                    Clock::duration(tookAt - releasedAt.load())).count());
        }
        std::sort(latencies.begin(), latencies.end());
        qInfo("wake latency after the release: median %.3f ms, longest %.3f ms (was up to 100 ms)",
              latencies[latencies.size() / 2], latencies.back());
    }

    // Several waiting threads queued behind a holder, then hammering take and release with
    // a painter trying beside them: each take is exclusive and none is lost.
    void waitersOnSeveralThreadsEachGetTheSource()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        Source* s = bag.createSource("s", SourceLoader(), 0);
        constexpr int kThreads = 5;
        constexpr int kRounds = 2000;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> started{0};
        std::atomic<bool> stopPainter{false};
        std::atomic<int> painted{0};
        std::vector<int> first(kThreads, 0);
        std::vector<int> takes(kThreads, 0);
        std::atomic<int> order{0};
        const auto enter = [&] {
            if (inside.fetch_add(1) != 0)
                ++overlaps;
        };
        const auto leave = [&] { inside.fetch_sub(1); };

        bag.lockSource(s); // every thread starts behind this holder
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++started;
                for (int i = 0; i < kRounds; ++i) {
                    if (t % 2) {
                        SourceGuard hold(s, SourceBag::BusySelection);
                        enter();
                        ++takes[t];
                        leave();
                    } else {
                        bag.lockSource(s);
                        enter();
                        if (i == 0)
                            first[t] = ++order;
                        ++takes[t];
                        leave();
                        bag.unlockSource(s);
                    }
                }
            });
        }
        std::thread painter([&] {
            while (!stopPainter.load()) {
                if (bag.tryLockSource(s)) {
                    enter();
                    ++painted;
                    leave();
                    bag.unlockSource(s);
                }
                std::this_thread::yield();
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(started.load(), kThreads, 15000);
        enter();
        const int firstBeforeRelease = order.load();
        leave();
        bag.unlockSource(s);
        for (auto& t : threads)
            t.join();
        stopPainter = true;
        painter.join();

        QCOMPARE(firstBeforeRelease, 0); // nobody got in while the holder held it
        QCOMPARE(overlaps.load(), 0);
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(takes[t], kRounds);
        QCOMPARE(s->busyValue(), 0);
        // Free again, the source is taken at once by anyone.
        QVERIFY(bag.tryLockSource(s));
        bag.unlockSource(s);
        qInfo("painter took the source %d times beside the waiters", painted.load());
    }

    void threadsLoadAMovingEnvelopeWithoutLosingTheLast_data()
    {
        QTest::addColumn<bool>("contexts");
        QTest::addColumn<bool>("retire");
        QTest::newRow("with contexts") << true << false;
        QTest::newRow("map makes no context") << false << false;
        QTest::newRow("old loads freed by the threads") << true << true;
    }

    void threadsLoadAMovingEnvelopeWithoutLosingTheLast()
    {
        QFETCH(bool, contexts);
        QFETCH(bool, retire);
        FakeMap map;
        map.makeContexts = contexts;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::mutex seenMutex;
        std::map<QString, int> loads;
        std::atomic<int> wrongContext{0};
        std::atomic<int> concurrentUse{0};
        std::atomic<int> failOnce{1};
        std::vector<Source*> sources;
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("s%1").arg(i);
            Source* s = bag.createSource(name, [&, name](WorkerThreadContextBase* ctx, Source* src,
                                                          const geos::geom::Envelope& env) {
                if ((ctx != nullptr) != contexts)
                    ++wrongContext;
                if (src->busyValue() != SourceBag::BusyLoader)
                    ++concurrentUse;
                if (retire) {
                    src->retireFeatures();
                    vyk::IdFilter& filter = src->restartLayerFilter(src->getLayers().front());
                    for (int k = 1; k <= 20; k += 2)
                        filter.insert(k);
                } else {
                    src->clearFeatures(false);
                }
                for (int k = 0; k < 20; ++k) {
                    src->addFeature(src->createFeature(
                        0, m_factory->createPoint(geos::geom::Coordinate(env.getMinX() + k, env.getMinY()))));
                }
                {
                    std::lock_guard<std::mutex> lock(seenMutex);
                    ++loads[name];
                }
                if (name == "s4" && failOnce.fetch_sub(1) == 1)
                    return false;
                return true;
            }, 0);
            s->setLoadMode(2);
            layers.createLayerVector(name, s, "vectormap");
            sources.push_back(s);
        }

        Threads threads(&map, &bag, 3);
        geos::geom::Envelope view;
        for (int pan = 0; pan < 60; ++pan) {
            view = geos::geom::Envelope(pan * 1000.0, pan * 1000.0 + 500, 0, 300);
            bag.enqueue(view, 15);
            if (pan % 10 == 0)
                QTest::qWait(5);
        }
        // The failed load is queued again at the next view change.
        QTRY_VERIFY_WITH_TIMEOUT(bag.pendingJobs() == 0 && sources[4]->busyValue() == 0, 15000);
        bag.enqueue(view, 15);
        for (Source* s : sources) {
            QTRY_VERIFY_WITH_TIMEOUT(s->isLoaded() && s->getLoadedEnvelope().covers(&view), 15000);
        }
        threads.stop();
        QCOMPARE(wrongContext.load(), 0);
        QCOMPARE(concurrentUse.load(), 0);
        QCOMPARE(Context::alive.load(), 0); // every thread deleted its context
        for (Source* s : sources) {
            QCOMPARE(s->countFeatures(), 20);
            QCOMPARE(s->getFeaturesEnvelope().getMinX(), s->getLoadedEnvelope().getMinX());
            // Each thread freed the load it replaced; nothing stays aside.
            const Source::Retired left = s->takeRetired();
            QVERIFY(left.features.empty() && !left.index && left.filters.empty());
            if (retire)
                QCOMPARE(s->getLayers().front()->getFeatureFilter().size(), std::size_t(10));
        }
        layers.removeAllLayers();
    }

    // A job whose source is held stays queued while the jobs behind it load; the held one
    // loads once released. No thread waits for the source holding the queue.
    void busySourceWaitsWhileOthersLoad_data()
    {
        QTest::addColumn<int>("threadCount");
        QTest::newRow("one thread") << 1;
        QTest::newRow("three threads") << 3;
    }
    void busySourceWaitsWhileOthersLoad()
    {
        QFETCH(int, threadCount);
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::vector<Source*> sources;
        for (const char* name : {"a_held", "b", "c"}) {
            Source* s = bag.createSource(name, [](WorkerThreadContextBase*, Source*, const geos::geom::Envelope&) {
                return true;
            }, 0);
            s->setLoadMode(2);
            layers.createLayerVector(name, s, "vectormap");
            sources.push_back(s);
        }
        Source* held = sources[0];
        bag.lockSource(held);
        auto release = qScopeGuard([&] {
            if (held->busyValue() == SourceBag::BusyGui)
                bag.unlockSource(held);
        });
        Threads threads(&map, &bag, threadCount);
        const geos::geom::Envelope view(0, 100, 0, 100);
        bag.enqueue(view, 15);
        QTRY_VERIFY_WITH_TIMEOUT(sources[1]->isLoaded() && sources[2]->isLoaded(), 15000);
        QVERIFY(!held->isLoaded());
        QCOMPARE(bag.pendingJobs(), 1);
        const geos::geom::Envelope next(1000, 1100, 0, 100);
        bag.enqueue(next, 16); // the GUI thread goes on queueing
        QVERIFY(bag.pendingJobs() >= 1);

        bag.unlockSource(held);
        QTRY_VERIFY_WITH_TIMEOUT(bag.pendingJobs() == 0, 15000);
        for (Source* s : sources)
            QTRY_VERIFY_WITH_TIMEOUT(s->isLoaded() && s->getLoadedEnvelope().covers(&next), 15000);
        threads.stop();
        layers.removeAllLayers();
    }

    // Views pushed faster than three loaders take them: each source loads its views in
    // the order they were queued (a later view never gives way to an earlier one), and
    // its last load is for the last view.
    void loadsFollowTheOrderOfQueuedViews()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::mutex seenMutex;
        std::map<Source*, std::vector<double>> loaded;
        std::vector<Source*> sources;
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("s%1").arg(i);
            Source* s = bag.createSource(name, [&](WorkerThreadContextBase*, Source* src, const geos::geom::Envelope& env) {
                std::lock_guard<std::mutex> lock(seenMutex);
                loaded[src].push_back(env.getMinX());
                return true;
            }, 0);
            s->setLoadMode(3); // queued at every view
            layers.createLayerVector(name, s, "vectormap");
            sources.push_back(s);
        }
        Threads threads(&map, &bag, 3);
        constexpr int kViews = 600;
        for (int i = 0; i < kViews; ++i) {
            bag.enqueue(geos::geom::Envelope(i * 10.0, i * 10.0 + 5, 0, 5), 15);
            if (i % 50 == 0)
                std::this_thread::yield();
        }
        const double last = (kViews - 1) * 10.0 - 0.3 * 5; // the grown envelope's corner
        const auto lastLoaded = [&] {
            std::lock_guard<std::mutex> lock(seenMutex);
            for (Source* s : sources) {
                if (loaded[s].empty() || loaded[s].back() != last)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastLoaded(), 30000);
        threads.stop();
        for (Source* s : sources) {
            const std::vector<double>& views = loaded[s];
            QVERIFY2(std::is_sorted(views.begin(), views.end())
                         && std::adjacent_find(views.begin(), views.end()) == views.end(),
                     qPrintable(s->getName()));
        }
        layers.removeAllLayers();
    }

    // A job carries the zoom and resolution of its view; a later view replaces them with
    // the envelope, and the loader reads them from its source.
    void jobCarriesTheViewItWasQueuedFor()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::atomic<int> seenZoom{-1};
        std::atomic<long long> seenResolution{0};
        Source* s = bag.createSource("s", [&](WorkerThreadContextBase*, Source* src, const geos::geom::Envelope&) {
            seenZoom = src->loadZoom();
            seenResolution = llround(src->loadResolution() * 1000);
            return true;
        }, 0);
        s->setLoadMode(3);
        layers.createLayerVector("s", s, "vectormap");

        bag.enqueue(geos::geom::Envelope(0, 10, 0, 10), 12, 2.5);
        bag.enqueue(geos::geom::Envelope(0, 10, 0, 10), 14);
        std::vector<LoadJob> jobs = drain(bag);
        QCOMPARE(int(jobs.size()), 1);
        QCOMPARE(jobs[0].zoom, 14);
        QCOMPARE(jobs[0].resolution, MapViewport::resolutionAt(14));

        bag.enqueue(geos::geom::Envelope(0, 10, 0, 10), 12, 2.5);
        Threads threads(&map, &bag, 1);
        QTRY_COMPARE_WITH_TIMEOUT(seenZoom.load(), 12, 15000);
        QCOMPARE(seenResolution.load(), 2500LL);
        threads.stop();
        layers.removeAllLayers();
    }

    // Throwing hooks, loaders and selection callbacks on a loader thread are logged and
    // count as failed loads; the thread goes on and every flag is released.
    void throwingHooksAndCallbacksFailTheirLoadsOnly()
    {
        struct ThrowingMap : FakeMap
        {
            std::atomic<int> prepareThrows{1};
            std::atomic<int> idleThrows{2};
            WorkerThreadContextBase* createWorkerContext(int index) override
            {
                if (created.fetch_add(1) == 0)
                    throw std::runtime_error("no context yet");
                return FakeMap::createWorkerContext(index);
            }
            bool prepareWorkerContext(WorkerThreadContextBase*) override
            {
                if (prepareThrows.fetch_sub(1) > 0)
                    throw std::runtime_error("prepare");
                return true;
            }
            WorkerThreadContextBase* idleWorkerContext(WorkerThreadContextBase* context) override
            {
                if (idleThrows.fetch_sub(1) > 0)
                    throw std::runtime_error("idle");
                return context;
            }
        } map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::atomic<int> loaderThrows{1};
        std::atomic<int> loads{0};
        // Each load drops every feature and adds a new one: the selection is pruned.
        Source* s = bag.createSource("s", [&](WorkerThreadContextBase*, Source* src, const geos::geom::Envelope& env) {
            ++loads;
            if (loaderThrows.fetch_sub(1) > 0)
                throw std::runtime_error("loader");
            src->clearFeatures(false);
            src->addFeature(src->createFeature(0, m_factory->createPoint(geos::geom::Coordinate(env.getMinX(), 0))));
            return true;
        }, 0);
        s->setLoadMode(2);
        layers.createLayerVector("s", s, "vectormap");
        s->addFeature(s->createFeature(7, m_factory->createPoint(geos::geom::Coordinate(0, 0))));
        s->selectFeature(7);
        std::atomic<int> callbacks{0};
        s->selectionCallback = [&](Source*) {
            ++callbacks;
            throw std::runtime_error("callback");
        };

        Threads threads(&map, &bag, 3);
        geos::geom::Envelope view;
        for (int round = 0; round < 8; ++round) {
            view = geos::geom::Envelope(round * 1000.0, round * 1000.0 + 10, 0, 10);
            bag.enqueue(view, 15);
            QTRY_VERIFY_WITH_TIMEOUT(bag.pendingJobs() == 0 && s->busyValue() == 0, 15000);
        }
        // A failed load (its prepare or loader threw) is queued again by the next enqueue.
        const auto loadedForView = [&] {
            bag.enqueue(view, 15);
            return s->isLoaded() && s->getLoadedEnvelope().covers(&view);
        };
        QTRY_VERIFY_WITH_TIMEOUT(loadedForView(), 15000);
        QVERIFY(loads.load() >= 2);
        QCOMPARE(callbacks.load(), 1); // the pruned selection was reported once, and threw
        QCOMPARE(s->countSelected(), 0);
        for (auto* t : threads.threads)
            QVERIFY(t->isRunning());
        threads.stop();
        QCOMPARE(s->busyValue(), 0);
        layers.removeAllLayers();
    }

    // A pick that throws releases the selection flag: loaders can still take the source.
    void throwingPickReleasesTheSelectionFlag()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::atomic<int> loads{0};
        Source* lines = bag.createSource("lines", [&](WorkerThreadContextBase*, Source*, const geos::geom::Envelope&) {
            ++loads;
            return true;
        }, geos::geom::GEOS_LINESTRING);
        lines->setLoadMode(3);
        layers.createLayerVector("lines", lines, "vectormap");
        bag.setPickSource("lines");
        // GEOS refuses to test a NaN vertex against the pick box. The source refuses such a
        // geometry, so the vertex is spoilt after the feature is in.
        Feature* spoilt = lines->createFeature(1, wkt(m_factory, "LINESTRING(0 0, 5 5, 10 10)"));
        lines->addFeature(spoilt);
        struct SpoilMiddle : geos::geom::CoordinateSequenceFilter
        {
            void filter_rw(geos::geom::CoordinateSequence& seq, std::size_t i) override
            {
                if (i == 1)
                    seq.setAt(geos::geom::Coordinate(std::nan(""), std::nan("")), i);
            }
            void filter_ro(const geos::geom::CoordinateSequence&, std::size_t) override {}
            bool isDone() const override { return false; }
            bool isGeometryChanged() const override { return false; } // the cached envelope stays
        } spoil;
        spoilt->geometry->apply_rw(spoil);
        int selectionCalls = 0;
        lines->selectionCallback = [&](Source*) { ++selectionCalls; };
        lines->selectFeature(1);
        selectionCalls = 0;

        bool threw = false;
        try {
            bag.selectAt(geos::geom::Coordinate(5, 5), 1, false, true);
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(lines->busyValue(), 0);
        QCOMPARE(selectionCalls, 1); // the single pick's clearing is still reported

        Threads threads(&map, &bag, 1);
        bag.enqueue(geos::geom::Envelope(0, 10, 0, 10), 15);
        QTRY_VERIFY_WITH_TIMEOUT(loads.load() >= 1 && lines->busyValue() == 0, 15000);
        threads.stop();
        layers.removeAllLayers();
    }

    void stoppingThreadEmptiesTheQueueFirst()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        std::atomic<int> done{0};
        std::atomic<bool> first{true};
        QSemaphore started;
        QSemaphore release;
        Source* slow = bag.createSource("a", [&](WorkerThreadContextBase*, Source*, const geos::geom::Envelope&) {
            if (first.exchange(false)) {
                started.release();
                release.acquire();
            }
            ++done;
            return true;
        }, 0);
        std::atomic<int> otherRuns{0};
        Source* other = bag.createSource("b", [&](WorkerThreadContextBase*, Source*, const geos::geom::Envelope&) {
            ++otherRuns;
            return false;
        }, 0);
        for (Source* s : {slow, other}) {
            s->setLoadMode(2);
            layers.createLayerVector(s->getName(), s, "vectormap");
        }
        auto* thread = new WorkerLoadThread(nullptr, &map, &bag, 0);
        QSignalSpy ready(thread, &WorkerLoadThread::resultReady);
        thread->start();
        QTRY_VERIFY(thread->isRunning());
        // Keep enqueuing until the waiting thread picks the first job up.
        bool picked = false;
        for (int i = 0; i < 200 && !picked; ++i) {
            bag.enqueue(geos::geom::Envelope(0, 1, 0, 1), 15);
            picked = started.tryAcquire(1, 50);
        }
        if (!picked) {
            thread->stop = true;
            release.release();
            bag.wakeAll();
            thread->wait();
            delete thread;
            QFAIL("the thread took no job");
        }
        // Expected before the thread can print it: it may end as soon as it is released.
        QTest::ignoreMessage(QtDebugMsg, "WorkerLoadThread exit");
        thread->stop = true;
        release.release();
        bag.wakeAll();
        QVERIFY(thread->wait(10000));
        QVERIFY(otherRuns.load() >= 1); // "b" ran although the stop flag was set
        QCOMPARE(bag.pendingJobs(), 0);
        QCOMPARE(ready.count(), done.load()); // one per success; the failed loads emitted nothing
        QVERIFY(!other->isLoaded());
        delete thread;
        layers.removeAllLayers();
    }

    // A selection callback runs on the GUI thread; whatever it triggers (clearing the
    // selection, switching layers, queueing loads) must not wait on the flag its own
    // selection holds, nor on a loader thread that waits on that flag.
    void selectionCallbackMayClearSelectionAndSwitchLayers()
    {
        FakeMap map;
        SourceBag bag(&map, m_factory);
        LayerBag layers(&map);
        Source* nodes = bag.createSource("nodes", [&](WorkerThreadContextBase*, Source* s,
                                                      const geos::geom::Envelope&) {
            s->clearFeatures(false);
            s->addFeature(s->createFeature(1, m_factory->createPoint(geos::geom::Coordinate(5, 5))));
            return true;
        }, 0);
        nodes->setLoadMode(3); // queued at every view change: loaders keep asking for its flag
        LayerVector* nodeLayer = layers.createLayerVector("nodes", nodes, "vectormap");
        Source* other = bag.createSource("other", SourceLoader(), 0);
        LayerVector* otherLayer = layers.createLayerVector("other", other, "vectormap");
        bag.setPickSource("nodes");
        bag.lockSource(nodes);
        nodes->addFeature(nodes->createFeature(1, m_factory->createPoint(geos::geom::Coordinate(5, 5))));
        bag.unlockSource(nodes);

        int calls = 0;
        nodes->selectionCallback = [&](Source* s) {
            ++calls;
            if (s->countSelected() == 0)
                return;
            layers.setLayerVisible(otherLayer, !otherLayer->isVisible());
            bag.enqueue(geos::geom::Envelope(0, 10, 0, 10), 15);
            bag.clearSelections();
        };

        Threads threads(&map, &bag, 3);
        for (int round = 0; round < 20; ++round) {
            bag.enqueue(geos::geom::Envelope(round, round + 10, 0, 10), 15);
            QCOMPARE(bag.selectAt(geos::geom::Coordinate(5, 5), 1, false, true), 1);
            QCOMPARE(nodes->countSelected(), 0); // cleared from inside the callback
        }
        QVERIFY(calls >= 40);
        QVERIFY(map.selectionChanges.load() >= 40);
        QVERIFY(nodeLayer->isVisible());
        threads.stop();
        layers.removeAllLayers();
    }
};

KV_TEST_MAIN(TestSourceBag)
#include "tst_sourcebag.moc"
