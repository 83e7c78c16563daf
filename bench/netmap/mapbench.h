#pragma once
// Load state of a map item, shared by the benchmarks that wait for a loaded view.

#include <QStringList>

#include "gismap.h"
#include "source.h"
#include "sourcebag.h"

// No load queued or running and every named source loaded.
inline bool sourcesLoaded(vyk::GisMap& map, const QStringList& names)
{
    if (map.sources().pendingJobs() != 0)
        return false;
    for (const QString& name : names) {
        vyk::Source* source = map.sources().getSource(name);
        if (!source || !source->isLoaded() || source->busyValue() != 0)
            return false;
    }
    return true;
}
