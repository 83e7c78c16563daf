#pragma once
// The feature sources of one map item, the load queue their loader threads take jobs
// from, exclusive use of each source, and the pool of tile pixmaps.
//
// Busy-flag values: 1 a loader thread for a whole load, 3 the painter (never waits),
// 4 GUI-thread updates, 5 selection over the bag. A loader thread waits for a busy flag
// while it holds the queue mutex, so nothing may take the queue mutex (enqueue) while it
// holds a busy flag. For the same reason selection callbacks of selectAt and
// clearSelections run after the flag is released.

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <map>
#include <vector>

#include <geos/geom/Coordinate.h>
#include <geos/geom/Envelope.h>

#include "source.h"

class QPixmap;

namespace vyk {

class GisMapNotifications;

struct LoadJob
{
    geos::geom::Envelope envelope;
    Source* source = nullptr;
};

class SourceBag : public SourceBagNotifications
{
public:
    enum BusyValue { BusyLoader = 1, BusyPainter = 3, BusyGui = 4, BusySelection = 5 };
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

    void enqueue(const geos::geom::Envelope& view, int zoom);
    void waitForJob();
    LoadJob takeJob();
    void wakeAll();
    int pendingJobs() const;

    bool tryLockSource(Source* source);
    void lockSource(Source* source);
    void unlockSource(Source* source);

    int selectAt(const geos::geom::Coordinate& point, double tolerance, bool toggle, bool single);
    int clearSelections();
    // Clears one source's selection under the selection flag; the callback runs afterwards.
    int clearSelection(Source* source);

    void selectionChanged() override;
    void requestRepaint();
    QPixmap* takePixmap();
    void releasePixmap(QPixmap* pixmap) override;

    GisMapNotifications* notifications() const { return m_notifications; }

private:
    static void takeBusy(Source* source, int value);
    bool selectable(const Source* source) const;

    GisMapNotifications* m_notifications; // the map; not owned
    mutable QMutex m_queueMutex;
    QWaitCondition m_queueCondition;
    std::map<QString, Source*> m_sources;
    const geos::geom::GeometryFactory* m_factory;
    std::vector<LoadJob> m_queue;
    QMutex m_poolMutex;
    int m_pixmapsCreated = 0;
    std::vector<QPixmap*> m_freePixmaps;
};

} // namespace vyk
