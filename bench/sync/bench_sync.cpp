// The 54-step synchronisation of 10,000 edited rows (5,000 nodes and 5,000 routes of a
// downloaded format-0 project of 10,000 nodes, unchanged on the server), beside the raw cost
// of the same work: a C API select of the unsent rows written with the same WKB-to-WKT and
// JSON writers, a bare libcurl POST per payload, a bare libcurl GET of every other request
// the run made, and for each re-download a prepared delete-by-code plus insert of its rows,
// one transaction per table. Both sides start from the same main.db and double state and run
// in a child process of their own.
//   bench_sync [nodes [edited]] (default 10000 nodes; edited nodes and as many routes, default
//                                half the nodes; 0 gives a synchronisation with nothing to send)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrlQuery>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKTWriter.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchreference.h"
#include "benchserver.h"
#include "edimodel.h"
#include "ediservices.h"
#include "sampleproject.h"
#include "uploadcolumns.h"

namespace {

// Times a full synchronisation of locally edited rows against a bare replay of the same requests.
// The parent process downloads a project, edits it, and keeps a copy of the database and a
// snapshot of the server double. It then runs the "--ours" child, saves the requests the double
// received to a file, puts database and double back, and runs the "--reference" child on that
// file. The reference has to come second, because its work list is what the first child asked for.
// Each child reports through one tagged line on standard output, which the parent splits at spaces
// to compare times and row counts.
constexpr qint64 kSyncProject = 101;

// The standard location includes the application name, so the parent and its children, being the
// same executable under the same home, arrive at the same file.
QString workDbPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/main.db");
}

// Runs steps 0..count-1 the way the pages do; each step's time goes to `times`.
template<typename Next>
bool runSteps(EdiServices& services, int count, const std::function<bool(int)>& doStep, Next next,
              std::vector<double>* times = nullptr)
{
    // Steps run strictly one after another. What doStep returns is ignored; success is read from
    // getSyncCanGo once the last step has finished.
    for (int step = 0; step < count; ++step) {
        // A new loop for each step: its connection dies with it, so the signal of one step cannot
        // end the wait for a later one.
        QEventLoop loop;
        QObject::connect(&services, next, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        doStep(step);
        // Waits for the step's signal, which has to arrive through the event loop: a quit called
        // before exec has no effect.
        loop.exec();
        if (times)
            times->push_back(t.nsecsElapsed() / 1e9);
    }
    return services.getSyncCanGo();
}

// Parent: the project downloaded into the private home, then `edited` nodes and as many
// routes changed here (as a form save leaves them: unsent, source 2).
bool prepare(int edited)
{
    EdiServices::initHttpLibrary();
    bool ok = false;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        EdiServices services(&model);
        // The project's designer runs the synchronisation: the double takes its posts.
        ok = model.openDb() && model.createDbStructure() && model.setMetadata("last_user", "progettista")
            && services.downloadProjectSetParameters(int(kSyncProject), "PJ101", "bench", QDateTime::currentDateTime(), 1,
                                                     0, 0, 0, 40, "040012", 0, QString())
            && runSteps(services, services.downloadCount(), [&](int s) { return services.downloadDo(s); },
                        &EdiServices::downloadNext);
        QSqlQuery q(*model.getDb());
        for (const char* table : {"nodi_pt", "tratte_ln"}) {
            // Clearing id_master is what marks a row as unsent, the same test payload() and
            // runOurs() use. The affected count must equal edited: with edited 5000 and just 4999
            // downloaded routes the preparation fails instead of measuring less work. With edited
            // 0 the limit picks no row, and 0 == 0 passes.
            ok = ok
                && q.exec(QStringLiteral("update %1 set id_master=null, source=2, dt_local=datetime('now'), "
                                         "notes='modificato sul campo' where pkid in (select pkid from %1 "
                                         "where source=0 order by pkid limit %2)")
                              .arg(QLatin1String(table))
                              .arg(edited))
                && q.numRowsAffected() == edited;
        }
        // Closed before main copies the database file, so the copy is not taken under an open
        // connection.
        model.closeDb();
    }
    EdiServices::cleanupHttpLibrary();
    return ok;
}

// Child "ours": the synchronisation as its page runs it.
int runOurs()
{
    // The exit status is 1 when the database cannot be set up, 2 when a step failed or rows stayed
    // unsent, and 0 otherwise; runChild takes anything but 0 as failure.
    EdiServices::initHttpLibrary();
    int status = 0;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        // The spatial index is brought up to date before the clock starts, so the timed refresh
        // after the steps pays for what the synchronisation changed.
        if (!model.openDb() || !model.createDbStructure() || !model.refreshSpatialIndex())
            return 1;
        EdiServices services(&model);
        QElapsedTimer total;
        total.start();
        const double processorAtStart = processorSeconds();
        std::vector<double> times;
        const bool ok = runSteps(services, services.syncCount(), [&](int s) { return services.syncDo(s); },
                                 &EdiServices::syncNext, &times);
        // Counted in the total, since refreshing the index belongs to the work being measured.
        model.refreshSpatialIndex();
        const double seconds = total.nsecsElapsed() / 1e9;
        std::printf("  ours: processor %.3f s, peak %.1f MiB\n", processorSeconds() - processorAtStart,
                    peakResidentKb() / 1024.0);
        for (size_t s = 0; s < times.size(); ++s) {
            // Steps under 5 ms are left out of the printout but remain in the total.
            if (times[s] >= 0.005)
                std::printf("  step %2zu %8.3f s\n", s, times[s]);
        }
        QSqlQuery q(*model.getDb());
        // Null and 0 both mean unsent: 3 nodes with null and 2 routes with 0 give 5.
        q.exec(QStringLiteral("select (select count(*) from nodi_pt where ifnull(id_master,0)=0)"
                              " + (select count(*) from tratte_ln where ifnull(id_master,0)=0)"));
        // A query without a result gives -1, which cannot be mistaken for "nothing unsent".
        const int unsent = q.next() ? q.value(0).toInt() : -1;
        // The parent reads this line by position: field 1 is the seconds, 2 the unsent rows, 3 the
        // word ok or FAILED. The indented lines above do not start with the tag and are merely
        // echoed.
        std::printf("OURS %.3f %d %s\n", seconds, unsent, ok ? "ok" : "FAILED");
        status = ok && unsent == 0 ? 0 : 2;
        model.closeDb();
    }
    EdiServices::cleanupHttpLibrary();
    return status;
}

// --- reference

struct Reference
{
    // Both handles are set and closed by runSyncReference; the struct has no destructor that would
    // release them.
    CURL* http = nullptr;
    sqlite3* db = nullptr;
    // Must stay declared before wkbReader, which is built from a reference to it; members are
    // initialised in declaration order.
    geos::geom::GeometryFactory::Ptr factory =
        geos::geom::GeometryFactory::create();
    geos::io::WKBReader wkbReader{*factory};
    geos::io::WKTWriter wktWriter;
    JsonValueBinder binder;
    std::map<std::string, QStringList> downloadColumns; // per get service, after the header

    Reference()
    {
        // Sixteen decimals with trailing zeros kept, so 1.5 is written as 1.5000000000000000, and
        // any third coordinate is dropped.
        wktWriter.setRoundingPrecision(16);
        wktWriter.setTrim(false);
        wktWriter.setOutputDimension(2);
        sampleproject::Options options;
        // Two nodes are enough, because just the column names of the generated replies are used
        // here, not their rows.
        options.nodes = 2;
        for (const sampleproject::Reply& r : sampleproject::generate(options).replies)
            downloadColumns[r.service.toStdString()] = r.columns;
    }

    // {"data":[rows]} of the unsent rows of an upload service's table.
    QByteArray payload(const kvtest::UploadColumns& up)
    {
        // Three fixed columns come first, so the upload column at index k is result column k + 3;
        // the loop below subtracts the 3 again.
        QStringList names{"code", "dt_local", "source"};
        for (const QString& c : up.columns)
            names << kvtest::uploadColumnName(c);
        const QByteArray sql = QStringLiteral("select %1 from %2 where id_master is null or id_master=0")
                                   .arg(names.join(','), QLatin1String(up.table))
                                   .toUtf8();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
        QJsonArray rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            QJsonArray row;
            for (int c = 0; c < names.size(); ++c) {
                // An upload column is written "name:encoding" and the part after the colon picks
                // the conversion. The fixed columns have no such entry: code and dt_local count as
                // text, source as integer.
                const QString enc = c < 3 ? QString(c == 2 ? "i" : "t") : up.columns.at(c - 3).section(':', 1);
                // Read before the value is fetched, because SQLite leaves the type undefined once
                // a column has been converted.
                const int type = sqlite3_column_type(s, c);
                if (c == 1) {
                    // Stored "yyyy-MM-dd HH:mm:ss" travels as "yyyyMMddHHmmss".
                    QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
                    text.remove(QLatin1Char('-')).remove(QLatin1Char(' ')).remove(QLatin1Char(':'));
                    row.append(text);
                } else if (enc == QLatin1String("g")) {
                    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
                    if (type == SQLITE_NULL) {
                        row.append(QJsonValue());
                    } else {
                        const auto g = wkbReader.read(bytes, size_t(sqlite3_column_bytes(s, c)));
                        row.append(QString::fromStdString(wktWriter.write(g.get())));
                    }
                } else if (enc.startsWith(QLatin1Char('i'))) {
                    // A null becomes JSON null for "i?"; for other integer encodings it goes out
                    // as 0, which is what sqlite3_column_int64 returns for null.
                    row.append(type == SQLITE_NULL && enc == QLatin1String("i?") ? QJsonValue()
                                                                                 : QJsonValue(sqlite3_column_int64(s, c)));
                } else if (type == SQLITE_NULL) {
                    // A null text is sent as an empty string for "t*" and as JSON null otherwise.
                    row.append(enc == QLatin1String("t*") ? QJsonValue(QString()) : QJsonValue());
                } else {
                    row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c))));
                }
            }
            rows.append(row);
        }
        sqlite3_finalize(s);
        return QJsonDocument(QJsonObject{{QStringLiteral("data"), rows}}).toJson(QJsonDocument::Compact);
    }

    // The rows of a re-download put in place of the local ones: delete by code, insert.
    long apply(const std::string& service, const std::string& table, const QJsonArray& data)
    {
        // Names of the wire columns from position 3 on; the first three of each row are id_master,
        // code and source.
        const QStringList& wire = downloadColumns[service];
        std::vector<int> positions; // wire position of each inserted column
        std::string names = "id_master,code,source", marks = "?,?,?";
        sqlite3_stmt* info = nullptr;
        // Asks whether the local table has a column of a given name. Wire columns it lacks are
        // left out, since naming one would make the insert fail to prepare.
        sqlite3_prepare_v2(db, ("select 1 from pragma_table_info('" + table + "') where name=?").c_str(), -1, &info,
                           nullptr);
        for (int i = 0; i < wire.size(); ++i) {
            const QByteArray name = wire.at(i).toUtf8();
            sqlite3_bind_text(info, 1, name.constData(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(info) == SQLITE_ROW) {
                names += "," + name.toStdString();
                marks += ",?";
                // Wire column i sits at row position i + 3, behind the three header values.
                positions.push_back(i + 3);
            }
            sqlite3_reset(info);
        }
        sqlite3_finalize(info);
        sqlite3_stmt* del = nullptr;
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, ("delete from " + table + " where code=?").c_str(), -1, &del, nullptr);
        sqlite3_prepare_v2(db, ("insert into " + table + "(" + names + ") values(" + marks + ")").c_str(), -1, &ins,
                           nullptr);
        // One transaction around the whole table spares a commit for each delete and insert.
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        long rows = 0;
        for (const QJsonValue& v : data) {
            const QJsonArray row = v.toArray();
            const QByteArray code = row.at(1).toString().toUtf8();
            sqlite3_bind_text(del, 1, code.constData(), code.size(), SQLITE_TRANSIENT);
            // The old row goes first, so that a code already held locally is replaced and not
            // stored twice.
            sqlite3_step(del);
            sqlite3_reset(del);
            // Row position for each insert slot. With positions {3, 5} the five slots take row
            // values 0, 1, 2, 3 and 5, in the order of the names in the statement.
            std::vector<int> from{0, 1, 2};
            from.insert(from.end(), positions.begin(), positions.end());
            for (size_t c = 0; c < from.size(); ++c)
                binder.bind(ins, int(c) + 1, row.at(from[c]));
            sqlite3_step(ins);
            sqlite3_reset(ins);
            ++rows;
        }
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_finalize(del);
        sqlite3_finalize(ins);
        return rows;
    }
};

// Child "reference": the requests of the run (one "METHOD URL" a line), bare.
int runSyncReference(const QString& requestFile, const QString& dbPath)
{
    QStringList lines;
    if (!readLines(requestFile, lines))
        return 1;
    curl_global_init(CURL_GLOBAL_ALL);
    Reference ref;
    ref.http = referenceHandle();
    if (sqlite3_open(dbPath.toUtf8().constData(), &ref.db) != SQLITE_OK)
        return 1;
    // Finds the table and columns of an upload by the service name at the end of the request's
    // path.
    std::map<std::string, const kvtest::UploadColumns*> uploads;
    for (const kvtest::UploadColumns& up : kvtest::uploadColumnTable())
        uploads[up.service] = &up;

    QElapsedTimer total;
    // The clock starts after the connection, database and column tables are ready, so their setup
    // is not counted.
    total.start();
    QString idLog;
    long posted = 0, applied = 0;
    std::string body;
    for (const QString& line : lines) {
        const bool post = line.startsWith(QLatin1String("POST "));
        // Everything after the first space is the URL.
        QUrl url(line.section(' ', 1));
        const std::string service = url.path().section('/', -1).toStdString();
        if (post) {
            QUrlQuery q(url);
            // The recorded id_log belongs to the first child's run. It is replaced by the one this
            // run got from decoUpdates, so that request has to come before the posts in the file.
            q.removeQueryItem(QStringLiteral("id_log"));
            q.addQueryItem(QStringLiteral("id_log"), idLog);
            url.setQuery(q);
            // The body is built anew from the database instead of being replayed, because
            // selecting and encoding the rows is part of the cost being measured.
            const QByteArray json = ref.payload(*uploads.at(service));
            posted += QJsonDocument::fromJson(json).object().value(QLatin1String("data")).toArray().size();
            curl_easy_setopt(ref.http, CURLOPT_URL, url.toEncoded().constData());
            // libcurl keeps this pointer without copying the data, so json has to live until
            // curl_easy_perform returns.
            curl_easy_setopt(ref.http, CURLOPT_POSTFIELDS, json.constData());
            curl_easy_setopt(ref.http, CURLOPT_POSTFIELDSIZE, long(json.size()));
            curl_easy_setopt(ref.http, CURLOPT_WRITEDATA, &body);
            // Emptied so that an "ok" left from an earlier reply cannot pass for this one.
            body.clear();
            long status = 0;
            // The comma expression fetches the response code and then tests it. A post counts as
            // taken when the transfer worked, the code is 200 and the body contains "ok" in
            // quotes.
            if (curl_easy_perform(ref.http) != CURLE_OK
                || (curl_easy_getinfo(ref.http, CURLINFO_RESPONSE_CODE, &status), status != 200)
                || body.find("\"ok\"") == std::string::npos)
                return 2;
            // Puts the shared handle back to GET; otherwise the next referenceGet would go out as
            // a post.
            curl_easy_setopt(ref.http, CURLOPT_HTTPGET, 1L);
            continue;
        }
        if (referenceGet(ref.http, url.toEncoded().toStdString(), body) != 200)
            return 2;
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
        if (service == "decoUpdates")
            idLog = QString::number(reply.value(QLatin1String("id_log")).toInt());
        // Swaps the first three letters, so a service getAbc is looked up as setAbc. The table of
        // that upload is the one the downloaded rows go into; replies without such a partner are
        // parsed but not stored.
        const auto up = uploads.find("set" + service.substr(3));
        if (service.rfind("get", 0) == 0 && up != uploads.end())
            applied += ref.apply(service, up->second->table, reply.value(QLatin1String("data")).toArray());
    }
    // Fields for the parent: 1 is the seconds, 2 the rows posted, 3 the rows applied.
    std::printf("REFERENCE %.3f %ld %ld\n", total.nsecsElapsed() / 1e9, posted, applied);
    sqlite3_close(ref.db);
    curl_easy_cleanup(ref.http);
    curl_global_cleanup();
    return 0;
}

// QFile::copy refuses to overwrite, so the target is removed first. A target that does not exist
// is no error; the result is that of the copy alone.
bool replaceSyncFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

KV_BENCH_MAIN(bench_sync)
{
    if (argc >= 2 && (!strcmp(argv[1], "--ours") || !strcmp(argv[1], "--reference")))
        kvbench::startChild(argc, argv);
    else if (!kvbench::start("bench_sync", argc, argv))
        return kvbench::kUnfitBuildStatus;
    // The children branch off before a private home is made, because they have to open the
    // database the parent prepared in its own.
    if (argc >= 2 && !strcmp(argv[1], "--ours")) {
        QCoreApplication app(argc, argv);
        return runOurs();
    }
    if (argc >= 4 && !strcmp(argv[1], "--reference")) {
        QCoreApplication app(argc, argv);
        return runSyncReference(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }

    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::max(2, atoi(argv[1])) : 10000, 300);
    // The second argument is held between 0 and nodes, so "10000 20000" edits 10000. Without it,
    // or in small mode, half the nodes are edited.
    const int edited = argc > 2 && !kvbench::smallMode() ? std::clamp(atoi(argv[2]), 0, nodes) : nodes / 2;
    kvtest::LoopbackServer server;
    if (!startDouble(server, {"--projects", "1", "--project-nodes", QString::number(nodes)}))
        return 1;
    QElapsedTimer prep;
    prep.start();
    // The project's network is made by the double's first look at it; a minute later the
    // download finds it older than its own time, so the run asks for no server change.
    if (!makeSampleProject(server, kSyncProject, nodes) || server.projects().isEmpty() || !server.advanceClock(60)
        || !prepare(edited)) {
        std::fprintf(stderr, "the project could not be downloaded and edited\n");
        return 1;
    }
    // Whatever the server holds is older than what the run will ask about.
    const QString seed = home.path() + "/seed.db";
    if (!server.advanceClock(60) || !server.snapshot() || !replaceSyncFile(workDbPath(), seed)) {
        std::fprintf(stderr, "the double's state or the work database could not be kept\n");
        return 1;
    }
    std::printf("bench_sync: format-0 project of %d nodes, %d nodes and %d routes edited (prepared in %.1f s)\n",
                nodes, edited, edited, prep.nsecsElapsed() / 1e9);

    QList<QByteArray> ours, reference;
    // Drops the requests of the preparation, so that the list read after the child holds what the
    // synchronisation asked for.
    server.clearRequests();
    if (!runChild({"--ours"}, "OURS", ours)) {
        for (const kvtest::ServerRequest& r : server.requests())
            std::printf("DBG %s %s?%s\n", qPrintable(r.method), qPrintable(r.path), qPrintable(r.query));
        return 2;
    }
    // The rows our run posted, counted in the bodies the double received.
    long oursPosted = 0;
    for (const kvtest::ServerRequest& r : server.requests()) {
        if (r.method == QLatin1String("POST"))
            oursPosted += QJsonDocument::fromJson(r.body).object().value(QLatin1String("data")).toArray().size();
    }
    const QString requestFile = home.path() + "/requests.txt";
    {
        QFile out(requestFile);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        // One "METHOD URL" per line, the form runSyncReference splits. The same server goes on
        // running, so its base URL stays valid for the replay.
        for (const kvtest::ServerRequest& r : server.requests())
            out.write((r.method + ' ' + server.baseUrl() + r.path + '?' + r.query + '\n').toUtf8());
    }
    // Server and database go back together: the first child has changed both, and the reference
    // needs the rows to be unsent again.
    if (!server.restore() || !replaceSyncFile(seed, workDbPath())) {
        std::fprintf(stderr, "the double's state or the work database could not be restored\n");
        return 1;
    }
    if (!runChild({"--reference", requestFile, workDbPath()}, "REFERENCE", reference))
        return 2;
    const double o = ours.value(1).toDouble(), r = reference.value(1).toDouble();
    std::printf("  ours (54 steps: payloads, posts, re-downloads, index)   %8.3f s\n", o);
    std::printf("  select + GEOS WKT + QJson, curl, delete/insert          %8.3f s  (%s rows posted, %s applied)\n",
                r, reference.value(2).constData(), reference.value(3).constData());
    std::printf("  ratio ours/reference %.2f (target <= 2)\n", o / r);
    server.stop();
    // Both children succeeded (ours left nothing unsent, every reference post was taken);
    // both posted the same rows.
    const long refPosted = reference.value(2).toLong();
    kvbench::check(ours.value(2) == "0" && ours.value(3) == "ok", "ours: %s rows left unsent, %s",
                   ours.value(2).constData(), ours.value(3).constData());
    // Equal counts show that both sides sent the same amount. With 5000 edited nodes and 5000
    // edited routes that is at least 10000 rows; with nothing edited, 0 is accepted.
    kvbench::check(oursPosted == refPosted && refPosted >= 2 * edited,
                   "rows posted: ours %ld, reference %ld, edited %d nodes and %d routes", oursPosted, refPosted,
                   edited, edited);
    return kvbench::exitStatus();
}
