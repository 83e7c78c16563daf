// Drawing data of as-built drops on a generated format-1 project with 10,000 drops (40,000
// nodes by default, or the node count given as the first argument): the building view of
// every building, and the neighbour (+1, -1) and served-buildings views of every chain node.
// Beside it the same selects prepared once on the SQLite C API, points read with the same
// WKB reader, each call in one read transaction; both sides must give the same number of
// lines.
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

#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "benchsql.h"
#include "edimodel.h"
#include "geometryhelpers.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"
#include "termpoint.h"

using benchsql::Stmt;

namespace {

// The reference: each view's statements prepared once.
struct Reference
{
    explicit Reference(sqlite3* h)
        : drops(h, "select distinct code from terminazione_drop where code_building=? and source<>3")
        , first(h, "select code_node,pkid from terminazione_nodi where code_drop=? and source<>3 "
                   "order by orderid limit 1")
        , places(h, "select distinct code_drop,orderid,fk_term_tipo_nodo from terminazione_nodi "
                    "where code_node=? and source<>3")
        , neighbours(h, "select code_node from terminazione_nodi where code_drop=? and orderid=? and source<>3")
        , served(h, "select distinct d.code_building,n.fk_term_tipo_nodo from terminazione_nodi n "
                    "join terminazione_drop d on d.code=n.code_drop and d.source<>3 "
                    "where n.code_node=? and n.source<>3 and n.orderid=0 and d.code_building is not null")
        , points(h, "select geom,pkid from nodi_pt where code=? and source<>3")
        , begin(h, "begin")
        , commit(h, "commit")
    {
    }

    // Each view in one read transaction; every statement reset after use.
    template <typename F>
    int inTransaction(F view)
    {
        begin.reset().exec();
        const int n = view();
        for (Stmt* st : {&drops, &first, &places, &neighbours, &served, &points})
            st->reset();
        commit.reset().exec();
        return n;
    }

    // Lines from the node's point to every live point of the codes.
    template <typename Codes>
    int lines(const std::string& node, const Codes& codes)
    {
        vyk::GPoint origin(0, 0, 0);
        bool have = false;
        points.reset().bind(1, node);
        while (points.next()) {
            const std::string wkb = points.blob(0);
            if (!have && vyk::wkbToPoint(origin, QByteArray::fromRawData(wkb.data(), int(wkb.size()))))
                have = true;
        }
        if (!have)
            return 0;
        int n = 0;
        for (const std::string& code : codes) {
            points.reset().bind(1, code);
            while (points.next()) {
                vyk::GPoint p(0, 0, 0);
                const std::string wkb = points.blob(0);
                n += vyk::wkbToPoint(p, QByteArray::fromRawData(wkb.data(), int(wkb.size()))) ? 1 : 0;
            }
        }
        return n;
    }

    int inEdificio(const std::string& building)
    {
        std::vector<std::string> found;
        drops.reset().bind(1, building);
        while (drops.next())
            found.push_back(drops.text(0));
        std::set<std::pair<std::string, qint64>> firsts;
        for (const std::string& drop : found) {
            first.reset().bind(1, drop);
            if (first.next())
                firsts.insert({first.text(0), first.integer(1)});
        }
        std::vector<std::string> codes;
        for (const auto& f : firsts)
            codes.push_back(f.first);
        return lines(building, codes);
    }

    int inOut(const std::string& node, int incr, std::set<qint64>& roles)
    {
        std::vector<std::pair<std::string, qint64>> at;
        places.reset().bind(1, node);
        while (places.next()) {
            at.push_back({places.text(0), places.integer(1)});
            roles.insert(places.integer(2));
        }
        std::set<std::string> codes;
        for (const auto& p : at) {
            neighbours.reset().bind(1, p.first).bind(2, p.second + incr);
            while (neighbours.next())
                codes.insert(neighbours.text(0));
        }
        return lines(node, codes);
    }

    int outEdificio(const std::string& node, std::set<qint64>& roles)
    {
        std::set<std::string> codes;
        served.reset().bind(1, node);
        while (served.next()) {
            codes.insert(served.text(0));
            roles.insert(served.integer(1));
        }
        return lines(node, codes);
    }

    Stmt drops, first, places, neighbours, served, points, begin, commit;
};

struct Figures
{
    double ms = 0;
    qint64 lines = 0;
};

void report(const char* what, int calls, const Figures& ours, const Figures& ref)
{
    std::printf("%-28s x%-6d ours %8.1f ms, reference %8.1f ms, ratio %.2f (target <= 2), lines %lld / %lld %s\n",
                what, calls, ours.ms, ref.ms, ours.ms / ref.ms, ours.lines, ref.lines,
                ours.lines == ref.lines ? "equal" : "DIFFER");
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_dropchains"))
        return 2;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 40000;
    QTemporaryDir dir;
    EdiModel model(QStringLiteral("KVCOLL"));
    QElapsedTimer t;
    t.start();
    if (!benchproject::build(model, dir.filePath("ours.db"), benchproject::options(nodes, 1)))
        return 1;
    QStringList buildings, chainNodes;
    int drops = 0;
    {
        QSqlQuery q(*model.getDb());
        q.exec("select count(*) from terminazione_drop where source<>3");
        drops = q.next() ? q.value(0).toInt() : 0;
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
    bool failed = false;
    t.restart();
    for (const QString& b : qAsConst(buildings)) {
        points.clear();
        vyk::GPoint origin(0, 0, 0);
        failed |= !model.getTermPointsAbInEdificio(b, points, origin);
        oursIn.lines += qint64(points.size());
    }
    oursIn.ms = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& n : qAsConst(chainNodes)) {
        for (const int incr : {1, -1}) {
            points.clear();
            vyk::GPoint origin(0, 0, 0);
            failed |= !model.getTermPointsAbInOut(n, points, origin, incr, roles);
            oursInOut.lines += qint64(points.size());
        }
    }
    oursInOut.ms = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& n : qAsConst(chainNodes)) {
        points.clear();
        vyk::GPoint origin(0, 0, 0);
        failed |= !model.getTermPointsAbOutEdificio(n, points, origin, roles);
        oursOut.lines += qint64(points.size());
    }
    oursOut.ms = t.nsecsElapsed() / 1e6;

    // The reference on the same file through its own connection.
    sqlite3* h = nullptr;
    if (sqlite3_open(dir.filePath("ours.db").toUtf8().constData(), &h) != SQLITE_OK)
        return 1;
    {
        Reference r(h);
        std::set<qint64> refRoles;
        t.restart();
        for (const QString& b : qAsConst(buildings))
            refIn.lines += r.inTransaction([&] { return r.inEdificio(b.toStdString()); });
        refIn.ms = t.nsecsElapsed() / 1e6;
        t.restart();
        for (const QString& n : qAsConst(chainNodes)) {
            const std::string node = n.toStdString();
            refInOut.lines += r.inTransaction([&] { return r.inOut(node, 1, refRoles); })
                + r.inTransaction([&] { return r.inOut(node, -1, refRoles); });
        }
        refInOut.ms = t.nsecsElapsed() / 1e6;
        t.restart();
        for (const QString& n : qAsConst(chainNodes))
            refOut.lines += r.inTransaction([&] { return r.outEdificio(n.toStdString(), refRoles); });
        refOut.ms = t.nsecsElapsed() / 1e6;
    }
    sqlite3_close(h);

    report("getTermPointsAbInEdificio", int(buildings.size()), oursIn, refIn);
    report("getTermPointsAbInOut (+1,-1)", int(chainNodes.size()) * 2, oursInOut, refInOut);
    report("getTermPointsAbOutEdificio", int(chainNodes.size()), oursOut, refOut);
    Figures ours{oursIn.ms + oursInOut.ms + oursOut.ms, oursIn.lines + oursInOut.lines + oursOut.lines};
    Figures ref{refIn.ms + refInOut.ms + refOut.ms, refIn.lines + refInOut.lines + refOut.lines};
    report("all three", int(buildings.size() + chainNodes.size() * 3), ours, ref);
    return failed || ours.lines != ref.lines ? 1 : 0;
}
