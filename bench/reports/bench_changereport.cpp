// The change report over a generated base-format project (100,000 nodes by default, or the
// count given first) whose original copies differ in a tenth of the rows:
// - the differences mode's enumerations and comparisons, beside one SQL join of both copies
//   per table on code plus the two anti-joins, compared by the same rules in plain C++; the
//   state counts must be equal;
// - the whole export of the change report (format 6) and of the list of every node and route
//   (format 7), as the export page runs them, beside the reference of changereportref.h;
//   both workbooks must hold the same parts. Wall and processor time and peak memory of each.
// A folder given second keeps the workbooks ("ours_*.xlsx", "reference_*.xlsx").
#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>

#include <geos/geom/Geometry.h>
#include <geos/geom/Point.h>
#include <geos/io/WKBReader.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "changereportref.h"
#include "datadiff.h"
#include "runfigures.h"
#include "xlsxparts.h"

namespace {

using Counts = std::array<qint64, 5>;

bool exec(EdiModel& model, const QString& sql)
{
    QSqlQuery q(*model.getDb());
    if (q.exec(sql))
        return true;
    std::printf("%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

// Original copies equal to the live rows, then a tenth changed, some only on one side.
bool makeOriginals(EdiModel& model)
{
    for (const DiffTablePlan& p : DataDiff::reportPlan()) {
        // The order creates the one-sided rows. The copy is taken first; pkid 38 (38 % 37 = 1)
        // then loses its original and becomes new, while pkid 2 (2 % 41 = 2) gets source 3 on the
        // live side alone and becomes deleted.
        if (!exec(model, QStringLiteral("delete from %1_orig").arg(p.table))
            || !exec(model, QStringLiteral("insert into %1_orig select * from %1").arg(p.table))
            || !exec(model, QStringLiteral("delete from %1_orig where pkid % 37 = 1").arg(p.table))
            || !exec(model, QStringLiteral("update %1 set source=3 where pkid % 41 = 2").arg(p.table)))
            return false;
        // Changing one column is enough to make a row differ. The appended "x" survives the
        // trimming in the text comparison, and ifnull lets it work on null text as well.
        const DiffColumn& last = p.columns.last();
        const QString change = last.kind == DiffInteger ? QStringLiteral("%1=%1+1").arg(last.name)
                                                        : QStringLiteral("%1=ifnull(%1,'')||'x'").arg(last.name);
        if (!exec(model, QStringLiteral("update %1 set %2 where pkid % 10 = 3").arg(p.table, change)))
            return false;
    }
    // Moves, half of them below the 0.001 threshold; no node lands on another (of two nodes
    // at one place the nearest is whichever the spatial index gives first).
    QSqlQuery nodes(*model.getDb());
    QSqlQuery move(*model.getDb());
    if (!nodes.exec(QStringLiteral("select pkid,geom from nodi_pt where pkid % 10 = 5"))
        || !move.prepare(QStringLiteral("update nodi_pt set geom=? where pkid=?")))
        return false;
    while (nodes.next()) {
        const QByteArray wkb = nodes.value(1).toByteArray();
        rawwkb::XY p;
        // A node whose geometry cannot be read as a point keeps it and is not moved.
        if (!rawwkb::point(wkb.constData(), size_t(wkb.size()), p))
            continue;
        // The query yields pkids ending in 5, so pkid % 20 is 5 or 15. Node 25 moves by 0.0004 and
        // still counts as the same; node 35 moves by 3.0 and counts as changed.
        p.x += nodes.value(0).toInt() % 20 == 5 ? 0.0004 : 3.0;
        const std::string moved = rawwkb::pointWkb(p);
        move.addBindValue(QByteArray(moved.data(), int(moved.size())));
        move.addBindValue(nodes.value(0));
        if (!move.exec())
            return false;
    }
    // Route 17 takes the geometry of route 18, whose own pkid ends in 8 and is not touched by this
    // statement. Where the next pkid does not exist, the subquery gives null and the route is left
    // without a geometry.
    return exec(model, "update tratte_ln set geom=(select b.geom from tratte_ln b where b.pkid=tratte_ln.pkid+1) "
                       "where pkid % 10 = 7");
}

Counts ours(EdiModel& model)
{
    DbLocker locker(&model);
    DataDiff diff(model.getDb(), model.geometryFactory(), &model.spatialIndex(), 0, DataDiff::Differences, 0);
    // The counts are indexed by the state's number, so the states must stay within 0 to 4 and in
    // the order that main prints them.
    Counts counts{};
    for (const DiffTablePlan& p : DataDiff::reportPlan())
        diff.enumerateTableObjects(p.table, p.slot);
    // Entries are counted after their table's check, because the check may still set their state.
    for (const DiffTablePlan& p : DataDiff::reportPlan()) {
        diff.checkTableRecords(p.table, p.slot, p.columns);
        for (const DiffEntry& e : diff.entries(p.slot))
            ++counts[e.state];
    }
    return counts;
}

// The same rules, written against one join per table.
Counts reference(EdiModel& model)
{
    DbLocker locker(&model);
    geos::io::WKBReader reader(*model.geometryFactory());
    // An empty or unreadable blob becomes a null pointer instead of ending the run; the geometry
    // comparison gives it length 0.
    auto geometry = [&reader](const QVariant& v) -> std::unique_ptr<geos::geom::Geometry> {
        const QByteArray b = v.toByteArray();
        if (b.isEmpty())
            return nullptr;
        try {
            return reader.read(reinterpret_cast<const unsigned char*>(b.constData()), std::size_t(b.size()));
        } catch (...) {
            return nullptr;
        }
    };
    Counts counts{};
    for (const DiffTablePlan& p : DataDiff::reportPlan()) {
        QStringList a, b;
        // The live columns come first and the originals after them in the same order, so column i
        // pairs with column n + i in the result.
        for (const DiffColumn& c : p.columns) {
            a << "a." + c.name;
            b << "b." + c.name;
        }
        QSqlQuery q(*model.getDb());
        q.setForwardOnly(true);
        // The inner join yields just the codes present on both sides; the two counts further down
        // add the one-sided rows. Source is tested on the live side alone.
        q.exec(QStringLiteral("select %2,%3 from %1 a join %1_orig b on a.code=b.code where a.source!=3")
                   .arg(p.table, a.join(','), b.join(',')));
        const int n = p.columns.size();
        while (q.next()) {
            bool same = true;
            for (int i = 0; i < n && same; ++i) {
                const QVariant x = q.value(i), y = q.value(n + i);
                switch (p.columns[i].kind) {
                // A null converts to 0 here and to empty text in the text case, so null equals 0,
                // and null equals a blank string.
                case DiffInteger: same = x.toLongLong() == y.toLongLong(); break;
                case DiffReal: same = std::fabs(x.toDouble() - y.toDouble()) < 1.1920928955078125e-07; break;
                case DiffText: same = x.toString().trimmed() == y.toString().trimmed(); break;
                case DiffPoint: {
                    // A point that cannot be decoded is reset to the default one, so two
                    // unreadable points compare as equal.
                    vyk::GPoint s, t;
                    if (!vyk::wkbToPoint(s, x.toByteArray()))
                        s = {};
                    if (!vyk::wkbToPoint(t, y.toByteArray()))
                        t = {};
                    same = std::hypot(s.x - t.x, s.y - t.y) < 0.001;
                    break;
                }
                case DiffGeometry: {
                    const auto g = geometry(x), h = geometry(y);
                    // Length is compared first, and centroids only when the lengths agree and
                    // neither geometry is missing or empty. A line drawn in the opposite direction
                    // thus counts as the same, while a route 120 long against a null geometry
                    // counts as changed.
                    same = std::fabs((g ? g->getLength() : 0) - (h ? h->getLength() : 0)) < 0.001;
                    if (same && g && h && !g->isEmpty() && !h->isEmpty()) {
                        const auto cg = g->getCentroid(), ch = h->getCentroid();
                        same = std::hypot(cg->getX() - ch->getX(), cg->getY() - ch->getY()) < 0.001;
                    }
                    break;
                }
                }
            }
            ++counts[same ? DiffSame : DiffChanged];
        }
        QSqlQuery anti(*model.getDb());
        anti.exec(QStringLiteral("select count(*) from %1 a where a.source!=3 and not exists "
                                 "(select 1 from %1_orig b where b.code=a.code)").arg(p.table));
        anti.next();
        counts[DiffNew] += anti.value(0).toLongLong();
        // An original whose live row has source 3 is counted here, as is one with no live row at
        // all.
        anti.exec(QStringLiteral("select count(*) from %1_orig b where not exists "
                                 "(select 1 from %1 a where a.code=b.code and a.source!=3)").arg(p.table));
        anti.next();
        counts[DiffDeleted] += anti.value(0).toLongLong();
    }
    // The first count, "not compared", stays 0 on this side, so equality also requires that
    // DataDiff leaves no entry in that state.
    return counts;
}

} // namespace

KV_BENCH_MAIN(bench_changereport)
{
    if (!kvbench::start("bench_changereport", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    const int runs = kvbench::scaled(3, 1);
    std::unique_ptr<EdiModel> model = benchProject(0, nodes);
    // The spatial index is refreshed after makeOriginals() has moved the nodes, since ours() hands
    // it to DataDiff and it has to match the new positions.
    if (!model || !makeOriginals(*model) || !model->refreshSpatialIndex())
        return 1;
    Counts a{}, b{};
    // Each run assigns the counts anew instead of adding to them, so repeating the measurement
    // does not inflate them.
    const double oursMs = bestMs(runs, [&] { a = ours(*model); });
    const double refMs = bestMs(runs, [&] { b = reference(*model); });
    std::printf("states (not compared, same, changed, new, deleted): ours %lld %lld %lld %lld %lld, "
                "reference %lld %lld %lld %lld %lld: %s\n",
                a[0], a[1], a[2], a[3], a[4], b[0], b[1], b[2], b[3], b[4], a == b ? "equal" : "DIFFER");
    std::printf("mode-2 enumerations and comparisons (%d nodes): ours %.1f ms, SQL join %.1f ms, ratio %.2f "
                "(target <= 2)\n",
                nodes, oursMs, refMs, oursMs / refMs);

    QTemporaryDir scratch;
    // Without a second argument the workbooks go to the scratch folder, which QTemporaryDir
    // removes when main returns.
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : scratch.path();
    sqlite3* h = nullptr;
    // The reference reads the same file through a connection of its own, so it sees what the model
    // has committed and, being read-only, cannot change what the next export reads.
    if (sqlite3_open_v2(model->getDb()->databaseName().toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK)
        return 1;
    const auto factory = geos::geom::GeometryFactory::create();
    kvbench::check(a == b, "state counts differ: ours %lld %lld %lld %lld %lld, reference %lld %lld %lld %lld %lld",
                   a[0], a[1], a[2], a[3], a[4], b[0], b[1], b[2], b[3], b[4]);
    struct Export
    {
        int format;
        int filter;
        const char* suffix;
        const char* line;
    };
    // Format 7 runs twice, and filter 1 selects the narrower list on both sides. The suffix has to
    // match the name exportData() gives its file, since the comparison finds our workbook by it.
    for (const Export& e : {Export{6, 0, "_differenze.xlsx", "whole export:"},
                            Export{7, 0, "_lista_all.xlsx", "list export:"},
                            Export{7, 1, "_lista_coll.xlsx", "inspected list export:"}}) {
        QString result;
        // An empty result means that the export succeeded; any other text is printed and fails the
        // check below.
        const runfigures::Figures ours = runfigures::measure(
            [&] { result = model->exportData(e.format, e.filter, folder, false, 3857, QStringLiteral("ours")); });
        const std::string refPath = (folder + QStringLiteral("/reference") + QLatin1String(e.suffix)).toStdString();
        bool refOk = false;
        const runfigures::Figures reference = runfigures::measure([&] {
            // The report is built inside the measured call, so its construction counts towards the
            // reference's time and memory.
            reportref::Report report(h, *factory);
            refOk = e.format == 6 ? report.differences(refPath) : report.list(refPath, e.filter == 1);
        });
        // Both files are compared outside the measured calls. The text is "equal" or something
        // else to print, and the last check tests for exactly that word.
        const std::string parts = xlsxparts::compare(
            (folder + QStringLiteral("/ours") + QLatin1String(e.suffix)).toStdString(), refPath);
        runfigures::print(e.line, ours, reference);
        std::printf("  %d nodes, ours %s, reference %s, workbooks %s\n", nodes,
                    result.isEmpty() ? "written" : qPrintable(result + QLatin1Char(' ') + model->lastExportError()),
                    refOk ? "written" : "FAILED", parts.c_str());
        kvbench::check(result.isEmpty(), "%s ours failed: %s", e.line,
                       qPrintable(result + QLatin1Char(' ') + model->lastExportError()));
        kvbench::check(refOk, "%s the reference failed", e.line);
        kvbench::check(parts == "equal", "%s workbooks %s", e.line, parts.c_str());
    }
    sqlite3_close(h);
    return kvbench::exitStatus();
}
