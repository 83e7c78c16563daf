// Node moves on a generated format-0 project (100,000 nodes by default, or the count given
// as the first argument): a node where 50 routes end is dragged back and forth 200 times
// with its route ends. Beside it the same edits on the SQLite C API and PROJ with nothing of
// ours, one transaction per move: the routes found through an R*Tree of SQLite's own, their
// WKB read and written from its bytes, lengths measured with PROJ and summed in SQL.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchsql.h"
#include "geombench.h"
#include "geometryhelpers.h"
#include "recordsmodel.h"

using benchsql::Stmt;

namespace {

constexpr int kRoutes = 50;
int kMoves = 200;
constexpr double kShift = 7.0; // map units of each drag

// The reference: the route boxes in an R*Tree of SQLite's own in the connection's in-memory
// temp schema; per move, in one transaction, the node's point written as WKB bytes, the routes
// whose box meets the node read in one select, their vertices at the node moved in the WKB
// read from its bytes, each route's infrastructure length measured with PROJ and its route
// row written with its new line, box and summed length in one UPDATE, its R*Tree box moved.
struct MoveReference
{
    explicit MoveReference(sqlite3* db)
        : h(db)
        , node(h, "update nodi_pt set geom=?1, xmin=?2, ymin=?3, xmax=?4, ymax=?5, id_master=null, "
                  "dt_local=datetime('now'), source=case source when 0 then 2 when 2 then 2 else 1 end "
                  "where pkid=?6 and source<>3")
        , near(h, "select r.pkid,r.code,r.geom from temp.route_boxes b join tratte_ln r on r.pkid=b.id "
                  "where b.minx<=?1 and b.maxx>=?2 and b.miny<=?3 and b.maxy>=?4 and r.source<>3")
        , infLength(h, "update tratte_inf set lun_tratto_cm=?1, id_master=null, dt_local=?2, "
                       "source=case source when 0 then 2 when 2 then 2 else 1 end "
                       "where code_tratta=?3 and source<>3")
        , route(h, ("update tratte_ln set geom=?1, xmin=?2, ymin=?3, xmax=?4, ymax=?5, id_master=null, dt_local=?6, "
                    "source=case source when 0 then 2 when 2 then 2 else 1 end, lunghezza_cm=nullif("
                    + benchsql::routeTotalSql("tratte_ln.code") + ",0) where pkid=?7 and source<>3")
                       .c_str())
        , box(h, "update temp.route_boxes set minx=?2, maxx=?3, miny=?4, maxy=?5 where id=?1")
    {
    }

    // Before the timed moves, as the model builds its index when it opens.
    static bool buildIndex(sqlite3* h)
    {
        return benchsql::run(h, "pragma temp_store=memory")
            && benchsql::run(h, "create virtual table temp.route_boxes using rtree(id,minx,maxx,miny,maxy)")
            && benchsql::run(h, "insert into temp.route_boxes select pkid,xmin,xmax,ymin,ymax from tratte_ln "
                                "where source<>3 and geom is not null");
    }

    bool move(int nodePkid, const vyk::GPoint& from, const vyk::GPoint& to)
    {
        const std::string now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        if (!benchsql::run(h, "begin"))
            return false;
        bool ok = node.reset()
                      .bindBlob(1, rawwkb::pointWkb({to.x, to.y}))
                      .bind(2, qint64(std::floor(to.x)))
                      .bind(3, qint64(std::floor(to.y)))
                      .bind(4, qint64(std::ceil(to.x)))
                      .bind(5, qint64(std::ceil(to.y)))
                      .bind(6, qint64(nodePkid))
                      .exec()
            && sqlite3_changes(h) == 1;
        struct Found
        {
            qint64 pkid;
            std::string code, wkb;
        };
        std::vector<Found> found;
        near.reset().bindReal(1, from.x + 1).bindReal(2, from.x - 1).bindReal(3, from.y + 1).bindReal(4, from.y - 1);
        while (ok && near.next())
            found.push_back({near.integer(0), near.text(1), near.blob(2)});
        near.reset();
        for (const Found& f : found) {
            std::vector<rawwkb::Part> lines;
            std::uint32_t type = 0;
            if (!ok || !rawwkb::Reader(f.wkb.data(), f.wkb.size()).read(type, lines) || type != 5)
                continue;
            bool moved = false;
            double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
            for (rawwkb::Part& line : lines) {
                for (rawwkb::XY& c : line) {
                    if (std::hypot(c.x - from.x, c.y - from.y) <= 1.0) {
                        c = {to.x, to.y};
                        moved = true;
                    }
                    minX = std::min(minX, c.x);
                    minY = std::min(minY, c.y);
                    maxX = std::max(maxX, c.x);
                    maxY = std::max(maxY, c.y);
                }
            }
            if (!moved)
                continue;
            const qint64 x0 = qint64(std::floor(minX)), y0 = qint64(std::floor(minY));
            const qint64 x1 = qint64(std::ceil(maxX)), y1 = qint64(std::ceil(maxY));
            ok = infLength.reset().bind(1, measure.lengthCm(lines)).bind(2, now).bind(3, f.code).exec()
                && route.reset()
                       .bindBlob(1, rawwkb::multiLineWkb(lines))
                       .bind(2, x0)
                       .bind(3, y0)
                       .bind(4, x1)
                       .bind(5, y1)
                       .bind(6, now)
                       .bind(7, f.pkid)
                       .exec()
                && box.reset().bind(1, f.pkid).bind(2, x0).bind(3, x1).bind(4, y0).bind(5, y1).exec();
        }
        return benchsql::run(h, ok ? "commit" : "rollback") && ok;
    }

    sqlite3* h;
    geombench::Measure measure;
    Stmt node, near, infLength, route, box;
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

KV_BENCH_MAIN(bench_movenode)
{
    if (!kvbench::start("bench_movenode", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    kMoves = kvbench::scaled(kMoves, 4);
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
        failed += model.records().moveNode(nodePkid, m % 2 ? home : away, true) ? 0 : 1;
    const double ours = t.nsecsElapsed() / 1e6;
    double reference = 0;
    if (!MoveReference::buildIndex(ref))
        return 1;
    {
        MoveReference r(ref);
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
    kvbench::check(!failed, "%d move(s) failed", failed);
    kvbench::check(equal, "moveNode: end states differ");
    return kvbench::exitStatus();
}
