// Cable priorities on 200 cables of one duct: the list showing them renumbered when all hold
// priority 1, the sort by fibres reversing them, and a move down of every row. Beside each,
// the same reads and writes in raw SQL on the SQLite C API with the same transaction use
// (one write scope per renumbering, sort and move).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "benchguard.h"
#include "benchhome.h"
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

// The model's statements, prepared once.
struct Reference
{
    explicit Reference(sqlite3* db)
        : h(db)
        , collision(h, "select 1 from collcavo where source<>3 group by priorita having count(*)>1 limit 1")
        , list(h, "select c.pkid,c.code,c.source,c.created,c.notes,c.fk_fondo,c.fk_proprietario,c.id_cavo,"
                  "d.descr as d_id_cavo,d.nfibre,(select count(*) from tratte_cavo k where k.code_collcavo=c.code "
                  "and k.source<>3) as used_tubi,c.priorita from collcavo c join idcavo d on d.pkid=c.id_cavo "
                  "where c.source<>3 order by c.priorita,c.code")
        , owner(h, "select descr from idproprietario_all where pkid=?")
        , write(h, "update collcavo set priorita=?, dt_local=datetime('now'), id_master=null where pkid=?")
        , byFibre(h, "select c.pkid,c.priorita from collcavo c join idcavo d on d.pkid=c.id_cavo where c.source<>3 "
                     "order by d.nfibre desc,c.code")
        , priority(h, "select priorita from collcavo where pkid=?")
        , neighbour(h, "select pkid from collcavo where priorita=? and source<>3 and pkid<>?")
    {
    }

    bool writeAll(const std::map<int, int>& priorities)
    {
        bool ok = benchsql::run(h, "savepoint p");
        for (const auto& [pkid, value] : priorities)
            ok = ok && write.reset().bind(1, value).bind(2, pkid).exec();
        return benchsql::run(h, ok ? "release p" : "rollback to p") && ok;
    }

    // The list with its owner texts; while priorities collide, the positions it shows are
    // collected (written only by a move).
    std::vector<int> renumber(std::map<int, int>* shown = nullptr)
    {
        const bool collide = collision.reset().next();
        std::vector<int> order;
        list.reset();
        int number = 0;
        while (list.next()) {
            owner.reset().bind(1, list.integer(6)).next();
            ++number;
            order.push_back(int(list.integer(0)));
            if (shown && collide && list.integer(11) != number)
                (*shown)[int(list.integer(0))] = number;
        }
        return order;
    }

    bool sort()
    {
        std::map<int, int> changed;
        byFibre.reset();
        int number = 0;
        while (byFibre.next()) {
            ++number;
            if (byFibre.integer(1) != number)
                changed[int(byFibre.integer(0))] = number;
        }
        return writeAll(changed);
    }

    bool move(int pkid, int direction)
    {
        bool ok = benchsql::run(h, "savepoint m");
        std::map<int, int> shown;
        if (ok && collision.reset().next())
            renumber(&shown);
        ok = ok && (shown.empty() || writeAll(shown)) && priority.reset().bind(1, pkid).next();
        const int p = ok ? int(priority.integer(0)) : 0;
        std::map<int, int> priorities{{pkid, p + direction}};
        if (ok && neighbour.reset().bind(1, p + direction).bind(2, pkid).next())
            priorities[int(neighbour.integer(0))] = p;
        ok = ok && writeAll(priorities);
        return benchsql::run(h, ok ? "release m" : "rollback to m") && ok;
    }

    sqlite3* h;
    Stmt collision, list, owner, write, byFibre, priority, neighbour;
};

double ms(const std::function<bool()>& work, bool& ok)
{
    QElapsedTimer t;
    t.start();
    ok = work();
    return t.nsecsElapsed() / 1e6;
}

std::string priorities(sqlite3* h)
{
    return benchsql::dump(h, "select code||'|'||priorita from collcavo order by code");
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_cablepriority"))
        return 2;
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
    int failures = 0;
    {
        Reference ref(refHandle);
        const auto report = [&](const char* name, double ours, double reference, bool ok) {
            const bool equal = priorities(oursHandle) == priorities(refHandle);
            failures += ok && equal ? 0 : 1;
            std::printf("%s: ours %.2f ms, reference %.2f ms, ratio %.2f (target <= 2)%s, end states %s\n", name, ours,
                        reference, ours / reference, ok ? "" : " FAILED", equal ? "equal" : "DIFFER");
        };
        bool okA = false, okB = false;
        double a = ms([&] { return model.getFormCollCavo().size() == kCables; }, okA);
        double b = ms([&] { return ref.renumber().size() == std::size_t(kCables); }, okB);
        report("getFormCollCavo colliding 200", a, b, okA && okB);

        a = ms([&] { return model.sortCaviByFibre(); }, okA);
        b = ms([&] { return ref.sort(); }, okB);
        report("sortCaviByFibre reversing 200", a, b, okA && okB);

        // Down every row, in list order: each move swaps with the next cable.
        std::vector<int> order;
        for (const QVariant& v : model.getFormCollCavo())
            order.push_back(v.toMap().value("pkid").toInt());
        ref.renumber();
        a = ms([&] {
            bool ok = true;
            for (std::size_t i = 0; i + 1 < order.size(); ++i)
                ok = model.moveCavoPriority(order[i], 1) && ok;
            return ok;
        }, okA);
        b = ms([&] {
            bool ok = true;
            for (std::size_t i = 0; i + 1 < order.size(); ++i)
                ok = ref.move(order[i], 1) && ok;
            return ok;
        }, okB);
        report("moveCavoPriority down x199", a, b, okA && okB);
    }
    sqlite3_close(refHandle);
    return failures ? 1 : 0;
}
