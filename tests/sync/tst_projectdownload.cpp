// The project download against the project-server double: the requests of every step for
// both formats, the tables it fills, failures, and the refusal over unsent changes.
#include <QtTest>

#include <QCryptographicHash>
#include <QSqlQuery>

#include "filesizelimit.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "stepdriver.h"

namespace {

// Table written by each service the double counts.
const QMap<QString, QString>& serviceTables()
{
    static const QMap<QString, QString> map = {
        {"getNodiPt", "nodi_pt"}, {"getNodiInf", "nodi_inf"}, {"getNodiInfAb", "nodi_inf_ab"},
        {"getNodiRete", "nodi_rete"}, {"getNodiReteAb", "nodi_rete_ab"}, {"getNodiItems", "nodi_items"},
        {"getNodiSheath", "nodi_sheath"}, {"getTratteLn", "tratte_ln"}, {"getTratteInf", "tratte_inf"},
        {"getTratteInfAb", "tratte_inf_ab"}, {"getTubiInTratte", "tubi_in_tratte"}, {"getTratteTubi", "tratte_tubi"},
        {"getTratteTubiAb", "tratte_tubi_ab"}, {"getTratteCavo", "tratte_cavo"}, {"getTratteSheath", "tratte_sheath"},
        {"getCollCavo", "collcavo"}, {"getSheath", "sheath"}, {"getTerminazione", "terminazione"},
        {"getTerminazioneDrop", "terminazione_drop"}, {"getTerminazioneNodi", "terminazione_nodi"},
        {"getRoeCivici", "roe_civici"}, {"getCivici", "civici"}, {"getZaruruzaNodi", "zaruruza_nodi"},
        {"getZaruruzaTratte", "zaruruza_tratte"}, {"getGrMaster", "ntt_gr_master"}, {"getGrTratte", "ntt_gr_tratte"},
        {"getGrNodi", "ntt_gr_nodi"}, {"getDocStorage", "doc_storage"}, {"getGrPermesso", "ntt_gr_permesso"},
        {"getGrDoc", "ntt_gr_doc"}, {"getAnagrafica", "anagrafica"}, {"getAnagraficaNodi", "anagrafica_nodi"},
        {"getVariantiNtts", "varianti_ntts"}, {"getAttachments-node_photos", "node_photos"},
        {"getAttachments-segment_photos", "segment_photos"}};
    return map;
}

// Tables that get an original copy in a format-0 download.
const QStringList kWithOriginal = {"nodi_pt", "nodi_inf", "nodi_rete", "tratte_ln", "tratte_inf", "tubi_in_tratte",
                                   "tratte_tubi", "tratte_cavo", "collcavo", "terminazione", "roe_civici"};

// What steps 2 to 20 ask for, per format.
QList<QStringList> expectedSteps(int formato, bool variant)
{
    auto wo = [](const QString& s) { return QStringList{s, s + "(orig)"}; };
    const bool ab = formato != 0;
    // A format-1 project has no original copies: its "(orig)" calls make no request.
    auto w = [&](const QString& s) { return ab ? QStringList{s} : wo(s); };
    QList<QStringList> steps;
    steps << QStringList{} // step 1: the decode update already gave the server time
          << w("getNodiPt") + QStringList{"getZaruruza?ntt=1"}
          << w(ab ? "getNodiInfAb" : "getNodiInf")
          << (ab ? w("getNodiReteAb") + w("getNodiItems") : w("getNodiRete"))
          << w("getTratteLn") + QStringList{"getZaruruza?ntt=2"}
          << w(ab ? "getTratteInfAb" : "getTratteInf")
          << w(ab ? "getTratteTubiAb" : "getTubiInTratte")
          << (ab ? QStringList{} : w("getTratteTubi"))
          << (ab ? w("getTratteSheath") + w("getNodiSheath") : w("getTratteCavo"))
          << w(ab ? "getSheath" : "getCollCavo")
          << (ab ? QStringList{"getTerminazioneDrop", "getTerminazioneNodi"} : w("getTerminazione") + w("getRoeCivici"))
          << QStringList{"getCivici"} << QStringList{} << QStringList{}
          << QStringList{"getAttachments", "getAttachments"}
          << QStringList{"getGrMaster", "getGrTratte", "getGrNodi"}
          << QStringList{"getDocStorage", "getGrPermesso", "getGrDoc"}
          << QStringList{"getAnagrafica", "getAnagraficaNodi"}
          << (variant ? QStringList{"netProjectExt", "getVariantiNtts"} : QStringList{"netProjectExt"})
          << QStringList{};
    return steps;
}

QJsonObject projectByCode(const kvtest::LoopbackServer& server, const QString& code)
{
    for (const QJsonValue& v : server.projects())
        if (v.toObject().value("code").toString() == code)
            return v.toObject();
    return {};
}

int countRows(WorkDbFixture& db, const QString& table)
{
    QSqlQuery q(db.db());
    if (!q.exec("select count(*) from " + table) || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool prepare(ServerFixture& f, const QJsonObject& project, const QString& vari, bool confirmed = false)
{
    return f.services->downloadProjectSetParameters(
        project.value("pkid").toInt(), project.value("code").toString(), "descr", QDateTime::currentDateTime(), 1, 0,
        0, 0, 40, "040012", project.value("formato").toInt(), vari, confirmed);
}

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1) : QByteArray();
}

const QStringList kDemo = {"--demo", "--projects", "1", "--project-nodes", "15"};

} // namespace

class TestProjectDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void everyStepOfBothFormats_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("vari");
        QTest::newRow("format 0") << "PJ101" << "";
        QTest::newRow("format 1 with its variant") << "DEMO1" << "V1";
    }

    void everyStepOfBothFormats()
    {
        QFETCH(QString, code);
        QFETCH(QString, vari);
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        QVERIFY(f.model().setMetadata("last_user", "progettista"));
        const QJsonObject project = projectByCode(f.server, code);
        QVERIFY2(!project.isEmpty(), qPrintable(code));
        const int formato = project.value("formato").toInt();
        QVERIFY(f.server.setClock("20300101101010"));

        QVERIFY(prepare(f, project, vari));
        QCOMPARE(f.model().getCurrentNetProject(), project.value("pkid").toInt());
        const StepRun run = runDownload(*f.services, f.server);
        QCOMPARE(run.events.size(), 21);
        QVERIFY(run.ok);
        for (int i = 0; i < 21; ++i)
            QCOMPARE(run.events.at(i), QStringLiteral("Operazione %1 / 21").arg(i + 1));

        // Step 0: the version check and the decode update; then each step's services.
        const QStringList first = run.services(0);
        QCOMPARE(first.value(0), QStringLiteral("ver"));
        QCOMPARE(first.value(1), QStringLiteral("decoUpdates"));
        const QList<QStringList> expected = expectedSteps(formato, !vari.isEmpty());
        // Each step asks its own services, in order. A table step followed by another may ask
        // that one's first service last, while its own last rows are applied (whether the
        // double logs it before the step ends is a matter of timing); the next step then does
        // not ask it again.
        const QSet<int> tableSteps = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18};
        QStringList asked;
        QStringList wanted;
        for (int step = 1; step < 21; ++step) {
            asked += run.services(step);
            wanted += expected.at(step - 1);
            QStringList got = run.services(step);
            const QStringList& own = expected.at(step - 1);
            const QStringList next = step < 20 ? expected.at(step) : QStringList();
            if (tableSteps.contains(step) && tableSteps.contains(step + 1) && !next.isEmpty() && !got.isEmpty()
                && got.last() == next.first())
                got.removeLast();
            QVERIFY2(got == own || (tableSteps.contains(step - 1) && got == own.mid(1)),
                     qPrintable(QStringLiteral("step %1: %2").arg(step).arg(run.services(step).join(' '))));
        }
        QCOMPARE(asked, wanted);
        // Every table request names the project, a new download and the variant.
        for (int step = 2; step < 19; ++step) {
            for (const kvtest::ServerRequest& r : run.requests.at(step)) {
                if (r.path.endsWith("getAttachments"))
                    continue;
                const QUrlQuery q(r.query);
                QCOMPARE(q.queryItemValue("pkid").toInt(), project.value("pkid").toInt());
                QCOMPARE(q.queryItemValue("newdwn"), QStringLiteral("1"));
                QCOMPARE(q.queryItemValue("vari"), vari);
                QCOMPARE(q.queryItemValue("dt_update"), QStringLiteral("19700101000000"));
            }
        }

        // The work tables hold every row the server has, originals only for format 0.
        const QJsonObject counts = project.value("rows").toObject();
        int checked = 0;
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            const QString table = serviceTables().value(it.key());
            // The variant's objects are its share of the network, checked below.
            if (table.isEmpty() || table == "varianti_ntts")
                continue;
            // The device's own session group is no server row.
            const QString rowsOf = table == "ntt_gr_master" ? table + " where code<>'TMP'" : table;
            QVERIFY2(countRows(*f.db, rowsOf) == it.value().toInt(),
                     qPrintable(QStringLiteral("%1: %2 of %3").arg(table).arg(countRows(*f.db, rowsOf)).arg(it.value().toInt())));
            if (kWithOriginal.contains(table) || table.endsWith("_ab") || table == "nodi_items"
                || table == "nodi_sheath" || table == "tratte_sheath" || table == "sheath") {
                const int orig = countRows(*f.db, table + "_orig");
                if (formato == 0)
                    QCOMPARE(orig, it.value().toInt());
                else
                    QVERIFY2(orig <= 0, qPrintable(table)); // empty, or no copy at all
            }
            ++checked;
        }
        QVERIFY(checked > 20);
        QCOMPARE(countRows(*f.db, "varianti_ntts") > 0, !vari.isEmpty());
        QVERIFY(counts.value("getNodiPt").toInt() > 0);

        // dt_sync is the decode update's server time, not later; the has-changes state is clear.
        const QDateTime dtSync = f.model().getDtSync();
        QVERIFY(dtSync.isValid());
        QVERIFY(dtSync > QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        QVERIFY(dtSync <= QDateTime::fromString("20300101101010", "yyyyMMddHHmmss").addSecs(14 * 3600));
        QVERIFY(!f.model().hasUpdates(true));
        QVERIFY(f.model().getMetadata("priv").toInt() > 0);

        // The spatial index holds the nodes, the routes and the photos.
        QCOMPARE(f.model().spatialIndex().count(0), counts.value("getNodiPt").toInt());
        QCOMPARE(f.model().spatialIndex().count(3), counts.value("getAttachments-node_photos").toInt());
        QCOMPARE(f.model().spatialIndex().count(2), counts.value("getAttachments-segment_photos").toInt());
    }

    void failedFirstStepStopsEveryLaterStep()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        QVERIFY(f.server.fail("/tivel/services/kvcoll/decoUpdates", kvtest::LoopbackServer::FailStatus, 500, -1));
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO0"), ""));
        const StepRun run = runDownload(*f.services, f.server);
        QCOMPARE(run.events.size(), 21);
        QVERIFY(!run.ok);
        QCOMPARE(run.events.first(), QStringLiteral("Operazione 1 / 21"));
        for (int step = 1; step < 21; ++step) {
            QCOMPARE(run.events.at(step), QStringLiteral("Errore, riprovare"));
            QVERIFY2(run.requests.at(step).isEmpty(), qPrintable(run.services(step).join(' ')));
        }
        QCOMPARE(countRows(*f.db, "nodi_pt"), 0);
    }

    // A failing service stops its step: the later services are not asked.
    void failedServiceStopsItsStep()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        QVERIFY(f.server.failQuery("/tivel/services/kvcoll/getNodiPt", "orig=1", kvtest::LoopbackServer::FailBadBody));
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO0"), ""));
        const StepRun run = runDownload(*f.services, f.server);
        QVERIFY(!run.ok);
        QCOMPARE(run.services(2), (QStringList{"getNodiPt", "getNodiPt(orig)"}));
        QCOMPARE(run.events.at(3), QStringLiteral("Errore, riprovare"));
        QCOMPARE(f.model().getDtSync().toString("yyyyMMddHHmmss"), QStringLiteral("19700101000000"));
    }

    // A download that stopped part-way leaves a project marked incomplete, also after a
    // restart: no edit session and no synchronisation (rows or files) until a download of it
    // completes.
    void interruptedDownloadIsMarkedUntilOneCompletes()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready() && f.model().setMetadata("last_user", "progettista"));
        const QJsonObject demo0 = projectByCode(f.server, "DEMO0");
        QVERIFY(prepare(f, demo0, ""));
        QVERIFY(f.server.fail("/tivel/services/kvcoll/getTratteLn", kvtest::LoopbackServer::FailStatus));
        QVERIFY(!runDownload(*f.services, f.server).ok);
        QVERIFY(countRows(*f.db, "nodi_pt") > 0);
        QCOMPARE(countRows(*f.db, "tratte_ln"), 0);

        // As the program starts again over the same work database.
        f.services.reset();
        f.db->model->closeDb();
        f.db->model.reset();
        f.db->model = std::make_unique<EdiModel>(QStringLiteral("KVCOLL"));
        QVERIFY(f.db->model->openDb() && f.db->model->createDbStructure() && f.db->model->refreshSpatialIndex());
        f.services = std::make_unique<EdiServices>(f.db->model.get());
        QCOMPARE(f.model().getCurrentNetProject(), demo0.value("pkid").toInt());
        QVERIFY(f.model().isProjectDownloadIncomplete());

        f.server.clearRequests();
        QCOMPARE(f.services->startEdit(), QStringLiteral("KO"));
        QVERIFY(f.calls("startEdit").isEmpty());
        EdiServices& s = *f.services;
        const StepRun sync = runSteps(s, f.server, s.syncCount(), [&s](int step) { return s.syncDo(step); },
                                      &EdiServices::syncEvent, &EdiServices::syncNext);
        QVERIFY(!sync.ok);
        for (const auto& requests : sync.requests)
            QVERIFY(requests.isEmpty());
        QCOMPARE(countRows(*f.db, "tratte_ln"), 0);
        const StepRun files = runSteps(s, f.server, s.syncPhotoCount(), [&s](int step) { return s.syncPhotoDo(step); },
                                       &EdiServices::syncEvent, &EdiServices::syncPhotoNext);
        QVERIFY(!files.ok);

        QVERIFY(prepare(f, demo0, ""));
        QVERIFY(f.model().isProjectDownloadIncomplete());
        QVERIFY(runDownload(*f.services, f.server).ok);
        QVERIFY(!f.model().isProjectDownloadIncomplete());
        QVERIFY(countRows(*f.db, "tratte_ln_orig") > 0);
        QVERIFY(runSteps(s, f.server, s.syncCount(), [&s](int step) { return s.syncDo(step); }, &EdiServices::syncEvent,
                         &EdiServices::syncNext)
                    .ok);
    }

    void unsentChangesRefuseUnlessConfirmed()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        const QJsonObject demo0 = projectByCode(f.server, "DEMO0");
        QVERIFY(prepare(f, demo0, ""));
        QVERIFY(runDownload(*f.services, f.server).ok);
        // An edit not sent yet.
        QVERIFY(f.db->exec({"update nodi_pt set id_master=0, notes='da inviare' where rowid=(select min(rowid) from nodi_pt)"}));
        const int nodes = countRows(*f.db, "nodi_pt");
        const QString mainDb = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/main.db";
        const QByteArray before = fileHash(mainDb);
        QVERIFY(!before.isEmpty());
        f.server.clearRequests();

        QVERIFY(!prepare(f, projectByCode(f.server, "DEMO1"), ""));
        QVERIFY(!f.services->downloadRefusal().isEmpty());
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(fileHash(mainDb), before);
        QCOMPARE(f.model().getCurrentNetProject(), demo0.value("pkid").toInt());

        // With the downloads folder unusable, or the disk full, the backup fails, and so does
        // the download, saying why; nothing is sent or emptied.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(!QFileInfo::exists(downloads));
        {
            QFile blocker(downloads);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY(!prepare(f, projectByCode(f.server, "DEMO1"), "", true));
        QCOMPARE(f.services->downloadRefusal(), "Impossibile salvare la copia di sicurezza del database\n" + downloads
                                                    + ": la cartella non può essere creata");
        QVERIFY(QFile::remove(downloads));
        {
            kvtest::FileSizeLimit full(64 * 1024);
            QVERIFY(full.active());
            QVERIFY(!prepare(f, projectByCode(f.server, "DEMO1"), "", true));
        }
        QVERIFY2(QRegularExpression("^Impossibile salvare la copia di sicurezza del database\n.+/Backup_Kelvra_\\d{14}"
                                    "\\.db: spazio su disco esaurito$")
                     .match(f.services->downloadRefusal())
                     .hasMatch(),
                 qPrintable(f.services->downloadRefusal()));
        QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList());
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(countRows(*f.db, "nodi_pt"), nodes);

        // Confirmed: a backup holding the edit comes first, then the tables are emptied.
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO1"), "", true));
        QCOMPARE(countRows(*f.db, "nodi_pt"), 0);
        const QString backup = f.model().getLastBackupDbFile();
        QVERIFY(backup.startsWith(downloads));
        QCOMPARE(QFile(backup).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        {
            QSqlDatabase copy = QSqlDatabase::addDatabase("QSQLITE", "backupcheck");
            copy.setDatabaseName(backup);
            QVERIFY(copy.open());
            QSqlQuery q(copy);
            QVERIFY(q.exec("select count(*) from nodi_pt where id_master=0 and notes='da inviare'"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            q.finish();
            copy.close();
        }
        QSqlDatabase::removeDatabase("backupcheck");
        QVERIFY(QFile::remove(backup));
    }

    // An open edit session of the loaded project is closed before the new one comes.
    void openEditSessionIsClosedFirst()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO0"), ""));
        QVERIFY(runDownload(*f.services, f.server).ok);
        QVERIFY(f.model().setMetadata_i("edit_ses", 7));
        f.server.clearRequests();
        QVERIFY(f.server.fail("/tivel/services/kvcoll/stopEdit", kvtest::LoopbackServer::FailStatus));
        QVERIFY(!prepare(f, projectByCode(f.server, "DEMO1"), ""));
        QCOMPARE(f.model().getMetadata("edit_ses"), QStringLiteral("7"));
        QVERIFY(countRows(*f.db, "nodi_pt") > 0);
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO1"), ""));
        const auto stops = f.calls("stopEdit");
        QCOMPARE(stops.size(), 2);
        QCOMPARE(QUrlQuery(stops.last().query).queryItemValue("id_log_start"), QStringLiteral("7"));
        QCOMPARE(f.model().getMetadata("edit_ses"), QStringLiteral("0"));
    }

    void projectRecordReply_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("priv");
        QTest::newRow("privileges only") << QJsonObject{{"priv", 5}} << true << "5";
        QTest::newRow("project and privileges")
            << QJsonObject{{"project", QJsonObject{{"descr", "Nuovo"}, {"status", 1}}}, {"priv", 3}} << true << "3";
        QTest::newRow("neither") << QJsonObject{} << true << "";
    }

    void projectRecordReply()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ok);
        QFETCH(QString, priv);
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO0"), ""));
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/netProjectExt", 200, json(reply)));
        QCOMPARE(f.services->downloadProjectExt(1), ok);
        QCOMPARE(f.model().getMetadata("priv"), priv);
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/netProjectExt", 200, "no json"));
        QVERIFY(!f.services->downloadProjectExt(1));
    }

    // The first download fills empty tables in bulk: afterwards every table and index is as
    // the schema makes it, also when a reply is refused part-way through a table.
    void firstDownloadLeavesSchemaAsCreated_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("complete") << false;
        QTest::newRow("refused part-way") << true;
    }
    void firstDownloadLeavesSchemaAsCreated()
    {
        QFETCH(bool, failing);
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready() && f.model().setMetadata("last_user", "progettista"));
        const QString schemaSql = "select type,name,tbl_name,sql from sqlite_master order by name";
        const QString schema = f.db->dump(schemaSql);
        QVERIFY(schema.contains("nodi_rete_ix1"));
        // Network nodes: a good row, then one a position short.
        const QByteArray good = R"([7001,"NR1",0,null,"N1","E1",1,1,1,0,null,1,1])";
        if (failing)
            QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/getNodiRete", 200,
                                         R"({"srv":104,"data":[)" + good + R"(,[7002,"NR2",0,null,"N2"]]})"));
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO0"), ""));
        const StepRun run = runDownload(*f.services, f.server);
        QCOMPARE(run.ok, !failing);
        QCOMPARE(f.db->dump(schemaSql), schema);
        QCOMPARE(f.model().isProjectDownloadIncomplete(), failing);
        QVERIFY(countRows(*f.db, "nodi_pt") > 0);
        QCOMPARE(countRows(*f.db, "nodi_rete") == 0, failing);
        if (!failing)
            return;
        // The service was fetched as the step before ended, and the copy's reply may have been
        // fetched ahead; nothing after the failure is applied or asked, and the failure names
        // the service that failed.
        QVERIFY(f.services->lastFailure().contains("getNodiRete"));
        QCOMPARE(countRows(*f.db, "nodi_rete_orig"), 0);
        const QStringList around = run.services(3) + run.services(4);
        const QStringList tail = around.mid(around.indexOf("getNodiRete"));
        QVERIFY2(tail == QStringList{"getNodiRete"} || tail == (QStringList{"getNodiRete", "getNodiRete(orig)"}),
                 qPrintable(around.join(' ')));
        for (int step = 5; step < 21; ++step)
            QVERIFY2(run.requests.at(step).isEmpty(), qPrintable(run.services(step).join(' ')));
    }

    // As a table step ends, the next step's first reply is fetched; a download left there and
    // started again does not apply that reply, fetched for the download left.
    void nextStepsFirstReplyIsFetchedAsAStepEnds()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready() && f.model().setMetadata("last_user", "progettista"));
        const QJsonObject project = projectByCode(f.server, "DEMO0");
        const QString path = "/tivel/services/kvcoll/getNodiRete";
        QVERIFY(f.server.cannedReply(path, 200,
                                     R"({"srv":104,"data":[[7001,"NRSTALE",0,null,"N1","E1",1,1,1,0,null,1,1]]})"));
        QVERIFY(prepare(f, project, ""));
        // Steps 0 to 3: the last of them fetches step 4's first service, which nobody runs.
        const StepRun left = runSteps(
            *f.services, f.server, 4, [&f](int step) { return f.services->downloadDo(step); },
            &EdiServices::downloadEvent, &EdiServices::downloadNext);
        QCOMPARE(left.events.size(), 4);
        // The double's log holds the whole run.
        auto askedAhead = [&] {
            int n = 0;
            for (const kvtest::ServerRequest& r : f.server.requestsTo(path))
                n += !r.query.contains("orig=1");
            return n;
        };
        QTRY_COMPARE(askedAhead(), 1);
        QCOMPARE(countRows(*f.db, "nodi_rete"), 0);

        QVERIFY(prepare(f, project, "", true));
        const StepRun again = runDownload(*f.services, f.server);
        QVERIFY(again.ok);
        QVERIFY(countRows(*f.db, "nodi_rete") > 0);
        QCOMPARE(countRows(*f.db, "nodi_rete where code='NRSTALE'"), 0);
        QCOMPARE(countRows(*f.db, "nodi_rete_orig where code='NRSTALE'"), 0);
    }

    // A reply is read on the thread that fetched it, ahead of its turn; one that does not read
    // cleanly fails on its turn, with the same log line and failure as if read then, after the
    // service before it was applied.
    void unreadableReplyFailsOnItsTurn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no JSON") << QByteArray("no json");
        QTest::newRow("key named twice") << QByteArray(R"({"srv":104,"data":[],"data":[]})");
        QTest::newRow("no object") << QByteArray("[]");
    }
    void unreadableReplyFailsOnItsTurn()
    {
        QFETCH(QByteArray, body);
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready() && f.model().setMetadata("last_user", "progettista"));
        // Step 4 asks the network items, then their original copy.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/getNodiRete", 200, body, 0, "application/json", 1,
                                     QString(), "orig=1"));
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO0"), ""));
        LogCapture log;
        const StepRun run = runDownload(*f.services, f.server);
        QVERIFY(!run.ok);
        QCOMPARE(log.matching("ERROR JSON parsing on EdiServices::downloadEntity").size(), 1);
        QVERIFY2(f.services->lastFailure().contains("La risposta del server a getNodiRete non è leggibile"),
                 qPrintable(f.services->lastFailure()));
        QVERIFY(countRows(*f.db, "nodi_rete") > 0);
        QCOMPARE(countRows(*f.db, "nodi_rete_orig"), 0);
        for (int step = 5; step < 21; ++step)
            QVERIFY2(run.requests.at(step).isEmpty(), qPrintable(run.services(step).join(' ')));
    }

    void tableServiceEdges()
    {
        ServerFixture f(QString::fromUtf8(kApiPassword), kDemo);
        QVERIFY(f.ready());
        QVERIFY(prepare(f, projectByCode(f.server, "DEMO1"), ""));
        f.server.clearRequests();
        // Format 1: an original copy is no request at all.
        QVERIFY(f.services->downloadEntity(1, true, "getNodiPt"));
        QVERIFY(f.calls("getNodiPt").isEmpty());
        // An unknown service, a reply without data; an empty data array is no failure.
        QVERIFY(!f.services->downloadEntity(1, false, "getNothing"));
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/getNodiPt", 200, json({{"srv", 104}})));
        QVERIFY(!f.services->downloadEntity(1, false, "getNodiPt"));
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/getNodiPt", 200, json({{"data", QJsonArray()}})));
        QVERIFY(f.services->downloadEntity(1, false, "getNodiPt"));
        QCOMPARE(countRows(*f.db, "nodi_pt"), 0);
    }
};

KV_TEST_MAIN(TestProjectDownload)

#include "tst_projectdownload.moc"
