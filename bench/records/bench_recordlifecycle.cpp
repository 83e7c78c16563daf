// Record lifecycle on a generated 10,000-node project: a node deletion with thousands of
// dependants, 1,000 route deletions in one write scope, and a route paste. Each figure
// stands beside a reference doing the same marks, purges and inserts as prepared SQLite C
// API statements in one transaction; both end states are compared (times and derived cache
// columns aside) and the rows marked, purged and inserted per table are printed per side.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "edimodel.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"

namespace {

// snapshot, content and printCounts all walk this list, so a table missing from it is neither
// compared nor counted, as with collcavo and sheath, which the paste seed also fills. Each table
// named here needs the columns code and source.
const QStringList kTables{"nodi_pt", "nodi_inf", "nodi_inf_ab", "nodi_rete", "terminazione", "nodi_rete_ab",
                          "nodi_sheath", "nodi_items", "ntt_gr_nodi", "zaruruza_nodi", "anagrafica_nodi", "node_photos",
                          "tratte_ln", "tratte_inf", "tubi_in_tratte", "tratte_tubi", "tratte_cavo", "tratte_tubi_ab",
                          "tratte_sheath", "ntt_gr_tratte", "zaruruza_tratte", "segment_photos"};

// Qt's SQLite driver returns its handle as a QVariant that holds a sqlite3*, and data() points at
// that pointer, hence the extra dereference. The connection still belongs to db: it must not be
// closed through this handle, which is good only while db stays open.
sqlite3* handleOf(QSqlDatabase& db)
{
    return *static_cast<sqlite3* const*>(db.driver()->handle().data());
}

// sqlite3_exec runs a whole script of statements separated by semicolons and stops at the first
// one that fails. Statements before it keep their effect, and a transaction begun in the script
// stays open, since no rollback is sent here.
bool run(sqlite3* h, const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Only the first 80 characters go into the message, because the seeding scripts hold
        // thousands of rows. The error text is allocated by SQLite and has to go back through
        // sqlite3_free.
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(80)), error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

// code -> source of every row of every table.
using Snapshot = QMap<QString, QMap<QString, int>>;

// Rows are keyed by code, so two rows of one table sharing a code would count as one. A table
// without rows gets no entry at all, which printCounts reads as an empty map.
Snapshot snapshot(sqlite3* h)
{
    Snapshot s;
    for (const QString& t : kTables) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, QStringLiteral("select code,source from %1").arg(t).toUtf8().constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            s[t].insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                        sqlite3_column_int(st, 1));
        sqlite3_finalize(st);
    }
    return s;
}

// Every column but the times and the derived caches, rows ordered by code.
QByteArray content(sqlite3* h)
{
    QByteArray all;
    for (const QString& t : kTables) {
        // The column list is read from the schema, so a new column joins the comparison by itself.
        // pkid is left out along with the times and caches, since the two sides may insert rows in
        // a different order. quote() matters twice: a bare NULL would turn the whole concatenated
        // row into NULL, and it keeps the number 1 apart from the text '1'.
        QStringList columns;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, QStringLiteral("pragma table_info(%1)").arg(t).toUtf8().constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QString c = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            if (c != QLatin1String("pkid") && c != QLatin1String("dt_local") && c != QLatin1String("dt_master")
                && !c.startsWith(QLatin1String("cache_")))
                columns << QStringLiteral("quote(%1)").arg(c);
        }
        sqlite3_finalize(st);
        // With pkid left out, sorting by code is what puts equal rows at the same place on both
        // sides. The joined expression reads quote(a)||'|'||quote(b), giving one text per row.
        sqlite3_prepare_v2(h, QStringLiteral("select %1 from %2 order by code").arg(columns.join("||'|'||"), t).toUtf8().constData(),
                           -1, &st, nullptr);
        // The table name on a line of its own keeps the rows of neighbouring tables apart and adds
        // to the line index printed for a first difference.
        all += t.toUtf8() + '\n';
        while (sqlite3_step(st) == SQLITE_ROW)
            all += QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + '\n';
        sqlite3_finalize(st);
    }
    return all;
}

// Works from the source values before and after, not from the statements run. A row deleted and
// inserted again under its code, live both times, counts as nothing: in the paste, BD.i goes from
// source 0 to 2 and appears in no figure.
void printCounts(const char* side, const Snapshot& before, const Snapshot& after)
{
    std::printf("  %-9s", side);
    for (const QString& t : kTables) {
        int marked = 0, purged = 0, inserted = 0;
        const auto& b = before.value(t);
        const auto& a = after.value(t);
        // A row that was marked and then purged has no code left afterwards, so it counts as
        // purged and not also as marked. One already at source 3 before the run is not counted as
        // marked either.
        for (auto it = b.begin(); it != b.end(); ++it) {
            if (!a.contains(it.key()))
                ++purged;
            else if (it.value() != 3 && a.value(it.key()) == 3)
                ++marked;
        }
        // A code that stood at source 3 before and is live now counts as inserted, like a code
        // that did not exist.
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!b.contains(it.key()) || (b.value(it.key()) == 3 && it.value() != 3))
                ++inserted;
        }
        if (marked + purged + inserted > 0)
            std::printf(" %s m%d/p%d/i%d", qPrintable(t), marked, purged, inserted);
    }
    std::printf("\n");
}

// Owns the model together with its connection. Both db() and h() go through model, so it has to be
// set before either is called.
struct Copy
{
    QString path;
    std::unique_ptr<EdiModel> model;
    QSqlDatabase& db() { return *model->getDb(); }
    sqlite3* h() { return handleOf(db()); }
};

// The scenarios reuse the same path, and QFile::copy refuses to overwrite, so the file of the
// previous scenario has to go first. Gives null when the copy or the opening fails.
std::unique_ptr<Copy> openCopy(const QString& base, const QString& path)
{
    QFile::remove(path);
    if (!QFile::copy(base, path))
        return nullptr;
    auto c = std::make_unique<Copy>();
    c->path = path;
    c->model = std::make_unique<EdiModel>(QStringLiteral("KVCOLL"));
    // The database name takes effect only when the connection is opened, so it is set before
    // open().
    c->db().setDatabaseName(path);
    if (!c->db().open())
        return nullptr;
    return c;
}

// The time is the return value, so success comes back through ok. Work that fails is timed all the
// same; 2,500,000 ns come back as 2.5.
double ms(const std::function<bool()>& work, bool& ok)
{
    QElapsedTimer t;
    t.start();
    ok = work();
    return t.nsecsElapsed() / 1e6;
}

// Runs one scenario on two copies of the base, the model on one, the bare connection on
// the other, and reports.
void scenario(const char* name, const QString& base, const QString& folder, const std::function<bool(Copy&)>& ours,
              const std::function<bool(sqlite3*)>& reference)
{
    // Copying and opening happen before the timers start on both sides, so neither figure includes
    // them.
    auto a = openCopy(base, folder + "/ours.db");
    const QString refPath = folder + "/ref.db";
    QFile::remove(refPath);
    sqlite3* b = nullptr;
    if (!kvbench::check(a && QFile::copy(base, refPath) && sqlite3_open(refPath.toUtf8().constData(), &b) == SQLITE_OK,
                        "%s: no copies of the project", name))
        return;
    // Closes the reference connection on leaving the scenario, after the last reads of its content
    // and snapshot.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(b, sqlite3_close);
    // One snapshot serves as the starting point of both sides, because both files are copies of
    // the same base. It has to be taken before the model's work changes its copy.
    const Snapshot before = snapshot(a->h());
    bool okA = false, okB = false;
    const double tA = ms([&] { return ours(*a); }, okA);
    const double tB = ms([&] { return reference(b); }, okB);
    const QByteArray ourContent = content(a->h());
    const QByteArray refContent = content(b);
    const bool equal = ourContent == refContent;
    if (!equal) { // the first difference, or the first line only one side has
        // The index counts from 0 and includes the table name lines that content writes, so it is
        // a position in the whole dump and not a row number within a table.
        const QList<QByteArray> x = ourContent.split('\n'), y = refContent.split('\n');
        int i = 0;
        while (i < x.size() && i < y.size() && x[i] == y[i])
            ++i;
        std::printf("  first difference at line %d: ours %s | reference %s\n", i,
                    i < x.size() ? x[i].constData() : "(end)", i < y.size() ? y[i].constData() : "(end)");
    }
    std::printf("%s: ours %.1f ms, reference %.1f ms, ratio %.2f (target <= 2)%s%s\n", name, tA, tB, tA / tB,
                okA && okB ? "" : " FAILED", equal ? ", end states equal" : ", END STATES DIFFER");
    printCounts("ours", before, snapshot(a->h()));
    printCounts("reference", before, snapshot(b));
    // The checks follow the printing, so a failed run still leaves its times, first difference and
    // row counts to look at.
    kvbench::check(okA, "%s: ours failed", name);
    kvbench::check(okB, "%s: the reference failed", name);
    kvbench::check(equal, "%s: end states differ", name);
}

// The live rows a node or route deletion marks, as one statement each.
QString mark(const QString& table, const QString& where)
{
    // The source!=3 test leaves rows that are already marked untouched. The condition is appended
    // after "and" without parentheses, so a caller's top-level "or" would escape that test: "a or
    // b" would read as (source!=3 and a) or b. The two-argument arg() fills both places in one
    // pass, so a percent sign inside the condition is not taken for a placeholder. The caller adds
    // the semicolon.
    return QStringLiteral("update %1 set source=3, dt_local=datetime('now'), id_master=NULL where source!=3 and %2")
        .arg(table, where);
}

// Has to run after the marks, because it looks for source 3. It covers whole tables: a row that
// already stood at source 3 with created 1 before the deletion goes too, while a marked row with
// created 0 stays.
QString purges(const QStringList& tables)
{
    QString sql;
    for (const QString& t : tables)
        sql += QStringLiteral("delete from %1 where source=3 and created=1;").arg(t);
    return sql;
}

// The big node: every family of dependants, half from the server and half made here.
bool seedBigNode(sqlite3* h, const QString& node)
{
    QString sql = "begin;";
    // Gives source, created and id_master. Even numbers get 0,0,7 and stay as marked rows after
    // the deletion; odd ones get 1,1,NULL and are purged. Of the 1,000 nodi_rete rows added below,
    // 500 end each way.
    const auto header = [](int i) { return i % 2 ? QStringLiteral("1,1,NULL") : QStringLiteral("0,0,7"); };
    // Joins n tuples into one VALUES list, so each table is filled by a single insert.
    const auto rows = [&](int n, const std::function<QString(int)>& one) {
        QStringList values;
        for (int i = 0; i < n; ++i)
            values << one(i);
        return values.join(',');
    };
    sql += "insert into nodi_rete(code,code_node,source,created,id_master) values"
        + rows(1000, [&](int i) { return QString("('BR%1','%2',%3)").arg(i).arg(node, header(i)); }) + ";";
    // i / 5 hangs five rows on each nodi_rete row: BT0 to BT4 name BR0, and BT4995 to BT4999 name
    // BR999. They carry no node code, so a deletion reaches them only through code_rete.
    sql += "insert into terminazione(code,code_rete,source,created,id_master) values"
        + rows(5000, [&](int i) { return QString("('BT%1','BR%2',%3)").arg(i).arg(i / 5).arg(header(i)); }) + ";";
    sql += "insert into nodi_rete_ab(code,code_node,source,created,id_master) values"
        + rows(1000, [&](int i) { return QString("('BB%1','%2',%3)").arg(i).arg(node, header(i)); }) + ";";
    // i / 2 puts two rows on each nodi_rete_ab row: BS0 and BS1 name BB0, BS1998 and BS1999 name
    // BB999.
    sql += "insert into nodi_sheath(code,code_node,code_rete,code_sheath,source,created,id_master) values"
        + rows(2000, [&](int i) { return QString("('BS%1','%2','BB%3','C%4',%5)").arg(i).arg(node).arg(i / 2).arg(i).arg(header(i)); })
        + ";";
    sql += "insert into nodi_items(code,code_node,source,created,id_master) values"
        + rows(500, [&](int i) { return QString("('BI%1','%2',%3)").arg(i).arg(node, header(i)); }) + ";";
    sql += "insert into ntt_gr_nodi(code,code_ntt,code_gr_master,source,created,id_master) values"
        + rows(100, [&](int i) { return QString("('BG%1','%2','G%1',%3)").arg(i).arg(node, header(i)); }) + ";";
    sql += "insert into anagrafica_nodi(code,code_ntt,code_anagrafica,source,created,id_master) values"
        + rows(100, [&](int i) { return QString("('BA%1','%2','A%1',%3)").arg(i).arg(node, header(i)); }) + ";";
    sql += "insert into node_photos(code,code_node,dt_exec,geom,source,created,id_master) values"
        + rows(100, [&](int i) { return QString("('BP%1','%2','2020-01-01 00:00:00','{}',%3)").arg(i).arg(node, header(i)); })
        + ";";
    return run(h, sql + "commit;");
}

// Paste source BS and target BD: 50 ducts with 200 cable layings on the source; the
// target has its own infrastructure, a sub-route with ducts, sheath links and memberships.
bool seedPasteRoutes(sqlite3* h)
{
    // BD's stored length of 12345 is its own row's 12340 plus the sub-route's 5. The paste removes
    // the sub-route and keeps BD.i's length, so the route has to end at 12340. C2 is at source 3,
    // so of BS's two sheath links only the one to C1 may be copied.
    QString sql = "begin;insert into tratte_ln(code,lunghezza_cm,source) values('BS',500,0),('BD',12345,0);"
                  "insert into tratte_inf(code,code_tratta,num_tratti,lun_tratto_cm,sondata,source) values"
                  "('BS.i','BS',0,500,1,0),('BD.i','BD',1,12340,0,0),('BD.s','BD_SUB_1',0,5,0,0);"
                  "insert into tratte_sheath(code,code_tratta,code_sheath,source) values('BS.l1','BS','C1',0),"
                  "('BS.l2','BS','C2',0),('BD.l1','BD','C3',0);"
                  "insert into ntt_gr_tratte(code,code_ntt,code_gr_master,source) values('BS.g','BS','Z1',0),"
                  "('BD.g','BD','Z2',1);"
                  "insert into zaruruza_tratte(code,fl_zaruruza,source) values('BS',1,0),('BD',0,0);"
                  // The parents the links name, all live but one sheath: its link is not copied.
                  "insert into collcavo(code,source) values('E0',0),('E1',0),('E2',0),('E3',0),('E9',0);"
                  "insert into sheath(code,source) values('C1',0),('C2',3),('C3',0);"
                  "insert into ntt_gr_master(code,source) values('Z1',0),('Z2',0);";
    // Each duct carries four cables that name E0 to E3 in turn, so a copy that mixed up the cables
    // of a duct shows in the comparison.
    for (int i = 0; i < 50; ++i) {
        sql += QString("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source) values('BS.p%1','BS.i','BS.t%1',0);"
                       "insert into tratte_tubi(code,id_tubo,source) values('BS.t%1',%1,0);")
                   .arg(i);
        for (int k = 0; k < 4; ++k)
            sql += QString("insert into tratte_cavo(code,code_tubo,code_collcavo,source) values('BS.c%1_%2','BS.t%1','E%2',0);")
                       .arg(i)
                       .arg(k);
    }
    // These links hang from BD.s, whose code_tratta is BD_SUB_1, so they are found only if the
    // paste also clears sub-routes. Links and ducts have created 1 and are purged; the cables give
    // no created and take the column's default.
    for (int i = 0; i < 10; ++i)
        sql += QString("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source,created) values('BD.p%1','BD.s','BD.t%1',1,1);"
                       "insert into tratte_tubi(code,source,created) values('BD.t%1',1,1);"
                       "insert into tratte_cavo(code,code_tubo,code_collcavo,source) values('BD.c%1','BD.t%1','E9',0);")
                   .arg(i);
    return run(h, sql + "commit;");
}

// The reference's codes: one scan of a table's codes, then the free numbers in order.
class CodeCursor
{
public:
    // ':' is the character right after '9', so the range from base0 up to base: holds the codes
    // where a digit follows the base. What follows the base is read as a number; a tail that is
    // not a plain number gives 0, which does no harm because numbering starts at 1.
    CodeCursor(sqlite3* h, const QString& table, const QString& base) : m_base(base)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, QStringLiteral("select code from %1 where code>=? and code<?").arg(table).toUtf8().constData(),
                           -1, &st, nullptr);
        const QByteArray from = (base + '0').toUtf8(), to = (base + ':').toUtf8();
        sqlite3_bind_text(st, 1, from.constData(), from.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, to.constData(), to.size(), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            m_used.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).mid(base.size()).toLongLong());
        sqlite3_finalize(st);
    }
    // With 1, 2 and 4 in use it gives 3, 5, 6 and so on. Given numbers are not added to m_used; it
    // is the increment that keeps them from coming again. Codes inserted by other means after the
    // constructor's scan are not seen, so one cursor should serve all inserts into a table.
    QByteArray next()
    {
        while (m_used.count(m_n))
            ++m_n;
        return (m_base + QString::number(m_n++)).toUtf8();
    }

private:
    QString m_base;
    std::set<qint64> m_used;
    qint64 m_n = 1;
};

// Owns one prepared statement, which has to be finalized before its connection is closed.
struct LifecycleStmt
{
    sqlite3_stmt* st = nullptr;
    LifecycleStmt(sqlite3* h, const char* sql) { sqlite3_prepare_v2(h, sql, -1, &st, nullptr); }
    ~LifecycleStmt() { sqlite3_finalize(st); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of
    // CodeCursor::next() can be passed. Indexes start at 1, and the size is in bytes.
    void text(int i, const QByteArray& v) { sqlite3_bind_text(st, i, v.constData(), v.size(), SQLITE_TRANSIENT); }
    // For statements whose rows are not needed: the reset makes the statement ready for its next
    // run but discards the current row. Selects that are read call sqlite3_step on st directly.
    // Bound values survive the reset.
    bool step()
    {
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
};

// The `created` of a copy that replaces the row the select finds: 0 when the server knows
// that row, so that deleting the copy later still reaches the server; 1 otherwise.
int keptCreated(sqlite3* h, const char* select)
{
    LifecycleStmt s(h, select);
    // The type is tested first because sqlite3_column_int reads NULL as 0, which would pass for a
    // row the server knows. No row, NULL and a nonzero value all give 1.
    const bool known = sqlite3_step(s.st) == SQLITE_ROW && sqlite3_column_type(s.st, 0) != SQLITE_NULL
        && sqlite3_column_int(s.st, 0) == 0;
    return known ? 0 : 1;
}

// Clears the target, then copies the source, in one transaction. The temp tables inf and ducts are
// filled before the first mark, since they select on source!=3 and would miss rows already marked.
// The ducts and their cables are marked without that test, so rows already at source 3 lose their
// id_master as well. Sub-routes are matched by comparing seven characters with BD_SUB_, as LIKE
// would take the underscores for wildcards.
bool referencePaste(sqlite3* h, const QString& seed)
{
    bool ok = run(h, "begin;");
    // Both values have to be read before the marks: the second select skips source 3 and would
    // find nothing afterwards, giving 1 in each case. They go into the new rows that take over the
    // codes BD.i and BD.
    const int infCreated = keptCreated(h, "select created from tratte_inf where code='BD.i'");
    const int inspectionCreated = keptCreated(h, "select created from zaruruza_tratte where code='BD' and source!=3");
    // The target's children: its infrastructure with the ducts no other record holds.
    ok = ok
        && run(h, "create temp table inf as select code from tratte_inf where source!=3 and (code_tratta='BD' or "
                  "substr(code_tratta,1,7)='BD_SUB_');"
                  "create temp table ducts as select distinct code_tubo as code from tubi_in_tratte p where source!=3 and "
                  "code_tratta_inf in (select code from inf) and not exists (select 1 from tubi_in_tratte o where "
                  "o.code_tubo=p.code_tubo and o.source!=3 and o.code_tratta_inf not in (select code from inf));"
                  "update tratte_cavo set source=3, dt_local=datetime('now'), id_master=NULL where code_tubo in (select code from ducts);"
                  "update tratte_tubi set source=3, dt_local=datetime('now'), id_master=NULL where code in (select code from ducts);"
                  + mark("tubi_in_tratte", "code_tratta_inf in (select code from inf)") + ";"
                  + mark("tratte_inf", "code in (select code from inf)") + ";" + mark("tratte_tubi_ab", "code_tratta='BD'")
                  + ";" + mark("tratte_sheath", "code_tratta='BD'") + ";" + mark("ntt_gr_tratte", "code_ntt='BD'") + ";"
                  + mark("zaruruza_tratte", "code='BD'") + ";"
                  + purges({"tratte_cavo", "tratte_tubi", "tubi_in_tratte", "tratte_inf", "tratte_tubi_ab", "tratte_sheath",
                            "ntt_gr_tratte", "ntt_gr_nodi", "zaruruza_nodi", "zaruruza_tratte"})
                  + "drop table inf; drop table ducts;");
    // The copies: the main row keeps the target's code and length.
    ok = ok
        && run(h, QStringLiteral("delete from tratte_inf where code='BD.i';"
                  "insert into tratte_inf(code,notes,fk_proprietario,fk_diritto,fk_categoria_inf,fk_tipologia,fk_segnalazione,"
                  "fk_lato,fk_sedeposa,fk_superficieposa,profondita_cm,dist_centro_cm,fk_stato,fk_materiale,data_messa_esercizio,"
                  "fk_fondo,ripristino_cm,fk_tipo_progettazione,sondata,utilizzabile,rl_num_cavi,rl_num_tubi,is_delivery,"
                  "lun_tratto_cm,code_tratta,source,num_tratti,id_master,created,dt_master,dt_local) select 'BD.i',notes,"
                  "fk_proprietario,fk_diritto,fk_categoria_inf,fk_tipologia,fk_segnalazione,fk_lato,fk_sedeposa,"
                  "fk_superficieposa,profondita_cm,dist_centro_cm,fk_stato,fk_materiale,data_messa_esercizio,fk_fondo,"
                  "ripristino_cm,fk_tipo_progettazione,sondata,utilizzabile,rl_num_cavi,rl_num_tubi,is_delivery,12340,'BD',2,"
                  "0,null,%1,datetime('now'),datetime('now') from tratte_inf where code_tratta='BS' and source!=3;")
                      .arg(infCreated));
    // The scans run after the purge, so a code it freed can be given again. The codes are part of
    // the compared content, so they have to come out as the model's do; with none in use, the
    // first duct is seed_C1 and its link seed_D1.
    CodeCursor linkCodes(h, "tubi_in_tratte", seed + "_D"), ductCodes(h, "tratte_tubi", seed + "_C"),
        cableCodes(h, "tratte_cavo", seed + "_F"), sheathCodes(h, "tratte_sheath", seed + "_S"),
        groupCodes(h, "ntt_gr_tratte", seed + "_G");
    // Only links to live parents are copied: ducts, cables, sheaths and groups.
    LifecycleStmt links(h, "select code_tubo, notes from tubi_in_tratte l where code_tratta_inf='BS.i' and source!=3 and exists "
                  "(select 1 from tratte_tubi d where d.code=l.code_tubo and d.source!=3) order by pkid");
    LifecycleStmt link(h, "insert into tubi_in_tratte(code,notes,code_tubo,code_tratta_inf,code_sotto_tubo,dt_master,dt_local,"
                 "id_master,source,created) values(?,?,?,'BD.i',null,datetime('now'),datetime('now'),null,1,1)");
    // Copies the duct inside SQL, ?1 being the new code and ?2 the old one. If no live duct has
    // the old code nothing is inserted, yet the step still counts as a success.
    LifecycleStmt duct(h, "insert into tratte_tubi(code,notes,fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,fk_materiale,"
                 "dt_master,dt_local,id_master,source,created) select ?1,notes,fk_fondo,fk_proprietario,fk_diritto,id_tubo,"
                 "fk_stato,fk_materiale,datetime('now'),datetime('now'),null,1,1 from tratte_tubi where code=?2 and source!=3");
    // The order by pkid decides which cable gets which new code, so it has to match the order in
    // which the model copies.
    LifecycleStmt cables(h, "select code_collcavo, notes, fk_stato from tratte_cavo t where code_tubo=? and source!=3 and exists "
                   "(select 1 from collcavo p where p.code=t.code_collcavo and p.source!=3) order by pkid");
    LifecycleStmt cable(h, "insert into tratte_cavo(code,notes,code_tubo,code_collcavo,fk_stato,dt_master,dt_local,id_master,source,"
                  "created) values(?,?,?,?,?,datetime('now'),datetime('now'),null,1,1)");
    // The links are gathered in full and the select is reset before the loop, so no read is open
    // on tubi_in_tratte while rows are inserted into it.
    std::vector<std::pair<QByteArray, QByteArray>> sourceLinks;
    while (sqlite3_step(links.st) == SQLITE_ROW)
        sourceLinks.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(links.st, 0)), QByteArray());
    sqlite3_reset(links.st);
    for (const auto& [oldDuct, unused] : sourceLinks) {
        const QByteArray newDuct = ductCodes.next(), newLink = linkCodes.next();
        link.text(1, newLink);
        sqlite3_bind_null(link.st, 2);
        link.text(3, newDuct);
        duct.text(1, newDuct);
        duct.text(2, oldDuct);
        // After a failure the && chain runs no further insert, although the loop goes on to its
        // end.
        ok = ok && link.step() && duct.step();
        cables.text(1, oldDuct);
        // Gathered first for the same reason as the links: the inserts below go into the table
        // this select reads.
        std::vector<std::pair<QByteArray, int>> laid;
        while (sqlite3_step(cables.st) == SQLITE_ROW)
            laid.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(cables.st, 0)), sqlite3_column_int(cables.st, 2));
        // SQLite refuses to bind a statement that has been stepped and not reset, so without this
        // the next duct's code would not be bound.
        sqlite3_reset(cables.st);
        for (const auto& [collcavo, stato] : laid) {
            // The numbering runs on across ducts: with no such codes in use, the first duct's
            // cables get 1 to 4, the second's 5 to 8 and the fiftieth's 197 to 200.
            cable.text(1, cableCodes.next());
            sqlite3_bind_null(cable.st, 2);
            cable.text(3, newDuct);
            cable.text(4, collcavo);
            // The value passes through an int, so a NULL fk_stato in the source row is written as
            // 0; a model copy that kept the NULL would show as a difference.
            sqlite3_bind_int(cable.st, 5, stato);
            ok = ok && cable.step();
        }
    }
    // Of BS's two links this finds only the one to C1, because C2 is at source 3, so a single
    // sheath row is inserted below.
    LifecycleStmt sheaths(h, "select code_sheath from tratte_sheath t where code_tratta='BS' and source!=3 and exists "
                    "(select 1 from sheath p where p.code=t.code_sheath and p.source!=3) order by pkid");
    std::vector<QByteArray> sheathList;
    while (sqlite3_step(sheaths.st) == SQLITE_ROW)
        sheathList.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sheaths.st, 0)));
    LifecycleStmt sheath(h, "insert into tratte_sheath(code,notes,code_sheath,fk_sheath_posato,code_tratta,id_master,source,created,"
                   "dt_master,dt_local) values(?,null,?,0,'BD',null,1,1,datetime('now'),datetime('now'))");
    for (const QByteArray& s : sheathList) {
        sheath.text(1, sheathCodes.next());
        sheath.text(2, s);
        ok = ok && sheath.step();
    }
    // Z1 is written out because the seed gives BS this one membership. The exists test keeps the
    // rule of live parents; if it fails, no row is inserted and the step still succeeds.
    LifecycleStmt group(h, "insert into ntt_gr_tratte(code,code_gr_master,code_ntt,source,created,dt_master,dt_local,id_master) "
                  "select ?,'Z1','BD',1,1,datetime('now'),datetime('now'),null where exists "
                  "(select 1 from ntt_gr_master where code='Z1' and source!=3)");
    group.text(1, groupCodes.next());
    ok = ok && group.step();
    // The old zaruruza_tratte row may still be there, marked but not purged, so it is deleted
    // before the copy takes its code. In the length update a source of 0 or 2 becomes 2 and any
    // other becomes 1: BD starts at source 0 with 12345 and ends at source 2 with 12340.
    ok = ok
        && run(h, QStringLiteral("delete from zaruruza_tratte where code='BD';"
                  "insert into zaruruza_tratte(code,fl_zaruruza,fl_da_coll,fl_anomalia,notes,source,dt_master,dt_local,"
                  "id_master,created) select 'BD',fl_zaruruza,fl_da_coll,fl_anomalia,notes,2,datetime('now'),"
                  "datetime('now'),null,%1 from zaruruza_tratte where code='BS' and source!=3;"
                  // The route's length follows its one remaining infrastructure row.
                  "update tratte_ln set lunghezza_cm=12340, id_master=null, dt_local=datetime('now'), "
                  "source=case when source in (0,2) then 2 else 1 end where code='BD' and ifnull(lunghezza_cm,0)!=12340 "
                  "and source!=3;")
                      .arg(inspectionCreated));
    // After a failure nothing is committed, and closing the connection rolls the work back.
    return ok && run(h, "commit;");
}

} // namespace

KV_BENCH_MAIN(bench_recordlifecycle)
{
    if (!kvbench::start("bench_recordlifecycle", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(10000, 300);
    const int deletedRoutes = kvbench::scaled(1000, 30);
    QTemporaryDir dir;
    // Built once, then copied for each side of each scenario, so no scenario sees another's
    // changes. The temporary folder is removed with its contents when dir goes out of scope.
    const QString base = dir.filePath("base.db");
    QString bigNode;
    QStringList routes;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        sampleproject::Options options = benchproject::options(nodes, 0);
        options.unsentShare = 0.5;
        if (!benchproject::build(model, base, options))
            return 1;
        QSqlQuery q(*model.getDb());
        q.exec("select code from nodi_pt order by pkid limit 1");
        q.next();
        bigNode = q.value(0).toString();
        // The routes are picked before the paste routes are seeded, so BS and BD are not among
        // them. A project with fewer routes gives a shorter list, which is why the printed figures
        // use its size.
        q.exec(QStringLiteral("select pkid from tratte_ln order by pkid limit %1").arg(deletedRoutes));
        while (q.next())
            routes << q.value(0).toString();
        if (!seedBigNode(handleOf(*model.getDb()), bigNode) || !seedPasteRoutes(handleOf(*model.getDb())))
            return 1;
        // The scenarios copy the base as a plain file, so its connection has to be closed before
        // the first of them starts.
        model.getDb()->close();
    }
    std::printf("generated project: %d nodes, %d routes deleted, node %s\n", nodes, int(routes.size()),
                qPrintable(bigNode));

    // ntt_gr_tratte and zaruruza_tratte get no mark in a node deletion, but the purge covers them
    // too and removes rows left there earlier at source 3 with created 1.
    const QStringList nodeTables{"nodi_inf", "nodi_inf_ab", "terminazione", "nodi_rete", "nodi_rete_ab", "nodi_sheath",
                                 "nodi_items", "ntt_gr_nodi", "ntt_gr_tratte", "zaruruza_nodi", "zaruruza_tratte",
                                 "anagrafica_nodi", "node_photos", "nodi_pt"};
    scenario(
        "deleteNode", base, dir.path(),
        [&](Copy& c) { return c.model->deleteNode(c.model->getNttId(0, bigNode), true); },
        [&](sqlite3* h) {
            // The code is put between quotes as it is, so it must hold no quote itself.
            // terminazione has to be marked before nodi_rete, because its subquery looks for
            // nodi_rete rows that are still live. No mark touches tratte_ln, so a model that
            // changed routes here would end in a different state.
            const QString n = "'" + bigNode + "'";
            return run(h, "begin;" + mark("terminazione", "code_rete in (select code from nodi_rete where code_node=" + n + " and source!=3)")
                                  + ";" + mark("nodi_rete", "code_node=" + n) + ";" + mark("nodi_rete_ab", "code_node=" + n)
                                  + ";" + mark("nodi_sheath", "code_node=" + n) + ";" + mark("nodi_inf", "code_node=" + n)
                                  + ";" + mark("nodi_inf_ab", "code_node=" + n) + ";" + mark("nodi_items", "code_node=" + n)
                                  + ";" + mark("ntt_gr_nodi", "code_ntt=" + n) + ";" + mark("zaruruza_nodi", "code=" + n)
                                  + ";" + mark("anagrafica_nodi", "code_ntt=" + n) + ";" + mark("node_photos", "code_node=" + n)
                                  + ";" + mark("nodi_pt", "code=" + n) + ";" + purges(nodeTables) + "commit;");
        });

    const QStringList routeTables{"tratte_cavo", "tratte_tubi", "tubi_in_tratte", "tratte_inf", "tratte_tubi_ab",
                                  "tratte_sheath", "ntt_gr_tratte", "ntt_gr_nodi", "zaruruza_nodi", "zaruruza_tratte",
                                  "segment_photos", "tratte_ln"};
    // The text behind qPrintable lives until the end of the full expression, which covers the
    // whole call to scenario.
    scenario(
        qPrintable(QStringLiteral("deleteSegment x%1").arg(routes.size())), base, dir.path(),
        [&](Copy& c) {
            // One savepoint spans all the deletions, so they form one write scope as the
            // reference's do in its transaction. release() is reached only if begin() and every
            // deletion succeeded.
            Savepoint scope(c.db(), "bench", &c.model->scopeJournal());
            bool ok = scope.begin();
            // deleteSegment reports by text, and anything other than OK counts as a failure that
            // stops the remaining deletions.
            for (const QString& pkid : routes)
                ok = ok && c.model->deleteSegment(pkid.toInt()) == QLatin1String("OK");
            return ok && scope.release();
        },
        [&](sqlite3* h) {
            const QString r = "(select code from r)";
            // Works on all routes as one set: r, inf and ducts are filled before any mark. A duct
            // shared by two deleted routes is marked, since both holders are in inf, while one
            // that a remaining route still holds stays live. length(r.code)+5 covers the five
            // characters of _SUB_. The index serves the repeated lookups in inf.
            return run(h,
                       "begin; create temp table r as select code from tratte_ln where pkid in (" + routes.join(',') + ");"
                       "create temp table inf as select i.code from tratte_inf i join r on (i.code_tratta=r.code or "
                       "substr(i.code_tratta,1,length(r.code)+5)=r.code||'_SUB_' or i.code_tratta=r.code||'_ADDU') "
                       "where i.source!=3; create index inf_code on inf(code);"
                       "create temp table ducts as select distinct code_tubo as code from tubi_in_tratte p where source!=3 "
                       "and code_tratta_inf in (select code from inf) and not exists (select 1 from tubi_in_tratte o where "
                       "o.code_tubo=p.code_tubo and o.source!=3 and o.code_tratta_inf not in (select code from inf));"
                       "update tratte_cavo set source=3, dt_local=datetime('now'), id_master=NULL where code_tubo in (select code from ducts);"
                       "update tratte_tubi set source=3, dt_local=datetime('now'), id_master=NULL where code in (select code from ducts);"
                       + mark("tubi_in_tratte", "code_tratta_inf in (select code from inf)") + ";"
                       + mark("tratte_inf", "code in (select code from inf)") + ";"
                       + mark("tratte_tubi_ab", "code_tratta in " + r) + ";" + mark("tratte_sheath", "code_tratta in " + r)
                       + ";" + mark("ntt_gr_tratte", "code_ntt in " + r) + ";" + mark("zaruruza_tratte", "code in " + r)
                       + ";" + mark("segment_photos", "code_segment in " + r) + ";" + mark("tratte_ln", "code in " + r)
                       + ";" + purges(routeTables) + "drop table r; drop table inf; drop table ducts; commit;");
        });

    // B1 has to be the prefix the model gives the codes of this paste, because content compares
    // codes and another prefix would make each copied link, duct and cable differ.
    scenario(
        "pasteTratta", base, dir.path(), [&](Copy& c) { return c.model->pasteTratta("BS", "BD"); },
        [&](sqlite3* h) { return referencePaste(h, "B1"); });
    return kvbench::exitStatus();
}
