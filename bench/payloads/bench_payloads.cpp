// Downloads and uploads of a 100,000-node project's nodes and routes. Each figure stands
// beside a reference doing the same work directly: the same parsed rows, WKT turned into
// WKB by the same GEOS reader and writer, one prepared statement in one transaction through
// the SQLite C API; for uploads a C API select with the same WKB-to-WKT and JSON writers.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>
#include <geos/io/WKTWriter.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "edimodel.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "sampleproject.h"

namespace {

// What distinguishes the two services for the reference: table, positions of the
// columns in the reply (from layout 104 on), and the upload's select list.
struct Table
{
    const char* name;
    // %1 takes the table name, so one statement serves the real table and its raw copy. The first
    // ten placeholders must stay in the same order for both services, because rawDownload binds
    // them by fixed number.
    const char* insert; // code,id_master,source,... with the geometry's box
    // Positions in a reply row of the trailing text columns, bound from parameter 11 on in this
    // order: {6, 7} fills indirizzo, then civico.
    std::vector<int> textPositions; // after the geometry
    int notesOnMap;
    int geometry;
    int extraInt; // -1: none (lunghezza_cm of routes)
    // rawUpload depends on the column order: dt_local must be second and the geometry last.
    const char* select;
};

const Table kNodes{"nodi_pt",
                   "INSERT INTO %1(code,id_master,source,notes,notes_on_map,geom,xmin,ymin,xmax,ymax,indirizzo,civico,"
                   "created) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,0)",
                   {6, 7}, 4, 5, -1,
                   "SELECT code,dt_local,source,notes,notes_on_map,indirizzo,civico,geom FROM %1 "
                   "WHERE id_master is null or id_master = 0"};
// Eleven placeholders: the ten shared ones, then lunghezza_cm, which is parameter 11 because
// textPositions is empty here.
const Table kRoutes{"tratte_ln",
                    "INSERT INTO %1(code,id_master,source,notes,notes_on_map,geom,xmin,ymin,xmax,ymax,lunghezza_cm,"
                    "created) VALUES(?,?,?,?,?,?,?,?,?,?,?,0)",
                    {}, 4, 5, 6,
                    "SELECT code,dt_local,source,notes,notes_on_map,lunghezza_cm,geom FROM %1 "
                    "WHERE id_master is null or id_master = 0"};

// Not const, because main scales it down. At least one run is needed, or the best times stay at
// their 1e300 start value.
int kRuns = 3;

double msOf(const std::function<void()>& run)
{
    QElapsedTimer t;
    t.start();
    run();
    return t.nsecsElapsed() / 1e6;
}

// A JSON null, a missing value and an empty text all read as an empty string here and are stored
// as NULL. SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because t is gone on
// return.
void bindText(sqlite3_stmt* st, int i, const QJsonValue& v)
{
    const QByteArray t = v.toString().toUtf8();
    if (t.isEmpty())
        sqlite3_bind_null(st, i);
    else
        sqlite3_bind_text(st, i, t.constData(), t.size(), SQLITE_TRANSIENT);
}

// The reference download: one prepared insert (and, when replacing, one delete by code).
bool rawDownload(sqlite3* db, const Table& t, const QString& table, const QJsonArray& rows, bool replace,
                 const geos::geom::GeometryFactory* factory)
{
    geos::io::WKTReader reader(factory);
    // Two dimensions, the machine's byte order and no SRID in the blob.
    geos::io::WKBWriter writer(2, getMachineByteOrder(), false);
    std::ostringstream stream;
    const QByteArray insertSql = QString::fromLatin1(t.insert).arg(table).toUtf8();
    const QByteArray deleteSql = QStringLiteral("delete from %1 where code=?").arg(table).toUtf8();
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* del = nullptr;
    // One transaction around all rows, so the disk is synchronised once at the commit and not
    // after each insert.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = sqlite3_prepare_v2(db, insertSql.constData(), -1, &ins, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, deleteSql.constData(), -1, &del, nullptr) == SQLITE_OK;
    // The first failing row clears ok and ends the loop, and the transaction is then rolled back
    // as a whole.
    for (int r = 0; ok && r < rows.size(); ++r) {
        const QJsonArray row = rows.at(r).toArray();
        const QByteArray code = row.at(1).toString().toUtf8();
        // The old row has to go before the insert, which would otherwise leave two rows of one
        // code or fail on a unique code.
        if (replace) {
            sqlite3_bind_text(del, 1, code.constData(), code.size(), SQLITE_TRANSIENT);
            ok = sqlite3_step(del) == SQLITE_DONE;
            // A stepped statement must be reset before its parameters can be bound again for the
            // next row.
            sqlite3_reset(del);
        }
        sqlite3_bind_text(ins, 1, code.constData(), code.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 2, row.at(0).toInt());
        sqlite3_bind_int(ins, 3, row.at(2).toInt());
        bindText(ins, 4, row.at(3));
        sqlite3_bind_int(ins, 5, row.at(t.notesOnMap).toInt());
        const auto geometry = reader.read(row.at(t.geometry).toString().toStdString());
        // The stream is shared by all rows. Without emptying it, each blob would also carry the
        // geometries written before it.
        stream.str(std::string());
        writer.write(*geometry, stream);
        const std::string wkb = stream.str();
        sqlite3_bind_blob(ins, 6, wkb.data(), int(wkb.size()), SQLITE_TRANSIENT);
        // The box is rounded outwards to whole units so that it still encloses the geometry: x
        // from 10.2 to 11.7 is stored as 10 to 12. The envelope belongs to the geometry, which
        // must outlive its use here.
        const geos::geom::Envelope* e = geometry->getEnvelopeInternal();
        sqlite3_bind_int(ins, 7, int(std::floor(e->getMinX())));
        sqlite3_bind_int(ins, 8, int(std::floor(e->getMinY())));
        sqlite3_bind_int(ins, 9, int(std::ceil(e->getMaxX())));
        sqlite3_bind_int(ins, 10, int(std::ceil(e->getMaxY())));
        // Parameters 1 to 10 are taken by the shared columns, and what differs between the tables
        // follows.
        int next = 11;
        for (const int p : t.textPositions)
            bindText(ins, next++, row.at(p));
        if (t.extraInt >= 0) {
            // A null length stays NULL in the table. toInt() would turn it into 0, and the upload
            // would then send 0 in place of null.
            if (row.at(t.extraInt).isNull())
                sqlite3_bind_null(ins, next++);
            else
                sqlite3_bind_int(ins, next++, row.at(t.extraInt).toInt());
        }
        ok = ok && sqlite3_step(ins) == SQLITE_DONE;
        // Reset keeps the old bindings, so each parameter has to be bound anew for every row,
        // nulls included.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(del);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

// The reference upload: a C API select, the same WKB reader, WKT writer and JSON writer.
QByteArray rawUpload(sqlite3* db, const Table& t, const QString& table, const geos::geom::GeometryFactory* factory)
{
    geos::io::WKBReader reader(*factory);
    geos::io::WKTWriter writer;
    // These settings decide how coordinates are spelled. The upload is compared byte for byte with
    // the model's, so a change in precision, trimming or dimension shows up as a difference.
    writer.setRoundingPrecision(16);
    writer.setTrim(false);
    writer.setOutputDimension(2);
    const QByteArray sql = QString::fromLatin1(t.select).arg(table).toUtf8();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
    const int columns = sqlite3_column_count(st);
    QJsonArray rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QJsonArray row;
        for (int c = 0; c < columns; ++c) {
            // The type is read before any value, because sqlite3_column_text may convert the
            // column and leave its type undefined.
            const int type = sqlite3_column_type(st, c);
            if (c == 1) {
                // The local time travels as "yyyyMMddHHmmss", an empty text when there is none.
                QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                // For example "2024-01-31 10:20:30" becomes "20240131102030".
                text.remove(QLatin1Char('-')).remove(QLatin1Char(' ')).remove(QLatin1Char(':'));
                // The geometry is recognised by its place at the end and its blob type. A NULL
                // geometry falls through to the null branch below.
                row.append(text);
            } else if (c == columns - 1 && type == SQLITE_BLOB) {
                const auto g = reader.read(static_cast<const unsigned char*>(sqlite3_column_blob(st, c)),
                                           size_t(sqlite3_column_bytes(st, c)));
                row.append(QString::fromStdString(writer.write(g.get())));
            } else if (type == SQLITE_INTEGER) {
                row.append(sqlite3_column_int(st, c));
            } else if (type == SQLITE_NULL) {
                row.append(QJsonValue());
            } else {
                row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                             sqlite3_column_bytes(st, c)));
            }
        }
        rows.append(row);
    }
    sqlite3_finalize(st);
    // The rows go under "data", and the compact form is the one main also uses for the model's
    // payload.
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), rows}}).toJson(QJsonDocument::Compact);
}

// The ratio is reference over ours, so higher is better: 200 ms against a reference of 100 ms
// gives 0.50, which just meets a target of 0.5.
void line(const char* what, double ours, double reference, const char* target)
{
    std::printf("%-44s ours %9.1f ms  reference %9.1f ms  ratio %5.2f  (%s)\n", what, ours, reference,
                reference / ours, target);
}

} // namespace

KV_BENCH_MAIN(bench_payloads)
{
    if (!kvbench::start("bench_payloads", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    // Declared before the model, so it is destroyed after it: the database inside is closed before
    // the folder is removed.
    QTemporaryDir tmp;
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int nodes = kvbench::scaled(argc > 1 ? QByteArray(argv[1]).toInt() : 100000, 300);
    kRuns = kvbench::scaled(kRuns, 1);

    sampleproject::Options options;
    options.nodes = nodes;
    options.seed = 17;
    // Both services must be named here, since the loop below dereferences what find() returns for
    // each of them.
    options.only = QStringList{QStringLiteral("getNodiPt"), QStringLiteral("getTratteLn")};
    QElapsedTimer clock;
    clock.start();
    const sampleproject::Project project = sampleproject::generate(options);
    std::printf("generated %d nodes in %.0f ms\n", nodes, double(clock.elapsed()));

    EdiModel model(QStringLiteral("KVCOLL"));
    QSqlDatabase& db = *model.getDb();
    db.setDatabaseName(tmp.filePath(QStringLiteral("main.db")));
    if (!db.open() || !model.createDbStructure()) {
        std::fprintf(stderr, "cannot create the work database\n");
        return 1;
    }
    // The Qt driver hands out its own sqlite3 pointer, so the reference runs on the same
    // connection, with the same cache and settings. It is valid only once the database is open,
    // and it stays Qt's to close.
    sqlite3* handle = *static_cast<sqlite3* const*>(db.driver()->handle().data());
    const geos::geom::GeometryFactory* factory = model.geometryFactory();

    for (const auto& [service, t] : {std::pair{"getNodiPt", &kNodes}, std::pair{"getTratteLn", &kRoutes}}) {
        // Parsed once and outside the timing, so both sides start from the same rows in memory.
        const QJsonArray rows =
            QJsonDocument::fromJson(project.find(QLatin1String(service))->json).object().value("data").toArray();
        const QString table = QLatin1String(t->name);
        const QString raw = QStringLiteral("raw_") + table;
        // The reference table: the same definition and indexes under another name.
        {
            QSqlQuery q(db);
            // Gives the table and its indexes. Entries without sql are the indexes SQLite makes by
            // itself for unique and primary keys, and these come back with the copied table
            // definition.
            q.exec(QStringLiteral("select sql from sqlite_master where tbl_name='%1' and sql is not null").arg(table));
            QStringList ddl;
            while (q.next())
                ddl << q.value(0).toString().replace(table, raw);
            for (const QString& s : ddl)
                QSqlQuery(db).exec(s);
        }
        const bool nodesTable = t == &kNodes;
        auto apply = [&] {
            JsonRowBinder binder(factory);
            // Must agree with the layout for which the positions in Table are given.
            binder.layoutVersion = 104;
            ExchangeModel& exchange = model.exchange();
            const bool ok = nodesTable ? exchange.updateNodiPt(binder, rows, false, 0) : exchange.updateTratteLn(binder, rows, false);
            kvbench::check(ok, "%s failed", nodesTable ? "updateNodiPt" : "updateTratteLn");
        };
        // Best of three, alternating; the tables are emptied (untimed) before each pair of
        // runs into empty tables, so both sides reuse the same free pages.
        double oursEmpty = 1e300, rawEmpty = 1e300, oursReplace = 1e300, rawReplace = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            QSqlQuery(db).exec(QStringLiteral("delete from %1").arg(table));
            QSqlQuery(db).exec(QStringLiteral("delete from %1").arg(raw));
            // The rows were deleted by plain SQL, behind the model's back, so its spatial index
            // has to be emptied separately.
            model.spatialIndex().clear(nodesTable ? NttSpatialIndex::NodiPt : NttSpatialIndex::TratteLn);
            oursEmpty = std::min(oursEmpty, msOf(apply));
            rawEmpty = std::min(rawEmpty, msOf([&] { rawDownload(handle, *t, raw, rows, false, factory); }));
            // The same call again: every code is now present from the run before, which makes this
            // the replacing case.
            oursReplace = std::min(oursReplace, msOf(apply));
            rawReplace = std::min(rawReplace, msOf([&] { rawDownload(handle, *t, raw, rows, true, factory); }));
        }
        std::printf("%s: %d rows\n", service, int(rows.size()));
        line(nodesTable ? "updateNodiPt into empty tables" : "updateTratteLn into empty tables", oursEmpty, rawEmpty,
             "target >= 0.5");
        line(nodesTable ? "updateNodiPt replacing every code" : "updateTratteLn replacing every code", oursReplace,
             rawReplace, "delete-by-code plus insert");

        // The upload selects take only rows whose id_master is null or 0, so rows with a server id
        // would be left out. Both tables are changed alike to keep the payloads comparable.
        QSqlQuery(db).exec(QStringLiteral("update %1 set id_master=0").arg(table));
        QSqlQuery(db).exec(QStringLiteral("update %1 set id_master=0").arg(raw));
        QByteArray ours;
        QByteArray reference;
        double oursUp = 1e300, rawUp = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            oursUp = std::min(oursUp, msOf([&] {
                QJsonObject payload;
                kvbench::check(nodesTable ? model.exchange().sendNodiPt(payload) : model.exchange().sendTratteLn(payload),
                               "%s failed",
                               nodesTable ? "sendNodiPt" : "sendTratteLn");
                // Serialising belongs to the timed part, because rawUpload also returns finished
                // JSON bytes.
                ours = QJsonDocument(payload).toJson(QJsonDocument::Compact);
            }));
            rawUp = std::min(rawUp, msOf([&] { reference = rawUpload(handle, *t, raw, factory); }));
        }
        line(nodesTable ? "sendNodiPt, compact JSON" : "sendTratteLn, compact JSON", oursUp, rawUp, "target >= 0.5");
        // Equal bytes mean the same rows in the same order with the same spelling. As each side
        // uploads what it stored itself, this also compares the results of the two downloads.
        kvbench::check(ours == reference, "%s: the payloads differ (%d and %d bytes)", service, int(ours.size()),
                       int(reference.size()));
    }
    return kvbench::exitStatus();
}
