// Cable priorities on 200 cables of one duct: the list showing them renumbered when all hold
// priority 1, the sort by fibres reversing them, and a move down of every row. Beside each,
// the same outcome written directly on the SQLite C API: the list in one joined select giving
// the same rows as the form's (every field; the two take turns over several rounds, each
// warmed once), the sort one set-based statement, each move a renumbering (while priorities
// collide) and a swap, one set-based statement each, in one savepoint.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchrounds.h"
#include "benchsql.h"
#include "edimodel.h"

using benchsql::Stmt;

namespace {

constexpr int kCables = 200;

// Cable i has 12 + i fibres, so the sort by fibres reverses the order by code.
bool seed(sqlite3* h)
{
    bool ok = benchsql::run(h, "begin");
    Stmt type(h, "insert into idcavo(pkid,descr,nfibre) values(?,?,?)");
    Stmt cable(h, "insert into collcavo(code,source,created,id_cavo,priorita,fk_proprietario) values(?,0,0,?,1,1)");
    Stmt link(h, "insert into tratte_cavo(code,code_tubo,code_collcavo,source,created) values(?,'T1',?,0,0)");
    for (int i = 0; ok && i < kCables; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "C%03d", i);
        ok = type.reset().bind(1, 100 + i).bind(2, "CAVO " + std::to_string(i)).bind(3, 12 + i).exec()
            && cable.reset().bind(1, code).bind(2, 100 + i).exec()
            && link.reset().bind(1, std::string("K") + code).bind(2, code).exec();
    }
    return benchsql::run(h, ok ? "commit" : "rollback") && ok;
}

// The reference: each operation as few set-based statements as SQLite allows, numbering by
// row_number() and writing only the rows whose priority changes.
struct CableReference
{
    explicit CableReference(sqlite3* db)
        : h(db)
        , list(h, "select c.pkid,c.code,c.source,c.created,c.notes,c.fk_fondo,c.fk_proprietario,o.descr,c.id_cavo,"
                  "d.descr,d.nfibre,ifnull(u.n,0),c.priorita,row_number() over (order by c.priorita,c.code) "
                  "from collcavo c join idcavo d on d.pkid=c.id_cavo "
                  "left join idproprietario_all o on o.pkid=c.fk_proprietario "
                  "left join (select code_collcavo,count(*) as n from tratte_cavo where source<>3 "
                  "group by code_collcavo) u on u.code_collcavo=c.code "
                  "where c.source<>3 order by c.priorita,c.code")
        , collide(h, "select count(*)>count(distinct priorita) from collcavo where source<>3")
        , byList(h, "update collcavo set priorita=r.n, dt_local=datetime('now'), id_master=null from "
                    "(select c.pkid,row_number() over (order by c.priorita,c.code) as n from collcavo c "
                    "join idcavo d on d.pkid=c.id_cavo where c.source<>3) r "
                    "where collcavo.pkid=r.pkid and collcavo.priorita is not r.n")
        , byFibre(h, "update collcavo set priorita=r.n, dt_local=datetime('now'), id_master=null from "
                     "(select c.pkid,row_number() over (order by d.nfibre desc,c.code) as n from collcavo c "
                     "join idcavo d on d.pkid=c.id_cavo where c.source<>3) r "
                     "where collcavo.pkid=r.pkid and collcavo.priorita is not r.n")
        , swap(h, "update collcavo set priorita=case when pkid=?1 then priorita+?2 else priorita-?2 end, "
                  "dt_local=datetime('now'), id_master=null where pkid=?1 or (source<>3 and "
                  "priorita=(select priorita+?2 from collcavo where pkid=?1))")
    {
    }

    // The list as the form gets it: every field of each row, the owner's name ("ND" when it has
    // none), empty texts for missing values, used_tubo 0 (no duct asked), and the shown priority: while priorities collide
    // the positions, which only a move stores.
    QVariantList form()
    {
        const bool collision = collide.reset().next() && collide.integer(0);
        QVariantList rows;
        list.reset();
        const auto text = [this](int col) { return QString::fromStdString(list.text(col)); };
        while (list.next()) {
            const QString owner = text(7);
            rows << QVariantMap{{"pkid", int(list.integer(0))}, {"code", text(1)}, {"source", int(list.integer(2))},
                                {"created", int(list.integer(3))}, {"notes", text(4)}, {"fk_fondo", text(5)},
                                {"fk_proprietario", text(6)}, {"d_fk_proprietario", owner.isEmpty() ? "ND" : owner},
                                {"id_cavo", text(8)}, {"d_id_cavo", text(9)}, {"nfibre", int(list.integer(10))},
                                {"used_tubi", int(list.integer(11))}, {"used_tubo", 0},
                                {"priorita", int(list.integer(collision ? 13 : 12))}};
        }
        return rows;
    }

    bool sort() { return byFibre.reset().exec(); }

    // The shown numbers stored first while priorities collide, then the swap; both or neither.
    bool move(int pkid, int direction)
    {
        bool ok = benchsql::run(h, "savepoint m");
        if (ok && collide.reset().next() && collide.integer(0))
            ok = byList.reset().exec();
        ok = ok && swap.reset().bind(1, pkid).bind(2, direction).exec() && sqlite3_changes(h) > 0;
        return benchsql::run(h, ok ? "release m" : "rollback to m") && ok;
    }

    sqlite3* h;
    Stmt list, collide, byList, byFibre, swap;
};

double timedMs(const std::function<bool()>& work, bool& ok)
{
    QElapsedTimer t;
    t.start();
    ok = work();
    return t.nsecsElapsed() / 1e6;
}

// A list of form rows as text, every field by name, to compare two sides whatever types
// their values have.
QString formText(const QVariantList& rows)
{
    QStringList lines;
    for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        QStringList fields;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            fields << it.key() + '=' + it.value().toString();
        lines << fields.join('|');
    }
    return lines.join('\n');
}

std::string priorities(sqlite3* h)
{
    return benchsql::dump(h, "select code||'|'||priorita from collcavo order by code");
}

} // namespace

KV_BENCH_MAIN(bench_cablepriority)
{
    if (!kvbench::start("bench_cablepriority", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    const QString base = dir.filePath("base.db");
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        model.getDb()->setDatabaseName(base);
        if (!model.getDb()->open() || !model.createDbStructure() || !seed(benchsql::handleOf(*model.getDb())))
            return 1;
        model.getDb()->close();
    }
    const QString oursPath = dir.filePath("ours.db"), refPath = dir.filePath("ref.db");
    if (!QFile::copy(base, oursPath) || !QFile::copy(base, refPath))
        return 1;
    EdiModel model(QStringLiteral("KVCOLL"));
    model.getDb()->setDatabaseName(oursPath);
    sqlite3* refHandle = nullptr;
    if (!model.getDb()->open() || sqlite3_open(refPath.toUtf8().constData(), &refHandle) != SQLITE_OK)
        return 1;
    sqlite3* oursHandle = benchsql::handleOf(*model.getDb());
    {
        CableReference ref(refHandle);
        const auto report = [&](const char* name, double ours, double reference, bool ok) {
            const bool equal = priorities(oursHandle) == priorities(refHandle);
            kvbench::check(ok, "%s failed", name);
            kvbench::check(equal, "%s: end states differ", name);
            std::printf("%s: ours %.2f ms, reference %.2f ms, ratio %.2f (target <= 2)%s, end states %s\n", name, ours,
                        reference, ours / reference, ok ? "" : " FAILED", equal ? "equal" : "DIFFER");
        };
        bool okA = false, okB = false;
        QVariantList oursList, refList;
        const int listRounds = kvbench::scaled(21, 1);
        const kvbench::RoundTimes listTimes = kvbench::alternateRounds(
            listRounds, [&] { return timedMs([&] { return (oursList = model.getFormCollCavo()).size() == kCables; }, okA); },
            [&] { return timedMs([&] { return (refList = ref.form()).size() == kCables; }, okB); });
        const QStringList oursText = formText(oursList).split('\n'), refText = formText(refList).split('\n');
        int differs = 0;
        while (differs < oursText.size() && differs < refText.size() && oursText[differs] == refText[differs])
            ++differs;
        const bool sameList = oursText == refText;
        kvbench::check(sameList, "getFormCollCavo: the lists differ from row %d: ours %s, reference %s", differs,
                       qPrintable(oursText.value(differs).left(200)), qPrintable(refText.value(differs).left(200)));
        report("getFormCollCavo colliding 200", listTimes.oursBest(), listTimes.referenceBest(), okA && okB && sameList);
        std::printf("  (best of %d alternating rounds; medians: ours %.2f ms, reference %.2f ms)\n", listRounds,
                    listTimes.oursMedian(), listTimes.referenceMedian());

        double a = timedMs([&] { return model.sortCaviByFibre(); }, okA);
        double b = timedMs([&] { return ref.sort(); }, okB);
        report("sortCaviByFibre reversing 200", a, b, okA && okB);

        // Down every row, in list order: each move swaps with the next cable.
        std::vector<int> order;
        for (const QVariant& v : model.getFormCollCavo())
            order.push_back(v.toMap().value("pkid").toInt());
        a = timedMs([&] {
            bool ok = true;
            for (std::size_t i = 0; i + 1 < order.size(); ++i)
                ok = model.moveCavoPriority(order[i], 1) && ok;
            return ok;
        }, okA);
        b = timedMs([&] {
            bool ok = true;
            for (std::size_t i = 0; i + 1 < order.size(); ++i)
                ok = ref.move(order[i], 1) && ok;
            return ok;
        }, okB);
        report("moveCavoPriority down x199", a, b, okA && okB);
    }
    sqlite3_close(refHandle);
    return kvbench::exitStatus();
}
