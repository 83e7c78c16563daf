#pragma once
// What the route forms of both formats add to a route line read under the lock: the end
// nodes (normal mode only), the GIS length, the photo and audio counts and the groups.

#include <QByteArray>
#include <QVariantMap>

class EdiModel;

namespace routeform {

// form holds the route's "code"; wkb is its stored line. Runs inside the caller's lock.
void addLineDetails(EdiModel& model, QVariantMap& form, const QByteArray& wkb, bool originalMode, const char* caller);

} // namespace routeform
