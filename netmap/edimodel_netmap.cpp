// Network-map operations of the model that start-up needs.
#include "edimodel.h"

bool EdiModel::refreshSpatialIndex()
{
    // The index is rebuilt from the work tables once they exist; for now it starts empty.
    m_spatialIndex.clear();
    return true;
}

void EdiModel::newPhotoPosition(const QString& tableName, qint64 pkid, double x, double y)
{
    Q_UNUSED(pkid) Q_UNUSED(x) Q_UNUSED(y)
    if (tableName != QLatin1String("node_photos") && tableName != QLatin1String("segment_photos"))
        return;
    ++m_photosChanged;
}
