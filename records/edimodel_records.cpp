#include "edimodel.h"
#include "recordsmodel.h"

RecordsModel& EdiModel::records()
{
    // Made on first use, as the model's constructor (in workdb/) cannot see this class.
    std::call_once(m_recordsOnce, [this] {
        RecordsModel::Services services{
            m_reloadNotice,
            [this](const QString& table, qint64 pkid, double x, double y) { newPhotoPosition(table, pkid, x, y); },
            [this] { return isWorkZoneThemeActive(); },
            [this](const vyk::GPoint& point, double radius) { return getNearestNode(point, radius); }};
        m_records = std::make_shared<RecordsModel>(workDb(), std::move(services));
    });
    return *m_records;
}
