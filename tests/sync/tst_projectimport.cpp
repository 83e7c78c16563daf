// Project and network-plan imports: the folder checks, the steps against the project-server
// double, and the finalisation's polling.
#include <QtTest>

#include "importfolder.h"
#include "kvtestmain.h"
#include "serverfixture.h"
#include "stepdriver.h"

namespace {

const QString kS = QStringLiteral("/tivel/services/kvcoll/");

// Makes the named (empty or small) files in a fresh folder.
bool makeFiles(const QString& folder, const QStringList& names)
{
    for (const QString& n : names) {
        QFile f(folder + "/" + n);
        // Each file holds its own name: enough for a check that goes by names, not for the double,
        // which reads the layers. realShapes() fills that gap.
        if (!f.open(QIODevice::WriteOnly) || f.write(n.toUtf8()) < 0)
            return false;
    }
    return true;
}

// The order dbf, shp, shx matters: networkPlanCheck() compares it with the uploads one by one.
// shape("address") gives address.dbf, address.shp, address.shx.
QStringList shape(const QString& base, const QString& suffix = QString())
{
    return {base + ".dbf" + suffix, base + ".shp" + suffix, base + ".shx" + suffix};
}

// Every required file of project format 0, load format 0, with the layer names as listed.
QStringList formatZeroFolder()
{
    QStringList names{"collegamento_cavo.csv", "collegamento_fo.csv", "nodi_inf.csv", "nodi_rete.csv",
                      "terminazione_civico.csv", "tratte_cabv.csv", "tratte_fo.csv", "tratte_inf.csv",
                      "tratte_tubi.csv", "tubi_in_tratte.csv"};
    return names + shape("nodi_ln") + shape("tratte_ln");
}

// A generated project's import folder (real shapefiles the double reads).
QString generatedFolder(const QTemporaryDir& dir, int nodes, int formato = 0, int loadFormat = 0, quint64 seed = 7)
{
    // The same options and seed give the same network, which later tests rely on to compare an
    // import with the generator's output. The caller owns the directory and must keep it until the
    // import is done.
    sampleproject::Options o;
    o.format = formato;
    o.nodes = nodes;
    o.seed = seed;
    QString error;
    if (!sampleproject::writeImportFolder(o, loadFormat, dir.path(), &error))
        qWarning() << error;
    return dir.path();
}

// Gives the named shapefile parts the content of the generated layer of a network-plan type.
bool realShapes(const QString& folder, int type, const QStringList& names)
{
    // The generated folder goes away on return, so the parts are copied out of it. They take the
    // names that the test gave its files: ebw_area_pfs.dbf gets the content of the type's own
    // layer with the same ending.
    QTemporaryDir gen;
    QString error;
    sampleproject::Options o;
    o.nodes = 20;
    if (!sampleproject::writePniFolder(o, type, gen.path(), &error))
        return false;
    if (!QFile::exists(gen.path() + "/" + sampleproject::pniLayerName(type) + ".shp"))
        return true; // a table layer
    for (const QString& n : names) {
        // The last four characters are the ending, lower-cased to match the generated file:
        // "X.SHP" gives ".shp".
        const QString ext = n.right(4).toLower();
        if (ext == ".csv")
            continue;
        // QFile::copy() does not overwrite, so the placeholder from makeFiles() has to go first.
        QFile::remove(folder + "/" + n);
        if (!QFile::copy(gen.path() + "/" + sampleproject::pniLayerName(type) + ext, folder + "/" + n))
            return false;
    }
    return true;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What drive() saw of an import: the announced texts, the number of requests and the final
// verdict. The default values stand for an import that the folder check refused or that broke off
// between steps.
struct Run
{
    QStringList events;
    int requests = 0;
    bool ok = false;
};

// Drives an import's steps as its page does; a step after a failure shows no text.
Run drive(ServerFixture& f, int count, const std::function<bool(int)>& doStep)
{
    Run run;
    QSignalSpy events(f.services.get(), &EdiServices::loadEvent);
    QSignalSpy nexts(f.services.get(), &EdiServices::loadNext);
    // Emptying the log here makes f.calls() after an import speak of that import alone, even when
    // a test runs several on one fixture.
    f.server.clearRequests();
    for (int step = 0; step < count; ++step) {
        // The spy keeps its signals, so the number to wait for grows with the step: one after step
        // 0, two after step 1. A refused step or a timeout returns the empty Run, with no events
        // collected.
        if (!doStep(step) || !kvtest::awaitSignals(nexts, step + 1, 120000))
            return run;
    }
    for (const auto& e : events)
        run.events << e.at(0).toString();
    run.requests = f.server.requests().size();
    // The steps signal loadNext even after a failure, so reaching the end proves nothing; the
    // verdict is asked from the services.
    run.ok = f.services->getSyncCanGo();
    return run;
}

// The order is fixed: the check finds the files, the parameters follow, and loadCount() is read
// last because it depends on the files found. With 16 files there are 18 steps.
Run importFolder(ServerFixture& f, const QString& folder, const QString& group = "MRV", int formato = 0,
                 int loadFormat = 0, int merge = 0)
{
    if (f.services->loadProjectCheckFormat(folder, formato, loadFormat) != "Ok")
        return {};
    // merge comes before loadFormat in this call and after it in importFolder() itself. Both are
    // plain integers, so a swap would compile unnoticed.
    f.services->loadProjectSetParameters(folder, "Nuovo", 40, group, 32632, "040012", formato, merge, loadFormat);
    return drive(f, f.services->loadCount(), [&f](int step) { return f.services->loadDo(step); });
}

// Writes to the program's own configuration file. The values reach the disk at the latest when ini
// is destroyed, so the call has to come before the import that should use them.
void shortPolling(int timeoutSeconds)
{
    QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
    ini.setValue("import/poll_timeout_s", timeoutSeconds);
    ini.setValue("import/poll_wait_ms", 50);
}

} // namespace

// Tests that reach the server set a seed and the last user first. The double lets "amministratore"
// import and turns "progettista" away, and it has a project 101 from the start, into which plans
// and merges go.
class TestProjectImport : public ServerTestCase
{
    Q_OBJECT

private slots:
    // Each row builds a folder from bare names and gives the check's answer. "mapped" pairs the
    // expected name, the key, with the entry actually found in the folder.
    void folderCheck_data()
    {
        QTest::addColumn<int>("formato");
        QTest::addColumn<int>("loadFormat");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("mapped"); // "key=entry" after the check

        const QStringList all = formatZeroFolder();
        QStringList upper = all;
        upper.replaceInStrings("nodi_ln.shp", "NODI_LN.SHP");
        QTest::newRow("case") << 0 << 0 << upper << "Ok" << QStringList{"nodi_ln.shp=NODI_LN.SHP"};
        // The file of the layer's name is taken over those whose name ends with it.
        QTest::newRow("old copies beside") << 0 << 0
                                           << (QStringList{"OLD_tratte_ln.dbf", "backup_nodi_inf.csv", "a_nodi_ln.shp"} + all)
                                           << "Ok"
                                           << QStringList{"tratte_ln.dbf=tratte_ln.dbf", "nodi_inf.csv=nodi_inf.csv",
                                                          "nodi_ln.shp=nodi_ln.shp"};
        QStringList prefixed = all;
        prefixed.replaceInStrings("tratte_ln.dbf", "x_tratte_ln.dbf");
        QTest::newRow("prefixed part") << 0 << 0 << prefixed << "Ok" << QStringList{"tratte_ln.dbf=x_tratte_ln.dbf"};
        // Two files that end with the layer's name and no plain one leave no way to choose, so the
        // check refuses and lists both.
        QStringList twoCopies = prefixed;
        twoCopies << "OLD_tratte_ln.dbf";
        QTest::newRow("two prefixed copies") << 0 << 0 << twoCopies
                                             << "File: tratte_ln.dbf ambiguo (OLD_tratte_ln.dbf, x_tratte_ln.dbf)"
                                             << QStringList();
        // An exact match in case gives no preference: the two spellings count as equals and the
        // check refuses. The row needs a file system that tells them apart.
        QTest::newRow("names differing in case") << 0 << 0 << (all + QStringList{"TRATTE_LN.dbf"})
                                                 << "File: tratte_ln.dbf ambiguo (TRATTE_LN.dbf, tratte_ln.dbf)"
                                                 << QStringList();
        // nodi_pt and tratte_cavo stand in for nodi_ln and tratte_cabv. The key stays the expected
        // name and just the entry changes.
        QStringList alternatives = all;
        for (const QString& f : shape("nodi_ln") + QStringList{"tratte_cabv.csv"})
            alternatives.removeAll(f);
        alternatives << shape("nodi_pt") << "tratte_cavo.csv";
        QTest::newRow("alternatives") << 0 << 0 << alternatives << "Ok"
                                      << QStringList{"nodi_ln.shp=nodi_pt.shp", "tratte_cabv.csv=tratte_cavo.csv"};
        QTest::newRow("name wins over alternative") << 0 << 0 << (all + shape("nodi_pt")) << "Ok"
                                                    << QStringList{"nodi_ln.dbf=nodi_ln.dbf"};
        // An optional layer may be incomplete: one part of strade is enough, and ebw_area_pfs.dbf
        // alone is filed under ebw_pfs.dbf.
        QTest::newRow("partial optional layer") << 0 << 0 << (all + QStringList{"strade.shp", "ebw_area_pfs.dbf"})
                                                << "Ok"
                                                << QStringList{"strade.shp=strade.shp", "ebw_pfs.dbf=ebw_area_pfs.dbf"};
        // A required layer needs its three parts. The check still keeps what it found, so
        // nodi_ln.shp stays listed after the refusal.
        QStringList partRequired = all;
        partRequired.removeAll("tratte_ln.shx");
        QTest::newRow("required part missing") << 0 << 0 << partRequired << "File: tratte_ln.shx non trovato"
                                               << QStringList{"nodi_ln.shp=nodi_ln.shp"};
        QTest::newRow("first missing") << 0 << 0 << QStringList{"leggimi.txt"} << "File: collegamento_cavo.csv non trovato"
                                       << QStringList();
        QTest::newRow("route/location by alternative")
            << 0 << 1 << (shape("ebw_location") + shape("underground_route")) << "Ok"
            << QStringList{"ebw_route.shp=underground_route.shp"};
        QTest::newRow("format 1 optional table") << 1 << 0
                                                 << (shape("underground_route") + shape("building") + shape("uub")
                                                     + QStringList{"terminazione.csv"})
                                                 << "Ok" << QStringList{"terminazione.csv=terminazione.csv"};
        QTest::newRow("empty folder") << 0 << 0 << QStringList() << "Cartella vuota" << QStringList();
    }

    void folderCheck()
    {
        QFETCH(int, formato);
        QFETCH(int, loadFormat);
        QFETCH(QStringList, files);
        QFETCH(QString, result);
        QFETCH(QStringList, mapped);
        WorkDbFixture db;
        QVERIFY(db.ok);
        EdiServices services(db.model.get());
        QTemporaryDir dir;
        QVERIFY(makeFiles(dir.path(), files));
        QCOMPARE(services.loadProjectCheckFormat(dir.path(), formato, loadFormat), result);
        // Splits "key=entry" at the equals sign. A key that is missing from the map gives an empty
        // string and so fails the comparison.
        for (const QString& m : mapped)
            QCOMPARE(services.filesToUpload().value(m.section('=', 0, 0)), m.section('=', 1));
        if (result == "Ok") {
            // Two steps surround the uploads, one that opens the import and one that closes it:
            // the 16 files of the "case" row make 18.
            QCOMPARE(services.loadCount(), services.filesToUpload().size() + 2);
            // As the folder dialog gives it.
            QCOMPARE(services.loadProjectCheckFormat(QUrl::fromLocalFile(dir.path()).toString(), formato, loadFormat),
                     result);
        }
    }

    void folderThatIsNot()
    {
        WorkDbFixture db;
        EdiServices services(db.model.get());
        QTemporaryDir dir;
        QCOMPARE(services.loadProjectCheckFormat(dir.path() + "/nope", 0, 0), QStringLiteral("Cartella non esistente"));
        // No name is suggested for a folder that does not exist. Once it does, its last path
        // component is the suggestion, unless a description is already given.
        QCOMPARE(services.loadProjectSuggestDescr(QUrl::fromLocalFile(dir.path() + "/Rete Est").toString(), ""),
                 QString());
        QVERIFY(QDir(dir.path()).mkdir("Rete Est"));
        QCOMPARE(services.loadProjectSuggestDescr(QUrl::fromLocalFile(dir.path() + "/Rete Est").toString(), ""),
                 QStringLiteral("Rete Est"));
        QCOMPARE(services.loadProjectSuggestDescr(dir.path(), "Ancona"), QStringLiteral("Ancona"));
    }

    void networkPlanCheck_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("expected");
        // "expected" lists the names the uploads go out under: the folder holds ebw_area_pfs.dbf,
        // the request says ebw_pfs.dbf.
        QTest::newRow("areas by alternative") << 2 << shape("ebw_area_pfs") << "Ok" << shape("ebw_pfs");
        QTest::newRow("shapefile layer as csv") << 4 << QStringList{"ripristini.csv"} << "File: ripristini.dbf non trovato"
                                                << QStringList();
        // A table layer is a single file, found regardless of case and sent in lower case.
        // strade.shp beside it is left alone.
        QTest::newRow("table layer") << 11 << QStringList{"ESITO_GRAFO.csv", "strade.shp"} << "Ok"
                                     << QStringList{"esito_grafo.csv"};
    }

    void networkPlanCheck()
    {
        QFETCH(int, type);
        QFETCH(QStringList, files);
        QFETCH(QString, result);
        QFETCH(QStringList, expected);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        // A plan goes into an existing project, so the current one has to be chosen before the
        // steps run.
        f.model().setCurrentNetProjectToManage(101);
        QTemporaryDir dir;
        QVERIFY(makeFiles(dir.path(), files));
        QVERIFY(result != "Ok" || realShapes(dir.path(), type, files)); // the double reads what it commits
        // A failed check first: the lists hold only the second one's files.
        QTemporaryDir other;
        QVERIFY(makeFiles(other.path(), shape("planimetria")));
        QCOMPARE(f.services->loadPniCheckFormat(other.path(), 0), QStringLiteral("Ok"));
        // Were the lists to keep the earlier files, the three parts of planimetria would turn up
        // among the uploads counted below.
        QCOMPARE(f.services->loadPniCheckFormat(dir.path(), type), result);
        if (result != "Ok")
            return;
        f.services->loadProjectSetParameters(dir.path(), "", 0, "", 3003, "", 0, 0, 0);
        // The count is the same for a table layer: contact, three parts, commit. With one file,
        // two of the part steps announce their text without sending anything.
        QCOMPARE(f.services->loadPNICount(type), 5);
        const Run run = drive(f, 5, [&f](int step) { return f.services->loadPNIDo(step); });
        QVERIFY(run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Send: dbf file", "Send: shp file", "Send: shx file",
                                          "Finalizzazione caricamento"}));
        const auto sent = f.calls("appendMainFile");
        QCOMPARE(sent.size(), expected.size()); // a table layer: one request
        for (int i = 0; i < sent.size(); ++i)
            QCOMPARE(QUrlQuery(sent.at(i).query).queryItemValue("file"), expected.at(i));
        // The commit numbers the types from 1 and the check from 0: type 2 goes out as 3, type 11
        // as 12.
        const QUrlQuery commit(f.calls("finalizeLoad").at(0).query);
        QCOMPARE(commit.queryItemValue("type"), QString::number(type + 1));
        QCOMPARE(commit.queryItemValue("epsg"), QStringLiteral("3003"));
        QVERIFY(commit.queryItemValue("id_log").toInt() > 0);
    }

    void networkPlanLogIdFromTheLastUpload()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        f.model().setCurrentNetProjectToManage(101);
        QTemporaryDir dir;
        QVERIFY(makeFiles(dir.path(), shape("address")));
        QCOMPARE(f.services->loadPniCheckFormat(dir.path(), 12), QStringLiteral("Ok"));
        f.services->loadProjectSetParameters(dir.path(), "", 0, "", 32632, "", 0, 0, 0);
        // The third upload gets a reply with a status but no log id. The commit that follows
        // carries id_log 0, so nothing left from the first two parts is used in its place.
        QVERIFY(f.server.cannedReply(kS + "appendMainFile", 200, R"({"status":"ok"})", 0, "application/json", 1,
                                     "POST", "file=address.shx"));
        const Run run = drive(f, 5, [&f](int step) { return f.services->loadPNIDo(step); });
        QVERIFY(!run.ok); // the double never saw the last file
        const QUrlQuery commit(f.calls("finalizeLoad").at(0).query);
        QCOMPARE(commit.queryItemValue("id_log"), QStringLiteral("0"));
        QCOMPARE(commit.queryItemValue("type"), QStringLiteral("13"));
    }

    void importRunsAndEncodesEveryValue()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        QTemporaryDir dir;
        generatedFolder(dir, 12);
        QVERIFY(QFile::remove(dir.path() + "/planimetria.shx")); // an optional layer in part
        const Run run = importFolder(f, QUrl::fromLocalFile(dir.path()).toString(), "A&B C");
        QVERIFY(run.ok);
        const int n = f.services->filesToUpload().size();
        // The plan counts two parts after the removal, so 21 files go up instead of 22.
        QCOMPARE(n, 10 + 3 + 3 + 3 + 2); // tables, nodes, routes, streets, two parts of the plan
        QCOMPARE(run.events.size(), n + 2);
        QCOMPARE(run.events.at(0), QStringLiteral("Contatto il server"));
        QCOMPARE(run.events.at(1), QStringLiteral("Upload file 2/33"));
        QCOMPARE(run.events.last(), QStringLiteral("Chiusura import"));
        // A bare & in the group would end the parameter early, so it must arrive as %26 and the
        // space as %20. The code 040012 keeps its leading zero because it travels as text.
        const auto open = f.calls("newProject").at(0);
        QVERIFY2(open.query.contains("&groupid=A%26B%20C&") && open.query.contains("&ic=040012&"),
                 qPrintable(open.query));
        // Uploads in the ascending order of the expected names, with the folder's bytes.
        const auto sent = f.calls("appendMainFile");
        QCOMPARE(sent.size(), n);
        QCOMPARE(QUrlQuery(sent.at(0).query).queryItemValue("file"), QStringLiteral("collegamento_cavo.csv"));
        QCOMPARE(QUrlQuery(sent.last().query).queryItemValue("file"), QStringLiteral("tubi_in_tratte.csv"));
        QCOMPARE(sent.at(0).body, fileBytes(dir.path() + "/collegamento_cavo.csv"));
        QCOMPARE(f.services->describeProject(f.model().getCurrentNetProjectToManage()).value("descr").toString(),
                 QStringLiteral("Nuovo"));
        const auto checks = f.calls("finalizeLoad");
        QCOMPARE(checks.size(), 3); // async, then two checks
        QVERIFY(checks.at(1).query.startsWith("run=check&runsrv=srv-1&runtsk="));
    }

    // "polls" tells the double how long the task stays unfinished, -1 for good; "outcome" is how
    // it ends. "checkFailure" is an HTTP status forced on the checks, 0 for none.
    void polling_data()
    {
        QTest::addColumn<int>("polls");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("checkFailure");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok, then no status") << 2 << "ok" << 0 << true;
        QTest::newRow("done at once") << 0 << "ok" << 0 << true;
        QTest::newRow("ok, then KO") << 1 << "error" << 0 << false;
        QTest::newRow("ok, then 500") << 2 << "ok" << 500 << false;
        QTest::newRow("never ending") << -1 << "ok" << 0 << false;
    }

    void polling()
    {
        QFETCH(int, polls);
        QFETCH(QString, outcome);
        QFETCH(int, checkFailure);
        QFETCH(bool, ok);
        ServerFixture f;
        QVERIFY(f.ready());
        // Two seconds bound the never-ending row, which relies on the client's own timeout to
        // finish.
        shortPolling(2);
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        HttpClient control;
        QString answer;
        QCOMPARE(control.post(f.server.baseUrl() + "/_ctl/import", nullptr, json({{"polls", polls}, {"outcome", outcome}}),
                              answer, QString(), QString()),
                 200);
        // The match on run=check spares the first finalizeLoad request, which starts the task, so
        // the failure hits the polling and not the start.
        if (checkFailure)
            QVERIFY(f.server.failQuery(kS + "finalizeLoad", "run=check", kvtest::LoopbackServer::FailStatus,
                                       checkFailure));
        QTemporaryDir dir;
        const Run run = importFolder(f, generatedFolder(dir, 8));
        QCOMPARE(run.ok, ok);
        // The rows that fail do so in the last step, after its text was announced, so they too
        // have the full number of events.
        QVERIFY(run.events.size() == f.services->loadCount());
    }

    void refusalsEndWithoutLaterRequests()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "progettista"));
        QTemporaryDir dir;
        generatedFolder(dir, 8);
        const Run run = importFolder(f, dir.path());
        QVERIFY(!run.ok);
        // The opening is refused, yet drive() got through its steps, or there would be no event
        // here at all. The later steps signal without text and without uploading.
        QCOMPARE(run.events, QStringList{"Contatto il server"}); // no text after the failure
        QVERIFY(f.calls("appendMainFile").isEmpty());
        QVERIFY(f.calls("finalizeLoad").isEmpty());

        // The double reads the layers: a node layer whose index never arrived fails the task.
        QVERIFY(f.model().setMetadata("last_user", "amministratore"));
        // The double never stores this part, as the canned reply answers in its place, while the
        // client sees an upload that went well.
        QVERIFY(f.server.cannedReply(kS + "appendMainFile", 200, R"({"status":"ok"})", 0, "application/json", 1,
                                     "POST", "file=nodi_ln.shx"));
        const Run broken = importFolder(f, dir.path());
        QVERIFY(!broken.ok);
        // One request: the task failed at once, so no check followed. The good import in
        // importRunsAndEncodesEveryValue() has three.
        QCOMPARE(f.calls("finalizeLoad").size(), 1);

        // Parts that disagree (the attributes of 3 nodes beside 8 shapes) or no shapefile at all.
        QTemporaryDir small;
        generatedFolder(small, 3);
        // Each pair names one part and its wrong content. The three-node dbf is valid by itself;
        // it fails because the shp beside it has eight shapes.
        for (const auto& bad : {std::make_pair(QString("nodi_ln.dbf"), fileBytes(small.path() + "/nodi_ln.dbf")),
                                std::make_pair(QString("tratte_ln.shp"), QByteArray("not a shapefile"))}) {
            QTemporaryDir copy;
            generatedFolder(copy, 8);
            QFile f2(copy.path() + "/" + bad.first);
            QVERIFY(f2.open(QIODevice::WriteOnly | QIODevice::Truncate) && f2.write(bad.second) == bad.second.size());
            f2.close();
            QVERIFY(!importFolder(f, copy.path()).ok);
            QCOMPARE(f.calls("finalizeLoad").size(), 1);
        }
    }

    // The double reads the node and route layers into the new project: the download brings
    // the generator's nodes and routes, where the generator put them.
    void generatedFolderImportedThenDownloaded_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("formato");
        QTest::addColumn<int>("loadFormat");
        QTest::newRow("format 0, NT2") << "MRV" << 0 << 0;
        QTest::newRow("format 0, route/location") << "MRV" << 0 << 1;
        QTest::newRow("format 1, shapefiles") << "VM" << 1 << 0;
    }

    void generatedFolderImportedThenDownloaded()
    {
        QFETCH(QString, group);
        QFETCH(int, formato);
        QFETCH(int, loadFormat);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        QTemporaryDir dir;
        const Run run = importFolder(f, generatedFolder(dir, 40, formato, loadFormat), group, formato, loadFormat);
        QVERIFY(run.ok);
        const int pkid = f.model().getCurrentNetProjectToManage();
        QVERIFY(pkid > 0);

        QVERIFY(f.services->downloadProjectSetParameters(pkid, QStringLiteral("IMP%1").arg(pkid), "Nuovo",
                                                         QDateTime::currentDateTime(), 1, 0, 0, 0, 40, "040012",
                                                         formato, QString()));
        QVERIFY(runDownload(*f.services, f.server).ok);
        // The options repeat those of generatedFolder(), 40 nodes and its default seed 7, so
        // generate() builds the very network that was imported. Changing one place means changing
        // the other.
        sampleproject::Options o;
        o.format = formato;
        o.nodes = 40;
        o.seed = 7;
        const sampleproject::Project generated = sampleproject::generate(o);
        QCOMPARE(f.db->count("nodi_pt"), generated.find("getNodiPt")->rows);
        QCOMPARE(f.db->count("tratte_ln"), generated.find("getTratteLn")->rows);
        // The first node, there and back through UTM 32N (the stored envelope is whole metres).
        const QJsonArray first = QJsonDocument::fromJson(generated.find("getNodiPt")->json)
                                     .object().value("data").toArray().at(0).toArray();
        // Cuts the numbers out of text such as "POINT (700000.5 4800000.2)": after the first
        // opening bracket, up to the closing one, split at the space into x and y.
        const QStringList xy = first.at(5).toString().section('(', 1).section(')', 0, 0).split(' ');
        const QStringList stored =
            f.db->dump(QStringLiteral("select xmin, ymin from nodi_pt where code='%1'").arg(first.at(1).toString()))
                .split('|');
        QCOMPARE(stored.size(), 2);
        // The generated value is floored to whole metres like the stored one, and one metre either
        // way absorbs the conversions: 700000.5 floors to 700000, and 699999 to 700001 pass.
        QVERIFY2(qAbs(stored.at(0).toDouble() - std::floor(xy.at(0).toDouble())) <= 1
                     && qAbs(stored.at(1).toDouble() - std::floor(xy.at(1).toDouble())) <= 1,
                 qPrintable(stored.join(' ') + " / " + xy.join(' ')));
        QCOMPARE(f.db->dump(QStringLiteral("select lunghezza_cm is not null from tratte_ln limit 1")), QStringLiteral("1"));
    }

    // Into a project of the server: rows of the same code are replaced, the others added.
    void mergedImportReplacesByCode()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        // Reads the double's own state, not the client's copy. -1 means that project 101 is
        // missing, while an absent service would give 0.
        auto rows = [&f](const char* service) {
            for (const QJsonValue& p : f.server.projects())
                if (p.toObject().value("pkid").toInt() == 101)
                    return p.toObject().value("rows").toObject().value(service).toInt();
            return -1;
        };
        const int nodes = rows("getNodiPt");
        QVERIFY(nodes > 0);
        // The project's own network (seed = pkid), then another one beside it.
        QTemporaryDir same, other;
        // Seed 101 and the same number of nodes rebuild the project's own codes, so the rows are
        // replaced and the count stays. The last argument is the project to merge into.
        QVERIFY(importFolder(f, generatedFolder(same, nodes, 0, 0, 101), "MRV", 0, 0, 101).ok);
        QCOMPARE(rows("getNodiPt"), nodes);
        // Another seed gives codes the project does not have, so the five nodes are added.
        QVERIFY(importFolder(f, generatedFolder(other, 5, 0, 0, 9), "MRV", 0, 0, 101).ok);
        QCOMPARE(rows("getNodiPt"), nodes + 5);
        QCOMPARE(f.model().getCurrentNetProjectToManage(), 101);
    }

    // A committed network-plan layer is the project's background layer: the plan replaces its
    // layer, each kind of area its own rows of "cno".
    void networkPlanCommitBecomesBackgroundLayer()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        f.model().setCurrentNetProjectToManage(101);
        // Writes a plan folder of the given type and takes it through check, parameters and the
        // five steps. The folder lives until drive() has returned, as the steps read from it.
        auto commit = [&f](int type) {
            QTemporaryDir dir;
            sampleproject::Options o;
            o.nodes = 30;
            QString error;
            if (!sampleproject::writePniFolder(o, type, dir.path(), &error)
                || f.services->loadPniCheckFormat(dir.path(), type) != "Ok")
                return false;
            f.services->loadProjectSetParameters(dir.path(), "", 0, "", 32632, "", 0, 0, 0);
            return drive(f, 5, [&f](int step) { return f.services->loadPNIDo(step); }).ok;
        };
        // Asks the double directly for a layer. A failed request gives an empty array, the same as
        // an empty layer, so the callers check for content where it matters.
        auto layer = [&f](const QString& name) {
            QString answer;
            HttpClient http;
            const int code = http.get(f.server.baseUrl() + kS + "getBackgroundLayer?pkid=101&layer=" + name
                                          + "&version=518&vari=&work_app=KVCOLL&bbox=",
                                      nullptr, answer, kApiUser, QString::fromUtf8(kApiPassword));
            return code == 200 ? QJsonDocument::fromJson(answer.toUtf8()).object().value("data").toArray()
                               : QJsonArray();
        };
        const int generatedPlan = layer("planimetria").size();
        const int generatedAreas = layer("cno").size();
        QVERIFY(generatedPlan > 0 && generatedAreas > 0);
        QVERIFY(commit(0));
        const QJsonArray plan = layer("planimetria");
        // Without this, an empty layer would pass the loop below.
        QVERIFY(!plan.isEmpty());
        for (const QJsonValue& row : plan) // the generated outlines are gone
            QVERIFY(row.toArray().at(4).toString().startsWith("POLYGON"));
        QVERIFY2(plan.at(0).toArray().at(4).toString().startsWith("POLYGON ((138"),
                 qPrintable(plan.at(0).toArray().at(4).toString())); // back in EPSG:3857
        QVERIFY(commit(0));
        QCOMPARE(layer("planimetria").size(), plan.size()); // replaced, not added

        // Type 2 is committed twice with type 6 between. The second time replaces its own rows and
        // leaves the others.
        QVERIFY(commit(2) && commit(6) && commit(2));
        QMap<QString, int> kinds;
        for (const QJsonValue& row : layer("cno"))
            ++kinds[row.toArray().at(5).toString()];
        // Four rows of each committed kind, not eight for the one committed twice, and the number
        // of generated CNO rows is unchanged.
        QCOMPARE(kinds, (QMap<QString, int>{{"CNO", generatedAreas}, {"ebw_pfs", 4}, {"ebw_area_pfp", 4}}));
        // A table layer has no background layer and still commits.
        QVERIFY(commit(11));
    }

    void descriptionCheckNamesTheLatest()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setSeed("Dev1") && f.model().setMetadata("last_user", "amministratore"));
        // No import step runs before the description check in this test, so the server address and
        // the seed are fetched by hand.
        QVERIFY(f.services->fetchAPIServer() && f.services->prepareSeed());
        // Three descriptions match apart from case, and two of them share the latest date; the
        // first of those wins. "Altro" is newer still but has another description.
        const QByteArray reply = R"({"projects":[
            {"descr":"Rete Est","dt_load":"20240101120000","status":1},
            {"descr":"RETE EST","dt_load":"20240301083000","status":2},
            {"descr":"rete est","dt_load":"20240301083000","status":3},
            {"descr":"Altro","dt_load":"20250101120000","status":1}]})";
        QVERIFY(f.server.cannedReply(kS + "listProjects", 200, reply));
        const QString text = f.services->loadProjectCheckDescr("rete Est", 40);
        QCOMPARE(text.section('\n', 0, 0), QStringLiteral("RETE EST"));
        QVERIFY(text.endsWith("\nCaricato il: 01/03/2024 08:30:00"));
        QCOMPARE(QUrlQuery(f.calls("listProjects").last().query).queryItemValue("id_prov"), QStringLiteral("40"));
        // With no project of that description the answer is an empty string, which is how a caller
        // can tell that the name is free.
        QVERIFY(f.server.cannedReply(kS + "listProjects", 200, R"({"projects":[]})"));
        QCOMPARE(f.services->loadProjectCheckDescr("rete Est", 40), QString());
    }
};

KV_TEST_GUILESS_MAIN(TestProjectImport)
#include "tst_projectimport.moc"
