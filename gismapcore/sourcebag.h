#pragma once
// The feature sources of one map item, the load queue their loader threads take jobs
// from, exclusive use of each source, and the pool of tile pixmaps.
//
// Busy-flag values: 1 a loader thread for a whole load, 3 the painter (never waits),
// 4 GUI-thread updates, 5 selection over the bag. A loader never waits for a busy flag
// while it holds the queue mutex: a job whose source is busy stays queued while the jobs
// behind it go on, and the loader sleeps (woken when a source is released) until the
// source is free. Selection callbacks of selectAt and clearSelections run after the flag
// is released.
//
// The GUI thread never takes the queue mutex: enqueue pushes its jobs onto a lock-free
// hand-off list that the loaders move into the queue, in push order, under the queue
// mutex. Loaders sleep on a semaphore, whose release never waits (a condition variable's
// notify can wait for earlier wakers that were scheduled out).

#include <QMutex>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <map>
#include <vector>

#include <geos/geom/Coordinate.h>
#include <geos/geom/Envelope.h>

#include "source.h"

class QPixmap;

namespace vyk {

class GisMapNotifications;

// A load of one source, with the view it was queued for: loaders never read the live view.
//
// A vector source is loaded in two jobs: the visible envelope first, so the view is painted
// as soon as it is read, then the margin around it for a pan. The margin is held on the
// source when the visible load succeeds and queued once a frame has drawn that load (a
// loader taking it at once would hold the source through the first frame); it is taken
// only when no visible load waits, and it extends the source's load.
struct LoadJob
{
    geos::geom::Envelope envelope;
    Source* source = nullptr;
    int zoom = 0;
    double resolution = 0; // map units per pixel
    geos::geom::Envelope grown; // the margin job's envelope to queue after this one; null when none
    bool margin = false;        // this is the margin job
    unsigned serial = 0;        // the source's view serial when the view was queued
};

class SourceBag : public SourceBagNotifications
{
public:
    enum BusyValue {
        BusyLoader = vyk::BusyLoader,
        BusyPainter = vyk::BusyPainter,
        BusyGui = vyk::BusyGui,
        BusySelection = vyk::BusySelection
    };
    static constexpr int kMaxPoolPixmaps = 60;

    SourceBag(GisMapNotifications* notifications, const geos::geom::GeometryFactory* factory);
    ~SourceBag() override;
    SourceBag(const SourceBag&) = delete;
    SourceBag& operator=(const SourceBag&) = delete;

    Source* createSource(const QString& name, const SourceLoader& loader, int geometryType);
    Source* createSourceOfType(const QString& name, bool tileCache, const SourceLoader& loader);
    Source* getSource(const QString& name) const;
    const std::map<QString, Source*>& getSources() const { return m_sources; }
    std::vector<Source*> getSourcesFlagged(const QString& parameterName) const;
    void setPickSource(const QString& name);
    Source* firstActiveSource() const;

    // The resolution defaults to that of the zoom level. Never waits for a loader.
    void enqueue(const geos::geom::Envelope& view, int zoom, double resolution = 0);
    // Holds the margin job of a visible load that just succeeded (its source's flag held).
    static void holdMargin(const LoadJob& visible);
    // Queues the source's held margin job, if any, once its visible load was painted (the
    // painter holds the flag). Dropped when the map has left that view meanwhile or a newer
    // job of the source waits.
    void queueHeldMargin(Source* source);
    // Whether the view the job was queued for is still the source's latest.
    static bool isCurrent(const LoadJob& job) { return job.serial == job.source->viewSerial(); }
    // Waits until a job may be taken: at most 5000 ms while the queue is empty, at most
    // 100 ms while every queued source is busy.
    void waitForJob();
    // The first queued job whose source is free, with the source's flag taken (value 1);
    // a job without source when there is none.
    LoadJob takeJob();
    void wakeAll();
    // Jobs queued and not yet taken; lock-free. While loaders merge a later view into a
    // queued job the count may briefly include both, but it is 0 only when none is left.
    int pendingJobs() const;

    bool tryLockSource(Source* source);
    void lockSource(Source* source);
    void unlockSource(Source* source);

    int selectAt(const geos::geom::Coordinate& point, double tolerance, bool toggle, bool single);
    int clearSelections();
    // Clears one source's selection under the selection flag; the callback runs afterwards.
    int clearSelection(Source* source);

    void selectionChanged() override;
    void sourceReleased(Source* source) override;
    void requestRepaint();
    QPixmap* takePixmap();
    void releasePixmap(QPixmap* pixmap) override;

    GisMapNotifications* notifications() const { return m_notifications; }

private:
    struct HandoffNode
    {
        LoadJob job;
        HandoffNode* next = nullptr;
    };

    void pushHandoff(HandoffNode* chain, HandoffNode* chainTail, int count);
    void drainHandoffLocked();
    void setQueuedLocked() { m_queued.store(int(m_queue.size())); }
    bool anyJobReadyLocked() const;
    void signalLoaders(bool all);
    void sleepUntilSignal(unsigned seen, int timeoutMs);
    bool selectable(const Source* source) const;

    GisMapNotifications* m_notifications; // the map; not owned
    mutable QMutex m_queueMutex; // loaders only
    std::map<QString, Source*> m_sources;
    const geos::geom::GeometryFactory* m_factory;
    std::vector<LoadJob> m_queue;
    std::atomic<HandoffNode*> m_handoff{nullptr}; // newest first; owned
    std::atomic<int> m_handedOff{0};              // nodes pushed and not yet merged
    std::atomic<int> m_queued{0};                 // m_queue's size, for lock-free readers
    QSemaphore m_wakeups;                         // one token per loader to wake
    std::atomic<unsigned> m_signals{0};           // bumped by every wake-up
    std::atomic<int> m_sleepers{0};               // loaders asleep or about to sleep
    std::atomic<int> m_waitingForSource{0}; // loaders waiting because every queued source is busy
    QMutex m_poolMutex;
    int m_pixmapsCreated = 0;
    std::vector<QPixmap*> m_freePixmaps;
};

} // namespace vyk
