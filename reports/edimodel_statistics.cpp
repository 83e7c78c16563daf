// Route statistics of the older survey tables (segments, segment_details, nodes). The
// schema does not create those tables: where they are absent every figure is 0.
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <memory>
#include <optional>

#include <geos/geom/Geometry.h>
#include <geos/io/WKTReader.h>

#include "edimodel.h"
#include "geometryhelpers.h"
#include "vykproj.h"

namespace {

// Length in metres of the route's end-to-end line in EPSG:32632; < 0 when it cannot be had.
double routeLength(EdiModel& model, vyk::Proj& proj, const geos::geom::GeometryFactory* factory, const QString& code)
{
    // Both callers already hold the DbLocker, hence the false: the lookup must not take one of its
    // own.
    QString geoJson;
    if (!model.getRouteForCheck(code, geoJson, false))
        return -1;
    QString wkt;
    try {
        // The ends are converted from Web Mercator (3857) to UTM zone 32N (32632) before
        // measuring, because Web Mercator stretches distances with latitude: at 45 degrees a
        // length comes out about 1.4 times too long.
        if (!vyk::convGeoJsonMultilinestring2Wkt(geoJson, wkt, &proj, &proj.getProjection(3857),
                                                 &proj.getProjection(32632)))
            return -1;
        geos::io::WKTReader reader(*factory);
        const std::unique_ptr<geos::geom::Geometry> line = reader.read(wkt.toStdString());
        // The line holds just two points, so this is the straight distance between the route's
        // ends, not the length along its bends.
        const double length = line ? line->getLength() : -1;
        return std::isfinite(length) ? length : -1; // a projection that overflowed measures nothing
    } catch (const std::exception& e) {
        // The WKT reader throws on text it cannot parse. Caught here, one bad route drops out of
        // the sums instead of ending the whole statistic.
        qDebug() << "EdiModel statistics: route" << code << e.what();
        return -1;
    }
}

} // namespace

// Up to 100 the figure stays in whole metres; above that it becomes kilometres rounded half up to
// two decimals. 100 gives "100" and "m"; 101 gives floor(10.1 + 0.5) / 100, so "0.1" and "Km";
// 1234 gives "1.23".
void EdiModel::formatRouteLen(qint64 metres, QString& value, QString& unit)
{
    if (metres <= 100) {
        value = QString::number(metres);
        unit = QStringLiteral("m");
        return;
    }
    const double km = std::floor(double(metres) / 1000.0 * 100.0 + 0.5) / 100.0;
    // The 'g' format drops trailing zeros but keeps six significant digits, so 12345.67 km shows
    // as "12345.7" and a million km as "1e+06".
    value = QString::number(km, 'g', 6);
    unit = QStringLiteral("Km");
}

// Reduces a route to a two-point MultiLineString from its first to its last point. The segment's
// own geometry is tried first, then the points of its two nodes. Returns false, with geoJson
// untouched, when a query fails or an end stays unknown. Pass lock as false when the calling code
// already holds the DbLocker.
bool EdiModel::getRouteForCheck(const QString& code, QString& geoJson, bool lock)
{
    // The optional keeps the lock, when one is taken, until the function returns, so it covers
    // both queries.
    std::optional<DbLocker> locker;
    if (lock)
        locker.emplace(this);
    const char* caller = "EdiModel::getRouteForCheck";
    QString start, end;
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("select geom from segments where code=:1 and geom is not null"));
        q.bindValue(0, code);
        if (!q.exec()) {
            qDebug() << caller << "Db error:" << q.lastError().text();
            return false;
        }
        if (q.next()) {
            std::vector<vyk::GPoint> ends;
            if (vyk::getEndsGeoJsonMultilinestring(q.value(0).toString(), ends) && !ends.empty()) {
                start = vyk::pointToGeoJson(ends.front());
                end = vyk::pointToGeoJson(ends.back());
            }
        }
    }
    // Reached when no stored geometry gave the ends. The query only accepts segments whose
    // geometry is null, and both nodes must exist for the join to return a row.
    if (start.isEmpty() || end.isEmpty()) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("select b.geom,c.geom\n"
                                 "from segments a, nodes b, nodes c\n"
                                 "where a.code=:1 and a.node_a=b.code and a.node_b=c.code and a.geom is null"));
        q.bindValue(0, code);
        if (!q.exec()) {
            qDebug() << caller << "Db error:" << q.lastError().text();
            return false;
        }
        if (q.next()) {
            if (start.isEmpty())
                start = q.value(0).toString();
            if (end.isEmpty())
                end = q.value(1).toString();
        }
    }
    if (start.isEmpty() || end.isEmpty())
        return false;
    // Each spliced part has to be a bracketed position for the result to be valid: [1000,5000] and
    // [2000,6000] give [[[1000,5000],[2000,6000]]].
    QString a, b;
    extractBracketed(start, a);
    extractBracketed(end, b);
    geoJson = QStringLiteral("{\"type\":\"MultiLineString\",\"coordinates\": [[") + a + QLatin1Char(',') + b
        + QStringLiteral("]]}");
    return true;
}

// Adds up route lengths by status and returns them as text pairs, routeLen and routeUOM plus a
// suffix: none for the total, one digit for a class, two digits for a pair of classes. A route
// that cannot be measured counts in neither its class nor the total.
QVariantMap EdiModel::mapPubblicaStatistics()
{
    DbLocker locker(this);
    QVariantMap out;
    double classes[5] = {0, 0, 0, 0, 0}; // 0: any status other than 1 to 4
    double total = 0;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("select a.code,b.status from segments a, segment_details b where a.code=b.code and "
                                  "b.proprietario=1 and b.segment_type in (11)"))) {
            // The rows are read out before measuring starts, since routeLength() runs further
            // queries on the same connection. A segment with several matching detail rows is
            // counted once per row.
            std::vector<std::pair<QString, int>> rows;
            while (q.next())
                rows.emplace_back(q.value(0).toString(), q.value(1).toInt());
            for (const auto& [code, status] : rows) {
                const double len = routeLength(*this, m_proj, m_geomFactory, code);
                if (len < 0)
                    continue;
                total += len;
                // A null status reads as 0 and a status of 7 is out of range, so both land in
                // class 0.
                classes[(status >= 1 && status <= 4) ? status : 0] += len;
            }
        }
        // This also catches an error met while stepping through the rows; the figures are still
        // returned, from whatever was summed.
        if (q.lastError().isValid())
            qDebug() << "EdiModel::mapPubblicaStatistics(1)" << "Db error:" << q.lastError().text();
    }
    qint64 rounded[5];
    // Each class is rounded up on its own, while the total is rounded up once from the exact sum.
    // Classes of 0.2 and 0.3 metres show as 1 and 1, their pair as 2, but the total as 1.
    for (int i = 0; i < 5; ++i)
        rounded[i] = vyk::saturatedInt64(std::ceil(classes[i]));
    // For example, suffix "12" with 1500 metres stores routeLen12 = "1.5" and routeUOM12 = "Km".
    auto put = [&out](const QString& suffix, qint64 metres) {
        QString value, unit;
        formatRouteLen(metres, value, unit);
        out.insert(QStringLiteral("routeLen") + suffix, value);
        out.insert(QStringLiteral("routeUOM") + suffix, unit);
    };
    put(QString(), vyk::saturatedInt64(std::ceil(total)));
    put(QStringLiteral("0"), rounded[0]);
    put(QStringLiteral("1"), rounded[1]);
    put(QStringLiteral("2"), rounded[2]);
    put(QStringLiteral("12"), rounded[1] + rounded[2]);
    put(QStringLiteral("3"), rounded[3]);
    put(QStringLiteral("4"), rounded[4]);
    put(QStringLiteral("34"), rounded[3] + rounded[4]);
    return out;
}

// Sums the measurable routes into one length and adds two node counts, all under a single lock.
QVariantMap EdiModel::mapTimStatistics()
{
    DbLocker locker(this);
    QVariantMap out;
    double total = 0;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral(
                "select a.code from segments a, segment_details b where a.code=b.code and b.proprietario=2"))) {
            QStringList codes;
            while (q.next())
                codes << q.value(0).toString();
            for (const QString& code : codes) {
                const double len = routeLength(*this, m_proj, m_geomFactory, code);
                if (len >= 0)
                    total += len;
            }
        }
        if (q.lastError().isValid())
            qDebug() << "EdiModel::mapTimStatistics(1)" << "Db error:" << q.lastError().text();
    }
    // A failed query is logged and counts as 0, so the map holds both counts even where the nodes
    // table is absent.
    auto count = [this](const char* sql, const char* caller) {
        QSqlQuery q(m_db);
        if (q.exec(QLatin1String(sql)) && q.next())
            return q.value(0).toInt();
        qDebug() << caller << "Db error:" << q.lastError().text();
        return 0;
    };
    QString value, unit;
    formatRouteLen(vyk::saturatedInt64(std::ceil(total)), value, unit);
    out.insert(QStringLiteral("routeLen"), value);
    out.insert(QStringLiteral("routeUOM"), unit);
    out.insert(QStringLiteral("numPozzetto"),
               count("select count(*) from nodes where tim_type=1", "EdiModel::mapTimStatistics(2)"));
    out.insert(QStringLiteral("numCameretta"),
               count("select count(*) from nodes where tim_type=2", "EdiModel::mapTimStatistics(3)"));
    return out;
}
