#pragma once
// The log's chatty categories: lines written once per tile, request, map load, input event or
// table, which drown the rest of the log. Their debug lines are off unless asked for, with
// the standard Qt rules, for example QT_LOGGING_RULES="kv.*.debug=true" (or one category:
// "kv.net.requests.debug=true"); their warnings always reach the log.

#include <QLoggingCategory>

namespace vyk {

// Every request the download manager completes (tiles, metadata, interactive requests).
Q_DECLARE_LOGGING_CATEGORY(lcRequests)
// Each load of the map's sources and the tile pixmap pool.
Q_DECLARE_LOGGING_CATEGORY(lcMapLoad)
// Keys and clicks the map items receive.
Q_DECLARE_LOGGING_CATEGORY(lcMapInput)
// The label engine's diagnostics (placement statistics, degenerate geometries).
Q_DECLARE_LOGGING_CATEGORY(lcLabels)
// The model's per-table checks (the first table with unsent rows).
Q_DECLARE_LOGGING_CATEGORY(lcTableChecks)
// The download appliers' clean-up of duplicate rows, once per applier run.
Q_DECLARE_LOGGING_CATEGORY(lcAppliers)

} // namespace vyk
