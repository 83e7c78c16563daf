// Two clients of one project on one project-server double, each with its own account, home,
// work database and device seed: client A is this process, client B is other processes
// (kv-projectdownload, the edit helper, kv-sync). They edit different rows and the same ones
// and synchronise in turns A, B, A: both databases end holding the same rows, the server
// keeps the last write of each row and every accepted version in its history, and an account
// that may only look cannot change what the others wrote.
#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include "clientedits.h"
#include "kvtestmain.h"
#include "otherclient.h"
#include "sampleproject.h"
#include "syncfixture.h"

namespace {

constexpr auto kProject = "PJ101";
constexpr auto kViewer = "osservatore";

// The tables a format-0 download fills, each with its download-layout columns.
struct TableColumns
{
    QString table;
    QStringList columns;
};
QList<TableColumns> downloadTables(QSqlDatabase db)
{
    sampleproject::Options options;
    options.nodes = 2;
    QList<TableColumns> out;
    for (const sampleproject::Reply& r : sampleproject::generate(options).replies) {
        if (r.columns.isEmpty() || r.table.isEmpty())
            continue;
        const QSqlRecord record = db.record(r.table);
        TableColumns t{r.table, {"id_master", "code", "source"}};
        for (const QString& c : r.columns) {
            if (record.contains(c) && !t.columns.contains(c))
                t.columns << c;
        }
        out << t;
    }
    return out;
}

// A table's rows in those columns, ordered by code, values quoted as SQL literals.
QStringList rowsOf(QSqlDatabase db, const TableColumns& t)
{
    QStringList quoted;
    for (const QString& c : t.columns)
        quoted << "quote(" + c + ")";
    QSqlQuery q(db);
    QStringList rows;
    if (!q.exec("select " + quoted.join(',') + " from " + t.table + " order by code, pkid"))
        return {"ERROR " + t.table};
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < t.columns.size(); ++i)
            values << q.value(i).toString();
        rows << values.join('|');
    }
    return rows;
}

// The history's versions of one row: the value of a download-layout column and the client.
QList<QPair<QString, QString>> versions(const QJsonArray& history, const QString& table, const QString& code,
                                        int position)
{
    QList<QPair<QString, QString>> out;
    for (const QJsonValue& v : history) {
        const QJsonObject o = v.toObject();
        if (o.value("table").toString() == table && o.value("code").toString() == code)
            out << qMakePair(o.value("row").toArray().at(position).toString(), o.value("client").toString());
    }
    return out;
}

} // namespace

class TestSyncTwoClients : public ServerTestCase
{
    Q_OBJECT

private slots:
    void lastWriteWinsAndNothingIsLost()
    {
        SyncFixture a;
        QVERIFY(a.load(kProject));
        QVERIFY(a.f.services->isSeedOk() || a.f.services->prepareSeed());
        const QString seedA = a.f.model().getSeed();

        OtherClient b(a.f.server.baseUrl());
        const QString passwordB = a.f.server.account("REV").password;
        QCOMPARE(a.f.server.account("REV").user, QString(kOtherUser));
        QCOMPARE(b.run(KV_PROJECTDOWNLOAD_PATH, {"--user", kOtherUser, "--password", passwordB, "--project", kProject}), 0);

        const QString onlyA = a.serverCode("zaruruza_nodi", 0), onlyB = a.serverCode("zaruruza_nodi", 1), both = a.serverCode("zaruruza_nodi", 2);
        const QString group = a.serverCode("ntt_gr_master", 0);
        const QString deletedByB = a.serverCode("zaruruza_tratte", 0);
        QVERIFY(!onlyA.isEmpty() && !onlyB.isEmpty() && !both.isEmpty() && !group.isEmpty() && !deletedByB.isEmpty());
        QVERIFY(group != "TMP");

        QVERIFY(applyClientEdits(a.f.model(), {clientEdit("inspection", "zaruruza_nodi", onlyA, "solo A"),
                                               clientEdit("inspection", "zaruruza_nodi", both, "prima A"),
                                               clientEdit("group", "ntt_gr_master", group, "gruppo di a"),
                                               clientEdit("newgroup", "ntt_gr_master", QString(), "nuovo di a")}));
        QCOMPARE(b.edit({clientEdit("inspection", "zaruruza_nodi", onlyB, "solo B"),
                         clientEdit("inspection", "zaruruza_nodi", both, "poi B"),
                         clientEdit("group", "ntt_gr_master", group, "gruppo di b"),
                         clientEdit("newgroup", "ntt_gr_master", QString(), "nuovo di b"),
                         clientEdit("delete", "zaruruza_tratte", deletedByB)}),
                 0);

        // A, B, then A, each a minute after the other.
        QVERIFY(a.f.server.advanceClock(60));
        QVERIFY(a.sync().ok);
        QVERIFY(a.f.server.advanceClock(60));
        QStringList linesB;
        QCOMPARE(b.run(KV_SYNC_PATH, {"--user", kOtherUser, "--password", passwordB}, &linesB), 0);
        QCOMPARE(linesB.last(), QStringLiteral("Completato con successo"));
        QVERIFY(a.f.server.advanceClock(60));
        QVERIFY(a.sync().ok);

        // Both databases hold the same rows, every one sent.
        QSqlDatabase dbB = b.db();
        QVERIFY(dbB.isOpen());
        const QList<TableColumns> tables = downloadTables(a.f.db->db());
        QVERIFY(tables.size() > 15);
        for (const TableColumns& t : tables) {
            const QStringList here = rowsOf(a.f.db->db(), t);
            const QStringList there = rowsOf(dbB, t);
            QVERIFY2(here == there, qPrintable(QString("%1:\n A %2\n B %3").arg(t.table, here.join("\n   "), there.join("\n   "))));
            QCOMPARE(a.unsent(t.table), 0);
        }
        const QString seedOfB = [&] {
            QSqlQuery q(dbB);
            return q.exec("select install_prefix from first_run") && q.next() ? q.value(0).toString() : QString();
        }();
        b.closeDb();
        QVERIFY(!seedA.isEmpty() && !seedOfB.isEmpty() && seedA != seedOfB);

        // The last write wins; what it overwrote stays in the history with its client.
        QCOMPARE(a.value("select notes from zaruruza_nodi where code='" + both + "'"), QStringLiteral("poi B"));
        QCOMPARE(a.value("select notes from zaruruza_nodi where code='" + onlyA + "'"), QStringLiteral("solo A"));
        QCOMPARE(a.value("select notes from zaruruza_nodi where code='" + onlyB + "'"), QStringLiteral("solo B"));
        QCOMPARE(a.value("select titolo from ntt_gr_master where code='" + group + "'"), QStringLiteral("GRUPPO DI B"));
        QCOMPARE(a.value("select source from zaruruza_tratte where code='" + deletedByB + "'"), QStringLiteral("3"));
        QCOMPARE(a.value("select count(*) from ntt_gr_master where titolo in ('NUOVO DI A','NUOVO DI B')"),
                 QStringLiteral("2"));
        QVERIFY(a.value("select code from ntt_gr_master where titolo='NUOVO DI A'").startsWith(seedA + "_"));
        QVERIFY(a.value("select code from ntt_gr_master where titolo='NUOVO DI B'").startsWith(seedOfB + "_"));

        const QJsonArray history = a.f.server.history();
        QCOMPARE(history.size(), 9);
        using Versions = QList<QPair<QString, QString>>;
        QCOMPARE(versions(history, "zaruruza_nodi", both, 3), (Versions{{"prima A", seedA}, {"poi B", seedOfB}}));
        QCOMPARE(versions(history, "zaruruza_nodi", onlyA, 3), (Versions{{"solo A", seedA}}));
        QCOMPARE(versions(history, "zaruruza_nodi", onlyB, 3), (Versions{{"solo B", seedOfB}}));
        QCOMPARE(versions(history, "ntt_gr_master", group, 3),
                 (Versions{{"GRUPPO DI A", seedA}, {"GRUPPO DI B", seedOfB}}));
        QCOMPARE(a.f.server.row(a.pkid, "getZaruruzaNodi", both).at(3).toString(), QStringLiteral("poi B"));
        QCOMPARE(a.f.server.row(a.pkid, "getZaruruzaTratte", deletedByB).at(2).toInt(), 3);

        // An account that may only look, on B's device: its run fails, the server keeps
        // what A and B wrote and B's new edit waits unsent.
        QCOMPARE(a.f.server.account("VIEW").user, QString(kViewer));
        QCOMPARE(b.edit({clientEdit("inspection", "zaruruza_nodi", both, "da osservatore")}), 0);
        QCOMPARE(b.run(KV_SYNC_PATH, {"--user", kViewer, "--password", a.f.server.account("VIEW").password}, &linesB), 1);
        QCOMPARE(linesB.last(), QStringLiteral("Errore sync, riprovare"));
        QCOMPARE(a.f.server.history().size(), 9);
        QCOMPARE(a.f.server.row(a.pkid, "getZaruruzaNodi", both).at(3).toString(), QStringLiteral("poi B"));
        QSqlQuery q(b.db());
        QVERIFY(q.exec("select notes, ifnull(id_master,0) from zaruruza_nodi where code='" + both + "'") && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("da osservatore"));
        QCOMPARE(q.value(1).toInt(), 0);
        q.clear();
        b.closeDb();
    }
};

KV_TEST_GUILESS_MAIN(TestSyncTwoClients)
#include "tst_synctwoclients.moc"
