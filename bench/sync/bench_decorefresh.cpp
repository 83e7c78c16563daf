// Full decode refresh of a fresh work database from the project-server double through
// EdiServices::syncDecodes(false, ""), beside a bare libcurl easy-handle loop fetching the
// same URLs, parsing each reply with QJsonDocument and inserting its rows through the
// SQLite C API with prepared statements, one transaction per table. Each side runs once
// untimed, then in rounds that alternate which goes first, each round from a fresh copy of
// the same empty work database; both must store the same rows.
// Usage: bench_decorefresh [rows per decode table]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <cstdio>

#include <sqlite3.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchrounds.h"
#include "benchserver.h"
#include "edimodel.h"
#include "ediservices.h"

namespace {

// How the reference side inserts one table's rows. A null sql tells storeTable and filledColumns
// to fall back on pkid and descr. The keys are used only for rows that come as JSON objects; rows
// that come as arrays are bound by position, so their tables leave the list empty.
struct Statement
{
    const char* sql;
    // Slots left out of an initialiser are null, so PROVINCE with its six keys still ends in one;
    // a list of seven would be stopped by the bound in storeTable's loop.
    const char* keys[7]; // object keys in column order; null ends the list (arrays: by position)
};

// Column lists of the tables the double fills; every other table takes id and descr.
Statement statementFor(const QString& table)
{
    if (table == "REGIONI")
        return {"insert into REGIONI(pkid,code,deno,used) values(?,?,?,?)", {"id", "code", "descr", "used"}};
    if (table == "PROVINCE")
        return {"insert into PROVINCE(pkid,code,deno,pkid_regi,sigla,used) values(?,?,?,?,?,?)",
                {"id", "code", "descr", "regi", "sigla", "used"}};
    if (table == "GROUPS")
        return {"insert into GROUPS(groupid,descr) values(?,?)", {"groupid", "descr"}};
    if (table == "IDPROPRIETARIO_ALL")
        return {"insert into IDPROPRIETARIO_ALL(pkid,descr,ammin,istatr,istatp,istatc,pvisibility) values(?,?,?,?,?,?,?)",
                {}};
    if (table == "COMPUTO_LOTTI")
        return {"insert into computo_lotti(code,intervento,lotto,descrizione,dt_update,formato,sql_group_1,sql_group_2)"
                " values(?,?,?,?,?,?,?,?)",
                {}};
    // The key order must follow the pkid,descr of the insert that storeTable builds and of the
    // column list filledColumns returns.
    return {nullptr, {"id", "descr"}};
}

void bind(sqlite3_stmt* st, int col, const QJsonValue& v)
{
    if (v.isDouble())
        sqlite3_bind_int64(st, col, qint64(v.toDouble()));
    else if (v.isString()) {
        const QByteArray t = v.toString().toUtf8();
        // SQLite has to take its own copy of the text: t is gone when this branch ends, before the
        // statement is stepped.
        sqlite3_bind_text(st, col, t.constData(), t.size(), SQLITE_TRANSIENT);
    } else
        sqlite3_bind_null(st, col);
}

// One table: parse, then replace its rows and record its time in one transaction.
bool storeTable(sqlite3* db, const QString& table, const std::string& reply, const char* rowsKey,
                const QString& when, qint64& rows)
{
    const QJsonArray data =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value(QLatin1String(rowsKey)).toArray();
    const Statement s = statementFor(table);
    const QString tableSql = table == "COMPUTO_LOTTI" ? QStringLiteral("computo_lotti") : table;
    const QByteArray insert =
        s.sql ? QByteArray(s.sql) : QStringLiteral("insert into %1(pkid,descr) values(?,?)").arg(table).toUtf8();
    // A single transaction spares a commit per row, and a failure further down also undoes the
    // delete, so the table keeps the rows it had.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db, QStringLiteral("delete from %1").arg(tableSql).toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, insert.constData(), -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < data.size(); ++i) {
        const QJsonValue row = data.at(i);
        if (row.isArray()) {
            const QJsonArray a = row.toArray();
            // Stops at the shorter of the row and the parameter list, so array elements beyond the
            // insert's columns are ignored.
            for (int c = 0; c < a.size() && c < sqlite3_bind_parameter_count(st); ++c)
                bind(st, c + 1, a.at(c));
        } else {
            const QJsonObject o = row.toObject();
            for (int c = 0; c < 7 && s.keys[c]; ++c)
                bind(st, c + 1, o.value(QLatin1String(s.keys[c])));
        }
        // An insert returns no rows, so SQLITE_DONE is its success. The reset must come before the
        // next row's binds, which SQLite refuses on a statement that has been stepped and not
        // reset.
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
        // Counts rows received, including those of a table that is rolled back afterwards; main
        // compares this with the rows content() finds stored.
        ++rows;
    }
    // Does nothing when the prepare failed and st is still null.
    sqlite3_finalize(st);
    // An owner that is no administration comes with empty ISTAT codes: stored as none.
    if (table == "IDPROPRIETARIO_ALL")
        ok = ok
            && sqlite3_exec(db, "update IDPROPRIETARIO_ALL set istatr=nullif(istatr,''), istatp=nullif(istatp,''), "
                                "istatc=nullif(istatc,'')",
                            nullptr, nullptr, nullptr)
                == SQLITE_OK;
    // Written in the same transaction as the rows, so a refresh time is not kept for a table whose
    // rows were rolled back. content() takes its list of tables from these records.
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(db, "REPLACE into deco_updates(tablename,dt_update) values(?,?)", -1, &upd, nullptr);
    const QByteArray name = table.toUtf8();
    const QByteArray time = when.toUtf8();
    sqlite3_bind_text(upd, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(upd, 2, time.constData(), time.size(), SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(upd) == SQLITE_DONE;
    sqlite3_finalize(upd);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

// Runs the whole reference refresh and returns its seconds. It adds to rows and tables without
// clearing them, so the caller sets both to zero before each run.
double referenceRefresh(const kvtest::LoopbackServer& server, const QString& dbPath, qint64& rows, int& tables)
{
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.toUtf8().constData(), &db);
    CURL* h = referenceHandle();
    const std::string s = server.serviceBase().toStdString();
    std::string reply;
    QElapsedTimer t;
    t.start();
    // The reply to this request is not looked at, but its time counts.
    referenceGet(h, s + "/ver?sw=KVCOLL", reply);
    referenceGet(h,
                 s + "/decoUpdates?version=8&work_app=KVCOLL&dt_deco=19700101000000&project=0&dt_data=&format=0"
                     "&usr=&cli=BENCH&ev=&vari=MAIN&swv=518",
                 reply);
    const QJsonArray list =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value(QLatin1String("tables")).toArray();
    for (const QJsonValue& v : list) {
        const QString table = v.toObject().value("table").toString();
        // Rewrites a time such as 20240131093000 as 2024-01-31 09:30:00. content() compares these
        // as text, so the format must match what syncDecodes stores.
        const QString when = QDateTime::fromString(v.toObject().value("dt_update").toString(), "yyyyMMddHHmmss")
                                 .toString("yyyy-MM-dd HH:mm:ss");
        // Neither fetched nor recorded here, so the two contents can be equal only if the other
        // side records no refresh of this table either.
        if (table == "COMUNI")
            continue;
        const bool lots = table == "COMPUTO_LOTTI";
        const std::string url = lots ? s + "/getLotti?work_app=KVCOLL"
                                     : s + "/getDeco?table=" + table.toStdString() + "&work_app=KVCOLL&swv=518";
        // A reply is stored only on status 200, and a table is counted only once its transaction
        // has gone through. The lots reply holds its rows under another key than the other tables.
        if (referenceGet(h, url, reply) == 200 && storeTable(db, table, reply, lots ? "data" : "deco", when, rows))
            ++tables;
    }
    // Taken before the handle and the database are closed; opening them also fell outside the
    // timer.
    const double secs = t.nsecsElapsed() / 1e9;
    curl_easy_cleanup(h);
    sqlite3_close(db);
    return secs;
}

// The names of a table's columns the reference fills, from its insert statement.
QString filledColumns(const QString& table)
{
    const Statement s = statementFor(table);
    if (!s.sql)
        return QStringLiteral("pkid,descr");
    const QString sql = QLatin1String(s.sql);
    const int open = sql.indexOf(QLatin1Char('('));
    // The first pair of brackets holds the column list: "insert into GROUPS(groupid,descr)
    // values(?,?)" has them at 18 and 32, so the 13 characters from 19 on give "groupid,descr".
    return sql.mid(open + 1, sql.indexOf(QLatin1Char(')')) - open - 1);
}

// Every refreshed table's rows (the columns the reference fills) and its refresh time: equal
// on both sides when they stored the same.
QByteArray content(const QString& dbPath, int& tables, qint64& rows)
{
    sqlite3* db = nullptr;
    QByteArray all;
    tables = 0;
    rows = 0;
    // Opened read-only, so a missing file is an error and is not created empty. The handle needs
    // closing even after a failed open; the caller then gets empty content and zero counts.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return all;
    }
    QStringList names;
    sqlite3_stmt* st = nullptr;
    // Sorted by name, so the order in which a side refreshed its tables does not show in the
    // result.
    sqlite3_prepare_v2(db, "select tablename, dt_update from deco_updates order by tablename", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        all += names.last().toUtf8() + ' ' + reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + '\n';
    }
    sqlite3_finalize(st);
    for (const QString& t : names) {
        const QString table = t == "COMPUTO_LOTTI" ? QStringLiteral("computo_lotti") : t;
        QStringList quoted;
        // quote() keeps types apart (5 against '5') and turns NULL into the word NULL; a bare NULL
        // would make the whole joined row NULL. A row of 3, A and no value reads 3|'A'|NULL.
        // Sorting on that text hides the insertion order.
        for (const QString& c : filledColumns(t).split(QLatin1Char(',')))
            quoted << QStringLiteral("quote(%1)").arg(c);
        const QByteArray sql =
            QStringLiteral("select %1 from %2 order by 1").arg(quoted.join(QLatin1String("||'|'||")), table).toUtf8();
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            all += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            all += '\n';
            ++rows;
        }
        sqlite3_finalize(st);
        ++tables;
    }
    sqlite3_close(db);
    return all;
}

// QFile::copy does not overwrite, so the old file goes first; that there was none to remove is no
// error.
bool replaceFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

KV_BENCH_MAIN(bench_decorefresh)
{
    // Also takes --small out of argv, so that argv[1] below can only be the row count.
    if (!kvbench::start("bench_decorefresh", argc, argv))
        return kvbench::kUnfitBuildStatus;
    // Declared ahead of the application and the model, so the directory is removed after both are
    // gone.
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    // A count below 1, or text that is no number, becomes 1. Small mode uses 50 whatever the
    // argument says.
    const int perTable = kvbench::scaled(argc > 1 ? std::max(1, atoi(argv[1])) : 3700, 50);
    EdiServices::initHttpLibrary();
    kvtest::LoopbackServer server;
    if (!startDouble(server, {"--deco-rows", QString::number(perTable)}))
        return 1;

    // The block below ends the life of the services and the model before the server stops and the
    // HTTP library is cleaned up.
    int status = 0;
    {
        EdiModel model("KVCOLL");
        if (!model.openDb() || !model.createDbStructure() || !model.setSeed("BENCH"))
            return 1;
        // Every round starts both sides from a copy of this fresh work database.
        const QString fresh = home.path() + "/fresh.db";
        const QString oursPath = model.getDbPath();
        const QString refPath = home.path() + "/reference.db";
        // Writes the open database as one complete file. The result is not tested here: if it
        // failed, replaceFile finds nothing to copy and the check on copied reports it.
        QSqlQuery(*model.getDb()).exec(QStringLiteral("VACUUM INTO '%1'").arg(fresh));

        EdiServices services(&model);
        bool oursOk = true, copied = true;
        qint64 refRows = 0;
        int refTables = 0;
        const auto ours = [&] {
            model.closeDb();
            // The database is closed before its file is replaced and reopened before the timer
            // starts, so neither is timed. With copied last, the copy is made even after an
            // earlier failure, and one failure in any round stays recorded.
            copied = replaceFile(fresh, oursPath) && model.openDb() && copied;
            QElapsedTimer t;
            t.start();
            oursOk = services.syncDecodes(false, QString()) && oursOk;
            return t.nsecsElapsed() / 1e9;
        };
        const auto reference = [&] {
            copied = replaceFile(fresh, refPath) && copied;
            // Restarted in every run, so the counts describe the last one, which is also the one
            // whose file content() reads.
            refRows = 0;
            refTables = 0;
            return referenceRefresh(server, refPath, refRows, refTables);
        };
        // The untimed first run of each side warms the double's replies and the connections.
        const kvbench::RoundTimes times = kvbench::alternateRounds(5, ours, reference);
        // Closed so that content() reads the finished file through a connection of its own.
        model.closeDb();
        int oursTables = 0, storedRefTables = 0;
        qint64 oursRows = 0, storedRefRows = 0;
        const QByteArray oursContent = content(oursPath, oursTables, oursRows);
        const QByteArray refContent = content(refPath, storedRefTables, storedRefRows);

        std::printf("bench_decorefresh: fresh work database, %d rows per generated decode table, 5 rounds "
                    "alternating after an untimed one a side\n",
                    perTable);
        std::printf("  syncDecodes(false, \"\")       best %8.3f s  median %8.3f s  (%s, %lld rows in %d tables)\n",
                    times.oursBest(), times.oursMedian(), oursOk ? "ok" : "FAILED", static_cast<long long>(oursRows),
                    oursTables);
        std::printf("  bare curl + JSON + SQLite C   best %8.3f s  median %8.3f s  (%lld rows in %d tables)\n",
                    times.referenceBest(), times.referenceMedian(), static_cast<long long>(refRows), refTables);
        std::printf("  ratio ours/reference best %.2f, median %.2f (target <= 1.5)\n",
                    times.oursBest() / times.referenceBest(), times.oursMedian() / times.referenceMedian());
        kvbench::check(copied, "a fresh copy of the work database could not be made");
        kvbench::check(oursOk, "syncDecodes failed");
        // Demands at least one table, since two sides that stored nothing would have equal
        // contents and pass the comparison below.
        kvbench::check(refTables > 0 && storedRefTables == refTables && storedRefRows == refRows,
                       "the reference stored %lld rows in %d tables of %lld rows in %d tables received",
                       static_cast<long long>(storedRefRows), storedRefTables, static_cast<long long>(refRows),
                       refTables);
        kvbench::check(oursContent == refContent, "the decode tables differ: ours %lld rows in %d tables, the "
                       "reference %lld rows in %d tables", static_cast<long long>(oursRows), oursTables,
                       static_cast<long long>(storedRefRows), storedRefTables);
        status = kvbench::exitStatus();
    }
    server.stop();
    EdiServices::cleanupHttpLibrary();
    return status;
}
