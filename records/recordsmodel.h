#pragma once
// The network records: their forms, creation, deletion and paste. One per work database,
// over its connection, lock and write scopes (the model hands it out); what the records
// still take from the rest of the model comes in its Services.

#include <QString>

#include <functional>

#include "reloadnotice.h"
#include "workdbaccess.h"

namespace vyk {
struct GPoint;
}

class RecordsModel
{
public:
    // What the records take from the model beside the work database, all borrowed for the
    // records' lifetime.
    struct Services
    {
        // Raised after a write that changes what a map layer shows.
        ReloadNotice& reloads;
        // The map's spatial index and photo layers follow a photo's new position (pkid 0:
        // only the photo layers reload).
        std::function<void(const QString& table, qint64 pkid, double x, double y)> photoMoved;
        // Whether the map colours the nodes and routes by work zone.
        std::function<bool()> workZoneThemeActive;
        // The node nearest to the point within the radius, 0 when none; runs inside the
        // caller's lock.
        std::function<int(const vyk::GPoint& point, double radius)> nearestNode;
    };

    RecordsModel(WorkDbAccess& work, Services services);
    RecordsModel(const RecordsModel&) = delete;
    RecordsModel& operator=(const RecordsModel&) = delete;

    // What the bodies use of the work database and of the model's services.
    WorkDbAccess& workDb() { return m_work; }
    void noteReload(int layers) { m_services.reloads.raise(layers); }
    void photoMoved(const QString& table, qint64 pkid, double x, double y) { m_services.photoMoved(table, pkid, x, y); }
    bool workZoneThemeActive() const { return m_services.workZoneThemeActive(); }
    int nearestNode(const vyk::GPoint& point, double radius) const { return m_services.nearestNode(point, radius); }

private:
    WorkDbAccess& m_work;
    Services m_services;
};
