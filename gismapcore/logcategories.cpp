#include "logcategories.h"

namespace vyk {

// Debug off by default: info and above pass.
Q_LOGGING_CATEGORY(lcRequests, "kv.net.requests", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMapLoad, "kv.map.load", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMapInput, "kv.map.input", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLabels, "kv.map.labels", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTableChecks, "kv.model.tables", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAppliers, "kv.sync.appliers", QtInfoMsg)

} // namespace vyk
