// Drawing data of as-built drops on a generated format-1 project with 10,000 drops (40,000
// nodes by default, or the node count given as the first argument): the building view of
// every building, and the neighbour (+1, -1) and served-buildings views of every chain node.
// Beside it the SQLite C API: each view one joined select of the points to draw, prepared
// once, the points read straight from their WKB bytes, each call in one read transaction;
// both sides must give the same number of lines.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "benchsql.h"
#include "edimodel.h"
#include "rawwkb.h"
#include "recordsmodel.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"
#include "termpoint.h"

using benchsql::Stmt;

namespace {

// The reference: each view as one joined select of the points to draw (first node rows by
// row_number(), neighbours by a self-join), after the shown node's own point; points read
// straight from their WKB bytes.
struct Reference
{
    // Prepares the statements on the given connection, which must outlive them. The building view
    // ranks the live nodes of each drop by orderid and keeps rank 1, so a drop whose node 0 is
    // gone still starts at its next live node. The neighbour view joins the chain to itself at
    // orderid + ?2, and its "in" gives a point once even when several chains lead to it. The
    // served view follows only the chains that start at the node, those with orderid 0, to their
    // buildings.
    explicit Reference(sqlite3* h)
        : origin(h, "select geom from nodi_pt where code=? and source<>3")
        , inEdificio(h, "select p.geom,f.pkid from (select distinct code_node,pkid from (select n.code_node,n.pkid,"
                        "row_number() over (partition by n.code_drop order by n.orderid) as k "
                        "from terminazione_nodi n join terminazione_drop d on d.code=n.code_drop "
                        "where d.code_building=?1 and d.source<>3 and n.source<>3) where k=1) f "
                        "join nodi_pt p on p.code=f.code_node and p.source<>3")
        , inOut(h, "select p.geom,p.pkid from nodi_pt p where p.source<>3 and p.code in (select m.code_node "
                   "from terminazione_nodi t join terminazione_nodi m on m.code_drop=t.code_drop "
                   "and m.orderid=t.orderid+?2 and m.source<>3 where t.code_node=?1 and t.source<>3)")
        , inOutRoles(h, "select distinct fk_term_tipo_nodo from terminazione_nodi where code_node=? and source<>3")
        , outEdificio(h, "select p.geom,p.pkid from nodi_pt p where p.source<>3 and p.code in (select d.code_building "
                         "from terminazione_nodi n join terminazione_drop d on d.code=n.code_drop and d.source<>3 "
                         "where n.code_node=?1 and n.source<>3 and n.orderid=0)")
        , outRoles(h, "select distinct n.fk_term_tipo_nodo from terminazione_nodi n join terminazione_drop d "
                      "on d.code=n.code_drop and d.source<>3 where n.code_node=?1 and n.source<>3 and n.orderid=0 "
                      "and d.code_building is not null")
        , begin(h, "begin")
        , commit(h, "commit")
    {
    }

    // A line from the shown node to a point and back again, so from and back are equal. The pkid
    // is that of the chain row in the building view and that of the point in the other two.
    struct Line
    {
        rawwkb::XY from, to, back;
        qint64 pkid;
    };

    // The view in one read transaction: nothing without the node's own point.
    int view(const std::string& node, Stmt& points, std::set<qint64>* roles, Stmt* roleQuery)
    {
        // The caller has already reset and bound the points statement, but it is first stepped
        // after this begin, so all selects of the view read the same state of the database.
        begin.reset().exec();
        lines.clear();
        rawwkb::XY o;
        bool have = false;
        origin.reset().bind(1, node);
        // Rows whose geometry does not read as a point are passed over until one does; without
        // any, the view has no lines and returns 0.
        while (!have && origin.next()) {
            const std::string wkb = origin.blob(0);
            have = rawwkb::point(wkb.data(), wkb.size(), o);
        }
        // Roles are read even when the node has no point of its own. They are added to the
        // caller's set, which is not cleared here. roleQuery has to be given whenever roles is.
        if (roles) {
            roleQuery->reset().bind(1, node);
            while (roleQuery->next())
                roles->insert(roleQuery->integer(0));
        }
        if (have) {
            while (points.next()) {
                const std::string wkb = points.blob(0);
                rawwkb::XY p;
                if (rawwkb::point(wkb.data(), wkb.size(), p))
                    lines.push_back({o, p, o, points.integer(1)});
            }
        }
        // The selects are reset before the commit, because one still under way would hold the read
        // lock beyond it. The origin select usually is, since its loop stops at the first point
        // found.
        origin.reset();
        points.reset();
        if (roleQuery)
            roleQuery->reset();
        commit.reset().exec();
        return int(lines.size());
    }

    int building(const std::string& code) { return view(code, inEdificio.reset().bind(1, code), nullptr, nullptr); }
    // An incr of 1 asks for the next node of each chain and -1 for the previous one; at the end of
    // a chain the join finds nothing.
    int neighbours(const std::string& node, int incr, std::set<qint64>& roles)
    {
        return view(node, inOut.reset().bind(1, node).bind(2, incr), &roles, &inOutRoles);
    }
    int served(const std::string& node, std::set<qint64>& roles)
    {
        return view(node, outEdificio.reset().bind(1, node), &roles, &outRoles);
    }

    // The statements are shared by all calls, so each use starts with a reset; lines holds the
    // last view alone.
    Stmt origin, inEdificio, inOut, inOutRoles, outEdificio, outRoles, begin, commit;
    std::vector<Line> lines;
};

// Total time and total number of lines over all calls of one view, for one side.
struct Figures
{
    double ms = 0;
    qint64 lines = 0;
};

// A different number of lines fails the benchmark. The ratio is printed beside its target but not
// checked, so a slow run still passes.
void report(const char* what, int calls, const Figures& ours, const Figures& ref)
{
    std::printf("%-28s x%-6d ours %8.1f ms, reference %8.1f ms, ratio %.2f (target <= 2), lines %lld / %lld %s\n",
                what, calls, ours.ms, ref.ms, ours.ms / ref.ms, ours.lines, ref.lines,
                ours.lines == ref.lines ? "equal" : "DIFFER");
    kvbench::check(ours.lines == ref.lines, "%s: ours %lld lines, the reference %lld", what, ours.lines, ref.lines);
}

} // namespace

// Returns 1 when the project cannot be built or opened a second time; otherwise the status comes
// from the checks made along the way.
KV_BENCH_MAIN(bench_dropchains)
{
    if (!kvbench::start("bench_dropchains", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 40000, 300);
    QTemporaryDir dir;
    EdiModel model(QStringLiteral("KVCOLL"));
    QElapsedTimer t;
    t.start();
    if (!benchproject::build(model, dir.filePath("ours.db"), benchproject::options(nodes, 1)))
        return 1;
    QStringList buildings, chainNodes;
    int drops = 0;
    {
        // The work lists are read before any timing starts, and both sides go through the same
        // ones in the same order.
        QSqlQuery q(*model.getDb());
        q.exec("select count(*) from terminazione_drop where source<>3");
        drops = q.next() ? q.value(0).toInt() : 0;
        // Drops without a building are left out, since there would be no code to ask the building
        // view for.
        q.exec("select distinct code_building from terminazione_drop where source<>3 and code_building is not null");
        while (q.next())
            buildings << q.value(0).toString();
        q.exec("select distinct code_node from terminazione_nodi where source<>3");
        while (q.next())
            chainNodes << q.value(0).toString();
    }
    std::printf("generated project: %d nodes, %d drops, %d buildings, %d chain nodes (%.1f s to build)\n", nodes,
                drops, int(buildings.size()), int(chainNodes.size()), t.elapsed() / 1000.0);

    // Ours, through the model's readers on its own connection.
    Figures oursIn, oursInOut, oursOut, refIn, refInOut, refOut;
    std::vector<TermPoint> points;
    QSet<int> roles;
    // Collects failures over all three loops and is checked at the end, so one failing reader does
    // not cut the timings short.
    bool failed = false;
    t.restart();
    for (const QString& b : qAsConst(buildings)) {
        // The vector is reused by all calls, so it is cleared before each one; otherwise its size
        // would count the points of earlier calls again.
        points.clear();
        vyk::GPoint origin(0, 0, 0);
        failed |= !model.records().getTermPointsAbInEdificio(b, points, origin);
        oursIn.lines += qint64(points.size());
    }
    oursIn.ms = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& n : qAsConst(chainNodes)) {
        // Each chain node is asked twice, once per direction, which is why the report gives this
        // view twice as many calls as there are nodes.
        for (const int incr : {1, -1}) {
            points.clear();
            vyk::GPoint origin(0, 0, 0);
            failed |= !model.records().getTermPointsAbInOut(n, points, origin, incr, roles);
            oursInOut.lines += qint64(points.size());
        }
    }
    oursInOut.ms = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& n : qAsConst(chainNodes)) {
        points.clear();
        vyk::GPoint origin(0, 0, 0);
        failed |= !model.records().getTermPointsAbOutEdificio(n, points, origin, roles);
        oursOut.lines += qint64(points.size());
    }
    oursOut.ms = t.nsecsElapsed() / 1e6;

    // The reference on the same file through its own connection.
    sqlite3* h = nullptr;
    if (sqlite3_open(dir.filePath("ours.db").toUtf8().constData(), &h) != SQLITE_OK)
        return 1;
    {
        // The reference is built before the clock restarts, so setting up its statements is not
        // part of the times. The enclosing block ends its life before sqlite3_close(), which
        // refuses to close a connection that still has prepared statements.
        Reference r(h);
        std::set<qint64> refRoles;
        t.restart();
        for (const QString& b : qAsConst(buildings))
            refIn.lines += r.building(b.toStdString());
        refIn.ms = t.nsecsElapsed() / 1e6;
        t.restart();
        for (const QString& n : qAsConst(chainNodes)) {
            // Converted once for both directions, inside the timed loop, so the conversion counts
            // towards the reference's time.
            const std::string node = n.toStdString();
            refInOut.lines += r.neighbours(node, 1, refRoles) + r.neighbours(node, -1, refRoles);
        }
        refInOut.ms = t.nsecsElapsed() / 1e6;
        t.restart();
        for (const QString& n : qAsConst(chainNodes))
            refOut.lines += r.served(n.toStdString(), refRoles);
        refOut.ms = t.nsecsElapsed() / 1e6;
    }
    sqlite3_close(h);

    report("getTermPointsAbInEdificio", int(buildings.size()), oursIn, refIn);
    report("getTermPointsAbInOut (+1,-1)", int(chainNodes.size()) * 2, oursInOut, refInOut);
    report("getTermPointsAbOutEdificio", int(chainNodes.size()), oursOut, refOut);
    const Figures ours{oursIn.ms + oursInOut.ms + oursOut.ms, oursIn.lines + oursInOut.lines + oursOut.lines};
    const Figures ref{refIn.ms + refInOut.ms + refOut.ms, refIn.lines + refInOut.lines + refOut.lines};
    // One call per building and three per chain node, two for the neighbours and one for the
    // served buildings: 100 buildings and 1,000 nodes make 3,100.
    report("all three", int(buildings.size() + chainNodes.size() * 3), ours, ref);
    kvbench::check(!failed, "a reader of ours failed");
    // Compares view by view, because the totals could agree by chance: 5 lines too many in one
    // view and 5 too few in another cancel out.
    kvbench::check(oursIn.lines == refIn.lines && oursInOut.lines == refInOut.lines && oursOut.lines == refOut.lines,
                   "lines read: ours %lld, %lld, %lld; reference %lld, %lld, %lld", qlonglong(oursIn.lines),
                   qlonglong(oursInOut.lines), qlonglong(oursOut.lines), qlonglong(refIn.lines),
                   qlonglong(refInOut.lines), qlonglong(refOut.lines));
    // Guards against an empty run: with no chains in the project both sides read 0 lines and the
    // comparisons above would all pass.
    kvbench::check(ours.lines > 0, "no drop chain was read");
    return kvbench::exitStatus();
}
