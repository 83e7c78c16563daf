/*
 * Both fills empty the caller's map and return false, so the caller gets no changed object and a
 * failure; the constructor keeps just the mode and format, which the log lines print.
 */
#include "datadiff.h"

#include <QDebug>

DataDiff::DataDiff(QSqlDatabase*, const geos::geom::GeometryFactory*, NttSpatialIndex*, int, int mode, int format)
    : m_mode(mode), m_format(format)
{
}

bool DataDiff::fillThemeNodi(QMap<int, int>& values)
{
    values.clear();
    qDebug() << "DataDiff::fillThemeNodi: the comparison with the original copies is not available"
             << "mode" << m_mode << "format" << m_format;
    return false;
}

bool DataDiff::fillThemeTratte(QMap<int, int>& values)
{
    values.clear();
    qDebug() << "DataDiff::fillThemeTratte: the comparison with the original copies is not available"
             << "mode" << m_mode << "format" << m_format;
    return false;
}
