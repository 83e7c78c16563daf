// Node moves on a generated format-0 project (100,000 nodes by default, or the count given
// as the first argument): a node where 50 routes end is dragged back and forth 200 times
// with its route ends. Beside it the same work on the SQLite C API with GEOS and PROJ, one
// transaction per move: node update; per route found in the index: read, vertex rebuild,
// write, GIS length, main-row length, sum of the route's rows, route length update; index
// entries moved after the commit.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <vector>

#include <geos/geom/CoordinateSequence.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>

#include "benchguard.h"
#include "benchhome.h"
#include "benchsql.h"
#include "geombench.h"
#include "geometryhelpers.h"
#include "nttspatialindex.h"

using benchsql::Stmt;

namespace {

constexpr int kRoutes = 50;
constexpr int kMoves = 200;
constexpr double kShift = 7.0; // map units of each drag

// The reference: the statements of one move prepared once.
struct Reference
{
    explicit Reference(sqlite3* db)
        : h(db)
        , node(h, "update nodi_pt set geom=?1, xmin=?2, ymin=?3, xmax=?4, ymax=?5, "
                  "source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END, dt_local=datetime('now'), id_master=NULL "
                  "where pkid=?6 and source!=3")
        , read(h, "select geom,code from tratte_ln where pkid=? and source!=3")
        , write(h, "update tratte_ln set geom=?1, xmin=?2, ymin=?3, xmax=?4, ymax=?5, "
                   "source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END, dt_local=datetime('now'), id_master=NULL, "
                   "lunghezza_cm=NULL where pkid=?6 and source!=3")
        , infLength(h, "update tratte_inf set lun_tratto_cm=?1, id_master=null, "
                       "source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END, dt_local=?2 "
                       "where code_tratta=?3 and source<>3")
        , sums(h)
        , length(h, "update tratte_ln set lunghezza_cm=?1, id_master=null, "
                    "source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END, dt_local=?2 "
                    "where code=?3 and ifnull(lunghezza_cm,0)!=?1 and source!=3")
    {
        Stmt boxes(h, "select pkid,xmin,ymin,xmax,ymax from tratte_ln where source!=3 and geom is not null");
        while (boxes.next())
            index.insert(NttSpatialIndex::TratteLn, int(boxes.integer(0)), double(boxes.integer(1)),
                         double(boxes.integer(2)), double(boxes.integer(3)), double(boxes.integer(4)));
    }

    bool move(int nodePkid, const vyk::GPoint& from, const vyk::GPoint& to)
    {
        const std::string now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        if (!benchsql::run(h, "begin"))
            return false;
        const std::string point = geo.write(*geo.factory().createPoint(geos::geom::Coordinate(to.x, to.y)));
        bool ok = node.reset()
                      .bindBlob(1, point)
                      .bind(2, qint64(std::floor(to.x)))
                      .bind(3, qint64(std::floor(to.y)))
                      .bind(4, qint64(std::ceil(to.x)))
                      .bind(5, qint64(std::ceil(to.y)))
                      .bind(6, qint64(nodePkid))
                      .exec()
            && sqlite3_changes(h) == 1;
        std::vector<int> routes;
        index.search(NttSpatialIndex::TratteLn, vyk::GeoExtent(from.x - 1, from.y - 1, from.x + 1, from.y + 1),
                     routes);
        struct Moved
        {
            int pkid;
            geos::geom::Envelope box;
        };
        std::vector<Moved> moved;
        for (int pkid : routes) {
            if (!ok)
                break;
            if (!read.reset().bind(1, qint64(pkid)).next())
                continue;
            const std::string code = read.text(1);
            std::unique_ptr<geos::geom::Geometry> g = geo.read(read.blob(0));
            const auto* lines = dynamic_cast<const geos::geom::MultiLineString*>(g.get());
            if (!lines)
                continue;
            bool any = false;
            std::vector<std::unique_ptr<geos::geom::LineString>> parts;
            for (std::size_t i = 0; i < lines->getNumGeometries(); ++i) {
                auto coords = lines->getGeometryN(i)->getCoordinates();
                for (std::size_t v = 0; v < coords->size(); ++v) {
                    const geos::geom::Coordinate& c = coords->getAt(v);
                    if (std::hypot(c.x - from.x, c.y - from.y) <= 1.0) {
                        coords->setAt(geos::geom::Coordinate(to.x, to.y), v);
                        any = true;
                    }
                }
                parts.push_back(geo.factory().createLineString(std::move(coords)));
            }
            if (!any)
                continue;
            auto rebuilt = geo.factory().createMultiLineString(std::move(parts));
            const geos::geom::Envelope* e = rebuilt->getEnvelopeInternal();
            const geos::geom::Envelope box(std::floor(e->getMinX()), std::ceil(e->getMaxX()), std::floor(e->getMinY()),
                                           std::ceil(e->getMaxY()));
            ok = write.reset()
                     .bindBlob(1, geo.write(*rebuilt))
                     .bind(2, qint64(box.getMinX()))
                     .bind(3, qint64(box.getMinY()))
                     .bind(4, qint64(box.getMaxX()))
                     .bind(5, qint64(box.getMaxY()))
                     .bind(6, qint64(pkid))
                     .exec();
            const int gis = geo.lengthCm(*rebuilt);
            ok = ok && infLength.reset().bind(1, qint64(gis)).bind(2, now).bind(3, code).exec();
            ok = ok && length.reset().bind(1, sums.of(code)).bind(2, now).bind(3, code).exec();
            moved.push_back({pkid, box});
        }
        if (!benchsql::run(h, ok ? "commit" : "rollback") || !ok)
            return false;
        for (const Moved& m : moved) {
            index.remove(NttSpatialIndex::TratteLn, m.pkid);
            index.insert(NttSpatialIndex::TratteLn, m.pkid, m.box);
        }
        return true;
    }

    sqlite3* h;
    geombench::Geometry geo;
    NttSpatialIndex index;
    Stmt node, read, write, infLength;
    geombench::RouteSum sums;
    Stmt length;
};

// What both sides must leave alike (times and caches aside).
std::string endState(sqlite3* h, int nodePkid)
{
    return benchsql::dump(h, "select hex(geom)||'|'||source from nodi_pt where pkid=" + std::to_string(nodePkid))
        + benchsql::dump(h, "select code||'|'||hex(geom)||'|'||ifnull(lunghezza_cm,'~')||'|'||source||'|'||xmax "
                            "from tratte_ln where code like 'BR%' order by code")
        + benchsql::dump(h, "select code||'|'||lun_tratto_cm||'|'||source from tratte_inf where code like 'BI%' "
                            "order by code");
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_movenode"))
        return 2;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString base = dir.filePath("base.db");
    int nodePkid = 0;
    vyk::GPoint home;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        if (!geombench::buildProject(model, base, nodes))
            return 1;
        QSqlQuery q(*model.getDb());
        q.exec(QStringLiteral("select pkid,geom from nodi_pt where source!=3 order by pkid limit 1"));
        if (!q.next() || !vyk::wkbToPoint(home, q.value(1).toByteArray()))
            return 1;
        nodePkid = q.value(0).toInt();
        // 50 server routes of three vertices ending at the node, each with its main row.
        model.getDb()->transaction();
        for (int i = 0; i < kRoutes; ++i) {
            const double angle = 2 * M_PI * i / kRoutes;
            const vyk::GPoint far(home.x + 300 * std::cos(angle), home.y + 300 * std::sin(angle));
            const vyk::GPoint mid(home.x + 120 * std::cos(angle + 0.2), home.y + 120 * std::sin(angle + 0.2));
            const QByteArray wkb = vyk::linesToWkbMultiLineString({{far, mid, home}}, model.geometryFactory());
            vyk::GeoExtent box;
            box.fromWkb(wkb);
            QSqlQuery insert(*model.getDb());
            insert.prepare(QStringLiteral("insert into tratte_ln(code,source,created,geom,xmin,ymin,xmax,ymax,"
                                          "lunghezza_cm) values(?,0,0,?,?,?,?,?,30000)"));
            insert.addBindValue(QStringLiteral("BR%1").arg(i, 2, 10, QLatin1Char('0')));
            insert.addBindValue(wkb);
            insert.addBindValue(std::floor(box.minX));
            insert.addBindValue(std::floor(box.minY));
            insert.addBindValue(std::ceil(box.maxX));
            insert.addBindValue(std::ceil(box.maxY));
            QSqlQuery inf(*model.getDb());
            inf.prepare(QStringLiteral("insert into tratte_inf(code,code_tratta,source,created,lun_tratto_cm,"
                                       "num_tratti) values(?,?,0,0,30000,0)"));
            inf.addBindValue(QStringLiteral("BI%1").arg(i, 2, 10, QLatin1Char('0')));
            inf.addBindValue(QStringLiteral("BR%1").arg(i, 2, 10, QLatin1Char('0')));
            if (!insert.exec() || !inf.exec())
                return 1;
        }
        model.getDb()->commit();
        model.getDb()->close();
    }

    EdiModel model(QStringLiteral("KVCOLL"));
    sqlite3* ref = nullptr;
    if (!geombench::openCopies(base, dir, model, ref))
        return 1;
    const vyk::GPoint away(home.x + kShift, home.y + kShift);

    QElapsedTimer t;
    int failed = 0;
    t.start();
    for (int m = 0; m < kMoves; ++m)
        failed += model.moveNode(nodePkid, m % 2 ? home : away, true) ? 0 : 1;
    const double ours = t.nsecsElapsed() / 1e6;
    double reference = 0;
    {
        Reference r(ref);
        t.restart();
        for (int m = 0; m < kMoves; ++m)
            failed += r.move(nodePkid, m % 2 ? away : home, m % 2 ? home : away) ? 0 : 1;
        reference = t.nsecsElapsed() / 1e6;
    }
    const bool equal = endState(benchsql::handleOf(*model.getDb()), nodePkid) == endState(ref, nodePkid);
    std::printf("moveNode x%d with %d routes: ours %.1f ms, reference %.1f ms, ratio %.2f (target <= 2)%s, "
                "end states %s\n",
                kMoves, kRoutes, ours, reference, ours / reference, failed ? " FAILED" : "", equal ? "equal" : "DIFFER");
    sqlite3_close(ref);
    return failed || !equal ? 1 : 0;
}
