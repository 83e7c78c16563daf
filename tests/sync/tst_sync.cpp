// The two-way synchronisation against the project-server double: the requests of every step,
// what is posted and downloaded again, local edits kept over server changes, failures.
#include <QtTest>

#include "kvtestmain.h"
#include "logcapture.h"
#include "syncfixture.h"

namespace {

// What a run asks step by step when the server changed `changed` (download services) and
// `pushed` upload services carry rows; a SYNC run posts nothing.
QList<QStringList> expectedRun(int formato, bool variant, bool push, const QStringList& changed,
                               const QStringList& pushed)
{
    const bool ab = formato != 0;
    auto only = [&](const QStringList& services) {
        QStringList out;
        for (const QString& s : services) {
            if (changed.contains(s))
                out << (s.startsWith("getZaruruza") ? (s.endsWith("Nodi") ? "getZaruruza?ntt=1" : "getZaruruza?ntt=2") : s);
        }
        return out;
    };
    auto posted = [&](const QStringList& services) {
        QStringList out;
        for (const QString& s : services) {
            if (push && pushed.contains(s))
                out << (s.startsWith("setZaruruza") ? "setZaruruza" : s);
        }
        return out;
    };
    auto again = [&](const QStringList& services) {
        QStringList out;
        for (const QString& s : services) {
            const QString up = "set" + s.mid(3);
            if (push && pushed.contains(up))
                out << (s.startsWith("getZaruruza") ? (s.endsWith("Nodi") ? "getZaruruza?ntt=1" : "getZaruruza?ntt=2") : s);
        }
        return out;
    };
    // The services of download steps 2 to 12 and 16 to 18.
    const QList<QStringList> tables = {
        {"getNodiPt", "getZaruruzaNodi"},
        {ab ? "getNodiInfAb" : "getNodiInf"},
        ab ? QStringList{"getNodiReteAb", "getNodiItems"} : QStringList{"getNodiRete"},
        {"getTratteLn", "getZaruruzaTratte"},
        {ab ? "getTratteInfAb" : "getTratteInf"},
        ab ? QStringList{} : QStringList{"getTubiInTratte"},
        {ab ? "getTratteTubiAb" : "getTratteTubi"},
        ab ? QStringList{"getTratteSheath", "getNodiSheath"} : QStringList{"getTratteCavo"},
        {ab ? "getSheath" : "getCollCavo"},
        ab ? QStringList{"getTerminazioneDrop", "getTerminazioneNodi"} : QStringList{"getTerminazione", "getRoeCivici"},
        {"getCivici"},
    };
    const QList<QStringList> groups = {{"getGrMaster", "getGrTratte", "getGrNodi"},
                                       {"getDocStorage", "getGrPermesso", "getGrDoc"},
                                       {"getAnagrafica", "getAnagraficaNodi"}};
    auto sets = [](const QStringList& gets) {
        QStringList out;
        for (const QString& g : gets)
            out << "set" + g.mid(3);
        return out;
    };

    QList<QStringList> steps;
    // The decode update's times are held against the server's clock of that moment.
    steps << QStringList{"decoUpdates", "syncTime"} << QStringList{};
    for (const QStringList& t : tables)
        steps << only(t);
    steps << QStringList{} << QStringList{} << QStringList{};
    for (const QStringList& g : groups)
        steps << only(g);
    steps << (variant ? QStringList{"netProjectExt", "getVariantiNtts"} : QStringList{"netProjectExt"});
    steps << QStringList{};
    for (int i = 0; i < 10; ++i)
        steps << posted(sets(tables.at(i)));
    steps << QStringList{};
    for (const QStringList& g : groups)
        steps << posted(sets(g));
    steps << QStringList{"stopEdit"};
    const bool anyPosted = !posted(pushed).isEmpty();
    steps << (anyPosted ? QStringList{"syncTime"} : QStringList{});
    for (int i = 0; i < 10; ++i)
        steps << again(tables.at(i));
    steps << QStringList{} << QStringList{};
    for (const QStringList& g : groups)
        steps << again(g);
    steps << (variant ? QStringList{"getVariantiNtts"} : QStringList{}) << QStringList{};
    return steps;
}

QString query(const StepRun& run, int step, int i, const QString& key)
{
    return QUrlQuery(run.requests.at(step).at(i).query).queryItemValue(key);
}

} // namespace

class TestSync : public ServerTestCase
{
    Q_OBJECT

private slots:
    // Each format with local edits of two services and a server change in one of them;
    // a read-only download runs in SYNC mode and posts nothing.
    void requestsOfEveryStep_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("vari");
        QTest::addColumn<int>("editMode");
        QTest::newRow("format 0, push") << "PJ101" << "" << 0;
        QTest::newRow("format 0, read-only: SYNC") << "PJ101" << "" << 1;
        QTest::newRow("format 1 with a variant, push") << "DEMO1" << "V1" << 0;
    }
    void requestsOfEveryStep()
    {
        QFETCH(QString, code);
        QFETCH(QString, vari);
        QFETCH(int, editMode);
        SyncFixture s;
        QVERIFY(s.load(code, vari, "progettista", editMode));
        const QString node = s.editInspection("zaruruza_nodi", "ispezione locale");
        const QString route = s.editInspection("zaruruza_tratte", "tratta locale");
        QVERIFY(!node.isEmpty() && !route.isEmpty());
        const QString group = s.value("select code from ntt_gr_master where id_master>0 order by pkid limit 1");
        QVERIFY(s.changeOnServer("getGrMaster", group, "dal server") > 0);

        const bool push = editMode != 1;
        const StepRun run = s.sync();
        QVERIFY(run.ok);
        QCOMPARE(run.events.size(), 54);
        QCOMPARE(run.events.at(53), QStringLiteral("Operazione 54/54"));
        const QList<QStringList> expected =
            expectedRun(s.formato, !vari.isEmpty(), push, {"getGrMaster"}, {"setZaruruzaNodi", "setZaruruzaTratte"});
        const QList<QStringList> got = requestedServices(run);
        for (int step = 0; step < 54; ++step)
            QVERIFY2(got.at(step) == expected.at(step),
                     qPrintable(QString("step %1: %2 != %3").arg(step).arg(got.at(step).join(','), expected.at(step).join(','))));

        QCOMPARE(query(run, 0, 0, "ev"), push ? QStringLiteral("PUSH") : QStringLiteral("SYNC"));
        QCOMPARE(s.value("select titolo from ntt_gr_master where code='" + group + "'"), QStringLiteral("dal server"));
        if (push) {
            // Both posts carry the edit, each to its inspection kind, and come back with ids.
            QCOMPARE(query(run, 21, 0, "ntt"), QStringLiteral("1"));
            QCOMPARE(query(run, 24, 0, "ntt"), QStringLiteral("2"));
            QCOMPARE(query(run, 21, 0, "vari"), vari);
            QCOMPARE(query(run, 21, 0, "project"), QString::number(s.pkid));
            QVERIFY(query(run, 21, 0, "id_log").toInt() > 0);
            QCOMPARE(query(run, 36, 0, "dt_last"), s.f.server.clock());
            QCOMPARE(s.unsent("zaruruza_nodi") + s.unsent("zaruruza_tratte"), 0);
            QCOMPARE(s.f.services->syncUnsentNote(), QString());
            QCOMPARE(s.f.model().getDtSync().toString("yyyyMMddHHmmss"), s.f.server.clock());
        } else {
            QCOMPARE(s.unsent("zaruruza_nodi"), 1);
            QCOMPARE(s.value("select notes from zaruruza_nodi where code='" + node + "'"), QStringLiteral("ispezione locale"));
            QCOMPARE(s.f.services->syncUnsentNote(), QStringLiteral("2 modifiche locali non ancora inviate"));
            QVERIFY(s.f.server.history().isEmpty());
        }
    }

    // A row changed here and on the server: the download keeps the local edit, the upload
    // posts it (last write wins) and the re-download brings it back with the server's id. The
    // run names the row whose server change it replaced and logs the values replaced; a row
    // that comes back only because this device posted it is no such case.
    void rowChangedOnBothSidesEndsAsTheLocalEdit()
    {
        SyncFixture s;
        QVERIFY(s.load("PJ101"));
        const QString code = s.editInspection("zaruruza_nodi", "modifica locale");
        const qint64 serverId = s.changeOnServer("getZaruruzaNodi", code, "modifica remota");
        QVERIFY(serverId > 0);

        LogCapture log;
        const StepRun run = s.sync();
        QVERIFY(run.ok);
        // The second request asks which kept rows the server changed after this device got them.
        QCOMPARE(run.services(2), (QStringList{"getZaruruza?ntt=1", "getZaruruza?ntt=1"}));
        // The values replaced are kept beside the work database, in the file the note names.
        const QString file = QFileInfo(s.f.model().getDbPath()).absolutePath() + "/valori_sostituiti.txt";
        QCOMPARE(s.f.services->replacedValuesPath(), file);
        QCOMPARE(s.f.services->syncReplacedNote(),
                 QStringLiteral("Le tue modifiche hanno sostituito quelle fatte sul server da un altro utente dopo il "
                                "tuo ultimo scarico: zaruruza_nodi %1 (i valori sostituiti sono nel file %2)")
                     .arg(code, file));
        const auto replacedLines = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                               : QStringList();
        };
        QCOMPARE(replacedLines().size(), 1);
        QVERIFY2(replacedLines().at(0).contains(" zaruruza_nodi " + code + ", versione del server ricevuta ")
                     && replacedLines().at(0).contains("\"modifica remota\""),
                 qPrintable(replacedLines().at(0)));
        QCOMPARE(QFile(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        const QStringList logged = log.lines().filter("replaces the server's version");
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.at(0).contains(code) && logged.at(0).contains("\"modifica remota\""));
        QCOMPARE(s.value("select notes from zaruruza_nodi where code='" + code + "'"), QStringLiteral("modifica locale"));
        QCOMPARE(s.value("select id_master from zaruruza_nodi where code='" + code + "'").toLongLong(), serverId);
        QCOMPARE(s.unsent("zaruruza_nodi"), 0);

        const QJsonArray history = s.f.server.history();
        QCOMPARE(history.size(), 1);
        const QJsonObject entry = history.at(0).toObject();
        QCOMPARE(entry.value("table").toString(), QStringLiteral("zaruruza_nodi"));
        QCOMPARE(entry.value("code").toString(), code);
        QCOMPARE(entry.value("row").toArray().at(0).toVariant().toLongLong(), serverId);
        QCOMPARE(entry.value("row").toArray().at(3).toString(), QStringLiteral("modifica locale"));

        // Edited again here: the server's row is this device's own post, nothing is replaced.
        QVERIFY(s.f.server.advanceClock(60));
        const QString pkid = s.value("select pkid from zaruruza_nodi where code='" + code + "'");
        QVariantMap form{{"pkid", pkid.toInt()}, {"notes", "ancora locale"}, {"fl_zaruruza", 1}, {"fl_da_coll", 0},
                         {"fl_anomalia", 0}};
        QVERIFY(s.f.model().setFormZaruruza(form, "zaruruza_nodi"));
        QVERIFY(s.sync().ok);
        QCOMPARE(s.f.services->syncReplacedNote(), QString());
        QCOMPARE(replacedLines().size(), 1);
        QCOMPARE(s.f.server.row(s.pkid, "getZaruruzaNodi", code).at(3).toString(), QStringLiteral("ancora locale"));
    }

    // A user who may only look: the posts are refused, the run fails and the edits stay unsent.
    void viewUserPostsAreRefusedAndEditsKept()
    {
        SyncFixture s;
        QVERIFY(s.load("PJ101", QString(), "osservatore"));
        const QString code = s.editInspection("zaruruza_nodi", "da non perdere");
        const StepRun run = s.sync();
        QVERIFY(!run.ok);
        QCOMPARE(run.services(21), QStringList{"setZaruruza"});
        for (int step = 22; step < 54; ++step) {
            QCOMPARE(run.events.at(step), QStringLiteral("Errore"));
            QVERIFY(run.requests.at(step).isEmpty());
        }
        QCOMPARE(s.unsent("zaruruza_nodi"), 1);
        QCOMPARE(s.value("select notes from zaruruza_nodi where code='" + code + "'"), QStringLiteral("da non perdere"));
        QVERIFY(s.f.server.history().isEmpty());
    }

    // In a step of several services the first failure ends the run there.
    void stepFailsAtItsFirstService()
    {
        SyncFixture s;
        QVERIFY(s.load("PJ101"));
        const QString group = s.value("select code from ntt_gr_master where id_master>0 order by pkid limit 1");
        QVERIFY(s.changeOnServer("getGrMaster", group, "uno") > 0);
        const QString link = s.value("select code from ntt_gr_tratte where id_master>0 order by pkid limit 1");
        QVERIFY(s.changeOnServer("getGrTratte", link, "due") > 0);
        QVERIFY(s.f.server.fail("/tivel/services/kvcoll/getGrMaster", kvtest::LoopbackServer::FailStatus));

        const StepRun run = s.sync();
        QVERIFY(!run.ok);
        QCOMPARE(run.services(16), QStringList{"getGrMaster"});
        for (int step = 17; step < 54; ++step)
            QVERIFY(run.requests.at(step).isEmpty());
        QCOMPARE(run.events.at(17), QStringLiteral("Errore"));
        QCOMPARE(s.f.model().getDtSync().toString("yyyyMMddHHmmss"), QLatin1String(kDownloadTime));
    }

    // The variant's objects at the end are a courtesy: their failure still ends in success.
    void failedVariantObjectsAtTheEndStillSucceed()
    {
        SyncFixture s;
        QVERIFY(s.load("DEMO1", "V1"));
        const StepRun run = s.sync([&](int step) {
            if (step == 52)
                s.f.server.fail("/tivel/services/kvcoll/getVariantiNtts", kvtest::LoopbackServer::FailStatus);
        });
        QVERIFY(run.ok);
        QCOMPARE(run.services(52), QStringList{"getVariantiNtts"});
        // Nothing was uploaded: no time asked again, the step-20 time stays.
        QVERIFY(run.requests.at(36).isEmpty());
        QCOMPARE(s.f.model().getDtSync().toString("yyyyMMddHHmmss"), s.f.server.clock());
    }

    // A new variant goes to the current project, or to the one named; the double takes it
    // outside a run (log id 0).
    void sendVariantToCurrentOrNamedProject()
    {
        SyncFixture s;
        QVERIFY(s.load("PJ101"));
        s.f.model().setNewVarianteJson(R"({"notes":"nuovo tracciato"})");
        s.f.server.clearRequests();
        QVERIFY(s.f.services->sendModifiedNt2("setVarianti"));
        QVERIFY(!s.f.services->sendModifiedNt2("setVarianti", 4242));
        const auto posts = s.f.calls("setVarianti");
        QCOMPARE(posts.size(), 2);
        QCOMPARE(QUrlQuery(posts.at(0).query).queryItemValue("project"), QString::number(s.pkid));
        QCOMPARE(QUrlQuery(posts.at(1).query).queryItemValue("project"), QStringLiteral("4242"));
        const QJsonArray data = QJsonDocument::fromJson(posts.at(0).body).object().value("data").toArray();
        QCOMPARE(data.at(0).toArray().at(3).toString(), QStringLiteral("nuovo tracciato"));
        // The unknown project is refused by the double, the current one records the variant.
        QCOMPARE(s.f.server.history().size(), 1);
        QVERIFY(!s.f.services->sendModifiedNt2("setNoSuchService"));
    }
};

KV_TEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
