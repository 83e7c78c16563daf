// The map's precomputed themes. The variant themes colour each object by how it differs
// from the original copy, which the change report's comparison gives.
#include "edimodel.h"

#include "datadiff.h"

void EdiModel::precalcTheme(int layer, int theme)
{
    if (theme == 4 || theme == 5) {
        precalcThemePermessi(layer);
    } else if ((theme == 6 || theme == 7) && (layer == 0 || layer == 1)) {
        QMap<int, int> values;
        {
            DbLocker locker(this);
            DataDiff diff(&m_db, m_geomFactory, &m_spatialIndex, 0, 2, m_currentFormat);
            if (layer == 0)
                diff.fillThemeNodi(values);
            else
                diff.fillThemeTratte(values);
        }
        setPrecalcTheme(layer, values);
    }
}
