// The synchronisation failing at each step: the last request of the step fails (HTTP 500,
// bad JSON, a stall past the client's limit, or a reply cut halfway), or for step 20, which
// sends none, its dt_sync write is refused. Every run starts from the same world: a
// downloaded project of 30 nodes, a server change in every table, and local edits of every
// kind, some on rows the server changed. After the failure nothing is lost or half-written,
// and a second run succeeds with every edit on the server.
//
// KV_SYNC_FAULTS=<format> runs the default selection for one format: every step by HTTP 500,
// and one step of each phase by each other kind; KV_SYNC_FAULTS=<format>,<kind> runs every
// step by that kind. Without it, the default selection of format 0.
//
// The default selection also runs replies of the right syntax and the wrong shape, service by
// service, and a colleague's change that lands while this client's uploads are held.
#include <algorithm>

#include <QtTest>

#include <QSqlError>
#include <QSqlRecord>

#include <set>

#include "clientedits.h"
#include "filesizelimit.h"
#include "kvtestmain.h"
#include "otherclient.h"
#include "syncfixture.h"
#include "uploadlayout.h"

using kvtest::LoopbackServer;

namespace {

constexpr auto kRunTime = "20300101101500";
// The client's stall limit in the step whose request the double stalls: short, as every stalled
// step waits it out. Everywhere else the client keeps its own limit, so that a reply slowed by a
// loaded machine is not taken for a stall.
constexpr int kStalledStepSeconds = 5;
const QStringList kKinds = {"status", "badbody", "stall", "cut"};
// One step of each phase: decode, download, upload, attachments, close.
const QList<int> kRepresentative = {0, 5, 24, 31, 35};

LoopbackServer::FailMode modeOf(const QString& kind)
{
    if (kind == "badbody")
        return LoopbackServer::FailBadBody;
    if (kind == "stall")
        return LoopbackServer::FailStall;
    if (kind == "cut")
        return LoopbackServer::FailCut;
    return LoopbackServer::FailStatus;
}

// The rows still to be sent, per table and code: the values that travel.
using Unsent = QMap<QString, QMap<QString, QVariantList>>;

struct World
{
    SyncFixture s;
    QString saved;  // main.db as the world starts
    QString dbPath; // main.db
    QTemporaryDir files;
    QList<QList<kvtest::ServerRequest>> reference; // per step, the requests of a clean run

    QString value(const QString& sql) { return s.value(sql); }

    bool exec(const QString& sql)
    {
        DbLocker locker(&s.f.model());
        QSqlQuery q(s.f.db->db());
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
        return true;
    }

    // A change by someone else on the server of the first two rows of every service.
    bool changeEveryTable()
    {
        for (const UploadService& up : uploadServices()) {
            const QString service = "get" + QString(up.service).mid(3);
            QSqlQuery q(s.f.db->db());
            if (!q.exec(QString("select code from %1 where ifnull(id_master,0)>0 order by pkid limit 2").arg(up.table)))
                continue; // a table of the other format
            while (q.next()) {
                QJsonArray row = s.f.server.row(s.pkid, service, q.value(0).toString());
                if (row.isEmpty())
                    return false;
                if (row.size() > 3 && (row.at(3).isString() || row.at(3).isNull()))
                    row[3] = QStringLiteral("cambiato sul server");
                if (s.f.server.putRow(s.pkid, service, row) <= 0)
                    return false;
            }
        }
        return true;
    }

    // Edits of every kind the model makes: created, changed and deleted records.
    bool editEveryKind()
    {
        EdiModel& m = s.f.model();
        const bool ab = s.formato != 0;
        const vyk::GPoint at = m.spatialIndex().firstCentre(NttSpatialIndex::NodiPt);
        const QString node = m.createNode(at.x + 3, at.y + 3, false);
        if (node.isEmpty())
            return false;
        // Inspections: one new, one changed where the server changed it too, one deleted.
        if (!m.createZaruruza(node, "zaruruza_nodi", 0, 1, 0, "nuova ispezione"))
            return false;
        if (s.editInspection("zaruruza_nodi", "ispezione cambiata").isEmpty()
            || s.editInspection("zaruruza_tratte", "tratta cambiata").isEmpty())
            return false;
        const QString gone = value("select code from zaruruza_nodi where source=0 order by pkid desc limit 1");
        if (!m.deleteZaruruza("zaruruza_nodi", gone))
            return false;
        // A photo of the new node, a photo's notes, a group.
        const QString photo = files.filePath("foto.jpg");
        QFile f(photo);
        if (!f.open(QIODevice::WriteOnly) || f.write("JPEG") != 4)
            return false;
        f.close();
        if (m.saveAttachment("node_photos", node, 0, photo, QString(), 45.0, 9.0, 3, 100, 3, 0, 0, 0, 0, 0, QString(),
                             QString(), QString(), 0, 0, 0, 0)
                .isEmpty())
            return false;
        const QString known = value("select code from node_photos where source=0 order by pkid limit 1");
        if (!known.isEmpty() && !m.updatePhotoGrNotes(known, "node_photos", "nota locale"))
            return false;
        if (m.createGruppo("Gruppo di prova").isEmpty())
            return false;
        // Ducts and cables.
        if (ab) {
            const QString route = value("select code from tratte_ln order by pkid limit 1");
            if (m.createTratteTubiAb(route, false) <= 0 || m.createSheath().isEmpty())
                return false;
        } else {
            if (m.createTratteTubi().isEmpty() || m.createCollCavo().isEmpty())
                return false;
            const int term = value("select pkid from terminazione where source=0 order by pkid limit 1").toInt();
            if (term > 0 && !m.deleteTerminazione(term))
                return false;
        }
        // A node and a route of the server deleted, with what hangs on them.
        const int serverNode = value("select pkid from nodi_pt where source=0 order by pkid desc limit 1").toInt();
        const int serverRoute = value("select pkid from tratte_ln where source=0 order by pkid desc limit 1").toInt();
        m.deleteSegment(serverRoute);
        return m.deleteNode(serverNode, true);
    }

    Unsent unsent()
    {
        Unsent out;
        for (const UploadService& up : uploadServices()) {
            QStringList names;
            for (const QString& c : up.columns)
                names << c.section(':', 0, 0);
            QSqlQuery q(s.f.db->db());
            if (!q.exec(QString("select code, source, %1 from %2 where ifnull(id_master,0)=0")
                            .arg(names.join(','), up.table)))
                continue;
            while (q.next()) {
                QVariantList values;
                for (int i = 1; i < q.record().count(); ++i)
                    values << q.value(i);
                out[up.table].insert(q.value(0).toString(), values);
            }
        }
        return out;
    }

    // Tree ids as the run left them and as a rebuild makes them.
    QList<std::vector<int>> trees()
    {
        QList<std::vector<int>> out;
        const geos::geom::Envelope all(-1e12, 1e12, -1e12, 1e12);
        for (int tree = 0; tree < NttSpatialIndex::treeCount; ++tree) {
            std::vector<int> ids;
            s.f.model().spatialIndex().search(tree, all, ids);
            std::sort(ids.begin(), ids.end());
            out << ids;
        }
        return out;
    }

    // Back to the world as it started: main.db, the model over it, the double's state.
    bool restore()
    {
        ServerFixture& f = s.f;
        f.services.reset();
        f.db->model->closeDb();
        f.db->model.reset();
        if (!QFile::remove(dbPath) || !QFile::copy(saved, dbPath))
            return false;
        f.db->model = std::make_unique<EdiModel>(QStringLiteral("KVCOLL"));
        // As the program starts: schema pass, then the index filled from the tables.
        if (!f.db->model->openDb() || !f.db->model->createDbStructure() || !f.db->model->refreshSpatialIndex())
            return false;
        f.services = std::make_unique<EdiServices>(f.db->model.get());
        return f.db->model->getCurrentNetProject() == s.pkid && f.server.releaseStalled() && f.server.restore()
            && f.server.setClock(kRunTime);
    }

    bool build(int formato)
    {
        const QString code = formato ? "FAULT1" : "FAULT0";
        if (!s.f.ready() || s.f.server.loadProject(formato, 30, code) <= 0 || !files.isValid())
            return false;
        // New records take their codes from the device seed.
        if (!s.load(code) || !s.f.services->prepareSeed() || !changeEveryTable() || !editEveryKind())
            return false;
        dbPath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/main.db";
        saved = files.filePath("world.db");
        {
            DbLocker locker(&s.f.model());
            QSqlQuery q(s.f.db->db());
            if (!q.exec("VACUUM INTO '" + saved + "'"))
                return false;
        }
        if (!s.f.server.omitServerTime(true) || !s.f.server.snapshot() || !restore())
            return false;
        const StepRun clean = s.sync();
        reference = clean.requests;
        return clean.ok && reference.size() == 54;
    }
};

QString describe(const kvtest::ServerRequest& r)
{
    return r.method + " " + r.path.section('/', -1) + "?" + r.query;
}

const QString kServices = QStringLiteral("/tivel/services/kvcoll/");

// The selection asked for: its format, and whether it is a default one (no single kind).
int selectedFormat()
{
    return qEnvironmentVariable("KV_SYNC_FAULTS").split(',', Qt::SkipEmptyParts).value(0).toInt();
}
bool defaultSelection()
{
    return qEnvironmentVariable("KV_SYNC_FAULTS").split(',', Qt::SkipEmptyParts).size() < 2;
}

} // namespace

class TestSyncFaults : public QObject
{
    Q_OBJECT

private:
    // One failed run and the run after it.
    void failAt(World& w, int step, const QString& kind)
    {
        QVERIFY(w.restore());
        const Unsent before = w.unsent();
        QVERIFY(!before.isEmpty());
        const QList<kvtest::ServerRequest> planned = w.reference.at(step);
        const bool noRequest = planned.isEmpty();
        if (noRequest && step != 20)
            QSKIP(qPrintable(QString("step %1 sends no request").arg(step)));
        if (noRequest && kind != "status")
            QSKIP("a refused write has one kind only");

        HttpClient& http = w.s.f.services->http();
        const StepRun run = w.s.sync([&](int at) {
            http.setStallSeconds(at == step && kind == "stall" ? kStalledStepSeconds : HttpClient::kDefaultStallSeconds);
            if (at != step)
                return;
            if (noRequest) {
                w.exec("create temp trigger refuse_dt_sync before update of dt_sync on sync_metadata"
                       " begin select raise(abort, 'refused'); end");
                return;
            }
            const kvtest::ServerRequest& last = planned.last();
            QUrlQuery q(last.query);
            QStringList keys;
            for (const char* key : {"what", "ntt", "type"}) {
                if (q.hasQueryItem(key))
                    keys << QString(key) + "=" + q.queryItemValue(key);
            }
            w.s.f.server.failQuery(last.path, keys.join('&'), modeOf(kind));
        });
        w.exec("drop trigger if exists temp.refuse_dt_sync");
        w.s.f.server.releaseStalled();

        QCOMPARE(run.events.size(), 54);
        QCOMPARE(run.ok, step == 52);
        for (int later = step + 1; later < 54 && step != 52; ++later) {
            if (!run.requests.at(later).isEmpty())
                QFAIL(qPrintable(QString("step %1 asked %2").arg(later).arg(describe(run.requests.at(later).at(0)))));
        }

        // Each row unsent before is unsent and unchanged, or came back with a server id
        // and the edit's values; a deletion may be gone once the server took it.
        const Unsent after = w.unsent();
        for (auto table = before.begin(); table != before.end(); ++table) {
            for (auto row = table->begin(); row != table->end(); ++row) {
                const QString where = table.key() + " " + row.key();
                if (after.value(table.key()).contains(row.key())) {
                    QVERIFY2(after[table.key()][row.key()] == row.value(), qPrintable(where + " changed"));
                    continue;
                }
                const QString id = w.value(QString("select id_master from %1 where code='%2'").arg(table.key(), row.key()));
                if (id.isEmpty() && row.value().at(0).toInt() == 3)
                    continue;
                QVERIFY2(id.toLongLong() > 0, qPrintable(where + " lost"));
            }
        }
        QCOMPARE(w.value("pragma integrity_check"), QStringLiteral("ok"));
        const auto trees = w.trees();
        QVERIFY(w.s.f.model().refreshSpatialIndex());
        const auto rebuilt = w.trees();
        for (int tree = 0; tree < trees.size(); ++tree)
            QVERIFY2(trees.at(tree) == rebuilt.at(tree), qPrintable(QString("tree %1 differs from a rebuild").arg(tree)));

        // The next run takes everything.
        const StepRun again = w.s.sync();
        QVERIFY(again.ok);
        // The photo's file goes by the page's other button.
        EdiServices& services = *w.s.f.services;
        const StepRun files = runSteps(services, w.s.f.server, services.syncPhotoCount(),
                                       [&services](int at) { return services.syncPhotoDo(at); }, &EdiServices::syncEvent,
                                       &EdiServices::syncPhotoNext);
        QVERIFY(files.ok);
        QVERIFY(!w.s.f.model().hasUpdates(true));
        for (auto table = before.begin(); table != before.end(); ++table) {
            for (auto row = table->begin(); row != table->end(); ++row) {
                const QString service = "get" + QString(findService(table.key())).mid(3);
                const QJsonArray stored = w.s.f.server.row(w.s.pkid, service, row.key());
                QVERIFY2(!stored.isEmpty(), qPrintable(table.key() + " " + row.key() + " not on the server"));
                QCOMPARE(stored.at(2).toInt(), row.value().at(0).toInt() == 3 ? 3 : 0);
            }
        }
    }

    static const char* findService(const QString& table)
    {
        for (const UploadService& up : uploadServices()) {
            if (table == QLatin1String(up.table))
                return up.service;
        }
        return "";
    }

    void addCases(const QList<int>& formats, const QStringList& kinds, bool everyStep)
    {
        QTest::addColumn<int>("formato");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("step");
        for (int formato : formats) {
            for (const QString& kind : kinds) {
                const bool all = everyStep || kind == "status";
                for (int step = 0; step < 54; ++step) {
                    if (all || kRepresentative.contains(step))
                        QTest::addRow("format %d %s step %d", formato, qPrintable(kind), step) << formato << kind << step;
                }
            }
        }
    }

    std::unique_ptr<World> m_worlds[2];

    World& world(int formato)
    {
        if (!m_worlds[formato]) {
            m_worlds[formato] = std::make_unique<World>();
            if (!m_worlds[formato]->build(formato))
                qWarning() << "the world of format" << formato << "could not be built";
        }
        return *m_worlds[formato];
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }

    void failedStepLosesNothing_data()
    {
        const QStringList asked = qEnvironmentVariable("KV_SYNC_FAULTS").split(',', Qt::SkipEmptyParts);
        const int formato = asked.value(0).toInt();
        if (asked.size() == 2)
            addCases({formato}, {asked.at(1)}, true);
        else
            addCases({formato}, kKinds, false);
    }
    void failedStepLosesNothing()
    {
        QFETCH(int, formato);
        QFETCH(QString, kind);
        QFETCH(int, step);
        World& w = world(formato);
        QVERIFY(w.reference.size() == 54);
        failAt(w, step, kind);
    }

    // A reply of the right syntax and the wrong shape fails its step with the usual failure
    // text; the table it was for and the stored times stay as they were, and the next run
    // against a sound server completes and brings what the bad reply should have.
    void wrongShapedReplyFailsItsStep_data()
    {
        QTest::addColumn<QString>("operation"); // sync, download or lotto
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("query");     // narrows the bad reply to requests carrying these items
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("step");          // the step that must fail (-1: not a stepwise operation)
        QTest::addColumn<QString>("table");     // left as it was by the failure
        QTest::addColumn<QString>("arrives");   // a count that the retry makes positive
        if (!defaultSelection())
            return;
        const QString changed = "select count(*) from tratte_ln where notes='cambiato sul server'";
        const QString lotItems = "select count(*) from computo_voci, sync_metadata where code_lotto=lotto";
        auto row = [](const char* tag, const char* op, const char* service, const char* query, const char* body,
                      int step, const char* table, const QString& arrives) {
            QTest::newRow(tag) << op << service << query << QByteArray(body) << step << table << arrives;
        };
        // Row services: "data" that is no array, rows shorter than the columns, a mistyped "srv".
        row("rows: data an object", "sync", "getTratteLn", "", R"({"srv":100,"data":{"0":[1,"X",0]}})", 5,
            "tratte_ln", changed);
        row("rows: data a string", "sync", "getTratteLn", "", R"({"srv":100,"data":"nessuna"})", 5, "tratte_ln",
            changed);
        row("rows: [id, code] only", "sync", "getTratteLn", "", R"({"srv":100,"data":[[1,"S1"]]})", 5, "tratte_ln",
            changed);
        row("rows: not arrays", "sync", "getZaruruza", "ntt=2", R"({"srv":100,"data":["S1"]})", 5,
            "zaruruza_tratte", "");
        row("rows: srv a text", "sync", "getTratteLn", "", R"({"srv":"100","data":[]})", 5, "tratte_ln", changed);
        row("rows in a download: data an object", "download", "getTratteLn", "", R"({"data":{}})", 5, "tratte_ln",
            changed);
        // Rows that cannot be stored as the server's: a null or 0 server id would make them
        // edits of this device never sent, and the next download would be refused.
        row("rows in a download: server id null", "download", "getNodiPt", "orig=0",
            R"j({"srv":104,"data":[[1,"NUL1",0,"n",0,"POINT (1389254 5145170)",null,null],)j"
            R"j([null,"NUL2",0,"n",0,"POINT (1389260 5145170)",null,null]]})j",
            2, "nodi_pt", "");
        row("rows: server id 0", "sync", "getTratteLn", "",
            R"j({"srv":100,"data":[[0,"NUL1",0,"n",0,"LINESTRING (0 0, 1 1)",null]]})j", 5, "tratte_ln", changed);
        row("rows: code empty", "sync", "getTratteLn", "",
            R"j({"srv":100,"data":[[7,"",0,"n",0,"LINESTRING (0 0, 1 1)",null]]})j", 5, "tratte_ln", changed);
        row("rows: source null", "sync", "getTratteLn", "",
            R"j({"srv":100,"data":[[7,"NUL1",null,"n",0,"LINESTRING (0 0, 1 1)",null]]})j", 5, "tratte_ln", changed);
        // Attachment lists.
        row("attachments: files an object", "download", "getAttachments", "what=node_photos", R"({"files":{}})", 15,
            "node_photos", "");
        row("attachments: files a string", "download", "getAttachments", "what=node_photos", R"({"files":"no"})", 15,
            "node_photos", "");
        row("attachments: short row", "download", "getAttachments", "what=node_photos", R"({"files":[[1,"P1","x"]]})", 15,
            "node_photos", "");
        // The decode-update check: edits per table, its lists and its time.
        const QByteArray editsText = R"({"id_log":7,"data":[{"table":"tratte_ln","edits":"3"}]})";
        row("decode updates: edits a text", "sync", "decoUpdates", "", editsText.constData(), 0, "tratte_ln", changed);
        row("decode updates: edits a fraction", "sync", "decoUpdates", "",
            R"({"id_log":7,"data":[{"table":"tratte_ln","edits":1.5}]})", 0, "tratte_ln", changed);
        row("decode updates: data an object", "sync", "decoUpdates", "", R"({"id_log":7,"data":{"tratte_ln":0}})", 0,
            "tratte_ln", changed);
        row("decode updates: tables a string", "sync", "decoUpdates", "", R"({"data":[],"tables":"IDCAVO"})", 0,
            "tratte_ln", changed);
        row("decode updates: dt_utc unreadable", "sync", "decoUpdates", "", R"({"dt_utc":"adesso","data":[]})", 0,
            "tratte_ln", changed);
        // The server time: unreadable, of another type, the epoch.
        // The decode check asks the server's clock first, so a bad clock ends step 0.
        row("server time: a word", "sync", "syncTime", "", R"({"dt_local":"domani"})", 0, "tratte_ln", changed);
        row("server time: a number", "sync", "syncTime", "", R"({"dt_local":20300101101500})", 0, "tratte_ln",
            changed);
        row("server time in a download: none", "download", "syncTime", "", R"({"status":"ok"})", 1, "", changed);
        row("server time in a download: the epoch", "download", "syncTime", "", R"({"dt_local":"19700101000000"})", 1,
            "", changed);
        // The project record.
        row("project record: a text", "download", "netProjectExt", "", R"({"project":"FAULT"})", 19, "", "");
        row("project record: priv a text", "download", "netProjectExt", "", R"({"priv":"7"})", 19, "", "");
        // The items of a newly chosen lot.
        row("lot items: no data", "lotto", "getVoci", "", R"({"status":"ok"})", -1, "computo_voci", lotItems);
        row("lot items: data an object", "lotto", "getVoci", "", R"({"data":{}})", -1, "computo_voci", lotItems);
    }
    void wrongShapedReplyFailsItsStep()
    {
        if (!defaultSelection())
            QSKIP("the default selections run it");
        QFETCH(QString, operation);
        QFETCH(QString, service);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(int, step);
        QFETCH(QString, table);
        QFETCH(QString, arrives);
        World& w = world(selectedFormat());
        QVERIFY(w.reference.size() == 54);
        QVERIFY(w.restore());
        EdiServices& services = *w.s.f.services;
        EdiModel& model = w.s.f.model();
        const QString path = kServices + service;
        // The synchronisation time and the lot's version; the decode tables' time too when the
        // decode-update check itself failed (else their refresh may have completed).
        const QString stored = step == 0 ? "select dt_sync, dt_sync_deco from sync_metadata"
                                         : "select dt_sync, lotto_version from sync_metadata";
        const QString rows = table.isEmpty() ? QString() : "select * from " + table + " order by code";

        if (operation == "lotto") {
            // The first lot's items are in; then another lot is chosen, as the export page does.
            const QStringList lots = w.value("select group_concat(code, ',') from computo_lotti").split(',');
            QVERIFY(lots.size() >= 2);
            QVERIFY(model.setMetadata("lotto", lots.at(0)) && model.setMetadata("lotto_version", "19700101000000"));
            QVERIFY(services.syncLotto());
            QVERIFY(w.value(arrives).toInt() > 0);
            QVERIFY(model.setMetadata("lotto", lots.at(1)) && model.setMetadata("lotto_version", "19700101000000"));
            const QString before = w.s.f.db->dump(rows) + "#" + w.s.f.db->dump(stored);
            QVERIFY(w.s.f.server.cannedReply(path, 200, body));
            QVERIFY(!services.syncLotto());
            QCOMPARE(w.s.f.db->dump(rows) + "#" + w.s.f.db->dump(stored), before);
            QVERIFY(services.syncLotto());
            QVERIFY(w.value(arrives).toInt() > 0);
            return;
        }

        const bool download = operation == "download";
        if (download)
            QVERIFY(services.downloadProjectSetParameters(w.s.pkid, w.s.formato ? "FAULT1" : "FAULT0", "descr",
                                                          QDateTime::currentDateTime(), 1, 0, 0, 0, 40, "040012",
                                                          w.s.formato, QString(), true));
        const QString before = rows.isEmpty() ? QString() : w.s.f.db->dump(rows);
        const QString storedBefore = w.s.f.db->dump(stored);
        QVERIFY(w.s.f.server.cannedReply(path, 200, body, 0, "application/json", 1, QString(), query));
        auto run = [&] { return download ? runDownload(services, w.s.f.server) : w.s.sync(); };

        const StepRun failed = run();
        QVERIFY(!failed.ok);
        // The failing service was asked by its step or, in a download, as the step before
        // ended; a step's services are asked ahead of their replies, so it may not be the
        // last one asked.
        QList<kvtest::ServerRequest> asked;
        for (int s = 0; s <= step && s < failed.requests.size(); ++s)
            asked += failed.requests.at(s);
        QStringList askedPaths;
        for (const kvtest::ServerRequest& r : std::as_const(asked))
            askedPaths << r.path.section('/', -1) + '?' + r.query;
        const bool askedIt = std::any_of(asked.cbegin(), asked.cend(),
                                         [&](const kvtest::ServerRequest& r) { return r.path == path; });
        QVERIFY2(askedIt, qPrintable(QString("step %1 did not ask %2: %3").arg(step).arg(service, askedPaths.join(", "))));
        QVERIFY2(download || failed.requests.value(step).size() > 0, qPrintable(QString("step %1 asked nothing").arg(step)));
        const QString failure = download ? "Errore, riprovare" : "Errore";
        QCOMPARE(failed.events.value(step + 1), failure);
        for (int later = step + 1; later < failed.requests.size(); ++later)
            QVERIFY2(failed.requests.at(later).isEmpty(), qPrintable(QString("step %1 asked the server").arg(later)));
        if (!rows.isEmpty())
            QCOMPARE(w.s.f.db->dump(rows), before);
        if (download) {
            // Not a finished project: dt_sync is as it was or, from step 1 on, the epoch; the
            // project says it is incomplete.
            QVERIFY(w.s.f.db->dump(stored) == storedBefore
                    || model.getDtSync() == QDateTime::fromString("19700101000000", "yyyyMMddHHmmss"));
            QVERIFY(model.isProjectDownloadIncomplete());
        } else {
            QCOMPARE(w.s.f.db->dump(stored), storedBefore);
        }

        const StepRun again = run();
        QVERIFY(again.ok);
        QVERIFY(!model.isProjectDownloadIncomplete());
        if (!arrives.isEmpty())
            QVERIFY2(w.value(arrives).toInt() > 0, qPrintable(arrives));
    }

    // A server time later than the server's own clock (its time service) would be stored as
    // the last synchronisation or decode time, or as a decode table's time, and every later
    // check would miss what the server changes until then: the step fails with nothing stored,
    // and the next run is clean.
    void serverTimeAfterItsClockFailsItsStep_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field");
        QTest::newRow("dt_utc") << "sync" << QByteArray(R"({"id_log":7,"dt_utc":"20991231000000","data":[]})") << "dt_utc";
        QTest::newRow("dt_local") << "sync" << QByteArray(R"({"id_log":7,"dt_local":"20991231000000","tables":[]})")
                                  << "dt_local";
        QTest::newRow("a decode table's time")
            << "sync" << QByteArray(R"({"id_log":7,"data":[],"tables":[{"table":"IDCAVO","dt_update":"20991231000000"}]})")
            << "tables";
        QTest::newRow("dt_utc in a download") << "download" << QByteArray(R"({"dt_utc":"20991231000000","data":[]})")
                                              << "dt_utc";
    }
    void serverTimeAfterItsClockFailsItsStep()
    {
        if (!defaultSelection())
            QSKIP("the default selections run it");
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        World& w = world(selectedFormat());
        QVERIFY(w.restore());
        EdiServices& services = *w.s.f.services;
        EdiModel& model = w.s.f.model();
        const bool download = operation == "download";
        if (download)
            QVERIFY(services.downloadProjectSetParameters(w.s.pkid, w.s.formato ? "FAULT1" : "FAULT0", "descr",
                                                          QDateTime::currentDateTime(), 1, 0, 0, 0, 40, "040012",
                                                          w.s.formato, QString(), true));
        const QString stored = "select dt_sync, dt_sync_deco from sync_metadata";
        const QString storedBefore = w.s.f.db->dump(stored) + w.s.f.db->dump("select * from deco_updates order by 1");
        QVERIFY(w.s.f.server.cannedReply(kServices + "decoUpdates", 200, body));
        auto run = [&] { return download ? runDownload(services, w.s.f.server) : w.s.sync(); };
        const StepRun failed = run();
        QVERIFY(!failed.ok);
        QCOMPARE(failed.events.value(1), download ? QStringLiteral("Errore, riprovare") : QStringLiteral("Errore"));
        QCOMPARE(services.lastFailure(),
                 QStringLiteral("La risposta del server a decoUpdates non è valida (campo \"%1\")").arg(field));
        QVERIFY(failed.services(0).contains("syncTime"));
        if (!download)
            QCOMPARE(w.s.f.db->dump(stored) + w.s.f.db->dump("select * from deco_updates order by 1"), storedBefore);
        QVERIFY(model.getDtSync().date().year() < 2099);

        QVERIFY(run().ok);
        QVERIFY(model.getDtSync().date().year() < 2099);
        QVERIFY(w.value("select count(*) from deco_updates where dt_update like '2099%'").toInt() == 0);
    }

    // A full disk when the synchronisation time is stored: the step fails, the closing text
    // says why (not only "Errore sync, riprovare"), and the edits wait for the next run.
    void fullDiskNamesTheReason()
    {
        if (!defaultSelection())
            QSKIP("the default selections run it");
        World& w = world(selectedFormat());
        QVERIFY(w.restore());
        const Unsent before = w.unsent();
        QVERIFY(!before.isEmpty());
        std::unique_ptr<kvtest::FileSizeLimit> full;
        const StepRun run = w.s.sync([&](int step) {
            // Step 20 sends no request: only this client's own files meet the limit.
            if (step == 20)
                full = std::make_unique<kvtest::FileSizeLimit>(1);
            else
                full.reset();
        });
        full.reset();
        QVERIFY(!run.ok);
        QCOMPARE(run.events.value(21), QStringLiteral("Errore"));
        QCOMPARE(w.s.f.services->lastFailure(),
                 QStringLiteral("Il database di lavoro non può essere scritto: spazio su disco esaurito"));
        QCOMPARE(w.unsent(), before);
        QVERIFY(w.s.sync().ok);
    }

    // A colleague changes a row on the server while this client's uploads are held, after this
    // run downloaded that row's table and in a table it does not upload: the next run brings
    // the change, and this client's own edits, before and after, all reach the server.
    void colleagueChangeDuringUploadsArrivesNextRun()
    {
        if (!defaultSelection())
            QSKIP("the default selections run it");
        for (auto& w : m_worlds) // they hold the one work database of this process
            w.reset();
        const int formato = selectedFormat();
        const QString code = formato ? "DUE1" : "DUE0";
        SyncFixture a;
        QVERIFY(a.f.ready() && a.f.server.loadProject(formato, 15, code) > 0);
        QVERIFY(a.load(code));
        QVERIFY(a.f.services->prepareSeed());
        // The held upload waits for the colleague's whole run.
        a.f.services->http().setStallSeconds(600);
        a.f.services->http().setDeadline(600, HttpClient::kDefaultBytesPerExtraSecond);

        OtherClient b(a.f.server.baseUrl());
        const QString passwordB = a.f.server.account("REV").password;
        QCOMPARE(a.f.server.account("REV").user, QString(kOtherUser));
        QCOMPARE(b.run(KV_PROJECTDOWNLOAD_PATH, {"--user", kOtherUser, "--password", passwordB, "--project", code}), 0);

        const QString mine = a.serverCode("zaruruza_nodi", 0), mineLater = a.serverCode("zaruruza_nodi", 1);
        const QString theirs = a.serverCode("zaruruza_tratte", 0);
        QVERIFY(!mine.isEmpty() && !mineLater.isEmpty() && !theirs.isEmpty());
        QVERIFY(applyClientEdits(a.f.model(), {clientEdit("inspection", "zaruruza_nodi", mine, "prima di A")}));
        QCOMPARE(b.edit({clientEdit("inspection", "zaruruza_tratte", theirs, "cambiata da B")}), 0);

        // A's run: its node inspection is posted at step 21, held there while B synchronises.
        QVERIFY(a.f.server.advanceClock(60));
        const QString post = kServices + "setZaruruza";
        bool colleagueDone = false;
        EdiServices& s = *a.f.services;
        const StepRun first = runSteps(
            s, a.f.server, s.syncCount(),
            [&](int step) {
                if (step != 21)
                    return s.syncDo(step);
                if (!a.f.server.failQuery(post, "ntt=1", kvtest::LoopbackServer::FailHold) || !s.syncDo(step))
                    return false;
                const bool held = QTest::qWaitFor([&] { return !a.f.server.requestsTo(post).isEmpty(); }, 120000);
                colleagueDone = held && a.f.server.advanceClock(2)
                    && b.run(KV_SYNC_PATH, {"--user", kOtherUser, "--password", passwordB}) == 0
                    && a.f.server.advanceClock(4);
                return a.f.server.releaseStalled();
            },
            &EdiServices::syncEvent, &EdiServices::syncNext);
        QVERIFY(colleagueDone);
        QVERIFY(first.ok);
        QCOMPARE(a.f.server.row(a.pkid, "getZaruruzaTratte", theirs).at(3).toString(), QStringLiteral("cambiata da B"));
        // This run had read that table before the change and uploads nothing there.
        QCOMPARE(first.services(37), QStringList{"getZaruruza?ntt=1"});
        QVERIFY(a.value("select notes from zaruruza_tratte where code='" + theirs + "'") != "cambiata da B");

        QVERIFY(applyClientEdits(a.f.model(), {clientEdit("inspection", "zaruruza_nodi", mineLater, "poi di A")}));
        QVERIFY(a.f.server.advanceClock(60));
        QVERIFY(a.sync().ok);
        QCOMPARE(a.value("select notes from zaruruza_tratte where code='" + theirs + "'"), QStringLiteral("cambiata da B"));
        for (const auto& [row, notes] : {std::pair{mine, "prima di A"}, std::pair{mineLater, "poi di A"}}) {
            QCOMPARE(a.value("select notes from zaruruza_nodi where code='" + row + "'"), QString(notes));
            QCOMPARE(a.f.server.row(a.pkid, "getZaruruzaNodi", row).at(3).toString(), QString(notes));
        }
        QCOMPARE(a.unsent("zaruruza_nodi") + a.unsent("zaruruza_tratte"), 0);
    }

    void cleanupTestCase()
    {
        for (auto& w : m_worlds)
            w.reset();
        EdiServices::cleanupHttpLibrary();
    }
};

KV_TEST_GUILESS_MAIN(TestSyncFaults)
#include "tst_syncfaults.moc"
