#pragma once
// Comparison of the work tables with their "_orig" copies, used by the map's variant
// themes. Stand-in until the comparison itself is built: its fills empty the map, log that
// the comparison is not available and report failure.

#include <QMap>

class QSqlDatabase;
class NttSpatialIndex;

namespace geos {
namespace geom {
class GeometryFactory;
}
} // namespace geos

class DataDiff
{
public:
    DataDiff(QSqlDatabase* db, const geos::geom::GeometryFactory* factory, NttSpatialIndex* index, int unused, int mode,
             int format);

    // pkid -> 3 for every changed node / route; false when the comparison failed.
    bool fillThemeNodi(QMap<int, int>& values);
    bool fillThemeTratte(QMap<int, int>& values);

private:
    int m_mode;
    int m_format;
};
