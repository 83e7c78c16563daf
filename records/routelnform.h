#pragma once
// The route line of the route forms of both formats, read under the caller's lock: the main
// query's row, then the end nodes (normal mode only), the GIS length, the photo and audio
// counts and the groups.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class RecordsModel;

namespace routeform {

// sql selects the route by its code with at least "code", "geom" and "code_tratta_inf". False
// when there is nothing to add: after a failed read the form is empty, for an unknown code
// it holds "rec_found" and "has_inf" false.
bool readLine(RecordsModel& model, const QString& sql, const QString& trattaCode, bool originalMode, const char* caller,
              QVariantMap& form);

} // namespace routeform
