// Downloading a 50,000-row decode table from its JSON text, beside parsing the same text
// with QJsonDocument and inserting the rows with one prepared statement in one transaction.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include "benchmain.h"
#include "edimodel.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"

namespace {

// Not constants: main passes both through kvbench::scaled before building the input.
int kRows = 50000;
int kRuns = 5;

// Works on a copy, since sorting reorders it. An even count yields the upper middle value: {1, 2,
// 3, 4} gives 3. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The reference side: parsing happens in here, so the caller's timer covers it along with the
// delete, the inserts and the commit.
bool plainInsert(QSqlDatabase& db, const QString& reply)
{
    const QJsonArray rows = QJsonDocument::fromJson(reply.toUtf8()).object().value(QLatin1String("deco")).toArray();
    db.transaction();
    QSqlQuery q(db);
    q.exec(QStringLiteral("delete from idcavo"));
    q.prepare(QStringLiteral("REPLACE into idcavo(pkid,descr,nfibre) values(?,?,?)"));
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        // JSON numbers arrive as doubles, exact for integers up to 2^53; a missing id would become
        // 0.
        q.bindValue(0, qint64(row.value(QLatin1String("id")).toDouble()));
        q.bindValue(1, row.value(QLatin1String("descr")).toString());
        q.bindValue(2, qint64(row.value(QLatin1String("attr1")).toDouble()));
        if (!q.exec())
            return false;
    }
    q.finish();
    return db.commit();
}

// The table's rows as both sides store them.
QByteArray rowsOf(QSqlDatabase& db)
{
    QByteArray all;
    QSqlQuery q(db);
    // A fixed order lets the two results be compared byte for byte, however the rows were
    // inserted.
    q.exec(QStringLiteral("select pkid, descr, nfibre from idcavo order by pkid"));
    while (q.next())
        all += q.value(0).toByteArray() + '|' + q.value(1).toString().toUtf8() + '|' + q.value(2).toByteArray() + '\n';
    return all;
}

} // namespace

KV_BENCH_MAIN(bench_decoinsert)
{
    if (!kvbench::start("bench_decoinsert", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kRows = kvbench::scaled(kRows, 300);
    kRuns = kvbench::scaled(kRuns, 1);
    kvbench::PrivateHome privateHome; // everything written goes below it
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    EdiModel model(QStringLiteral("KVCOLL"));
    if (!model.openDb() || !model.createDbStructure()) {
        QTextStream(stderr) << "cannot create the work database\n";
        return 1;
    }

    QJsonArray rows;
    // The attr1 values cycle in steps of 12: row 1 gets 12, row 23 gets 276 and row 24 gets 0.
    for (int i = 1; i <= kRows; ++i)
        rows.append(QJsonObject{{"id", i}, {"descr", QStringLiteral("Cavo %1 fibre monomodali").arg(i)}, {"attr1", 12 * (i % 24)}});
    const QString reply = QString::fromUtf8(QJsonDocument(QJsonObject{{"deco", rows}}).toJson(QJsonDocument::Compact));

    std::vector<double> decoMs, refMs;
    QByteArray oursRows, refRows;
    const QDateTime t = QDateTime::currentDateTime();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (!model.decoInsert(QStringLiteral("IDCAVO"), t, reply))
            return 1;
        decoMs.push_back(timer.nsecsElapsed() / 1e6);

        // Held while this loop uses the model's connection directly, and taken only once
        // decoInsert has returned.
        model.lockDb();
        // Must run before plainInsert, which empties and refills the same table. It also precedes
        // the timer restart, so reading the rows back is not counted.
        if (run == 0)
            oursRows = rowsOf(*model.getDb());
        timer.start();
        const bool ok = plainInsert(*model.getDb(), reply);
        refMs.push_back(timer.nsecsElapsed() / 1e6);
        if (run == 0)
            refRows = rowsOf(*model.getDb());
        // Unlocks before the failure test, so that an early return does not leave the lock held.
        model.unlockDb();
        if (!ok)
            return 1;
    }
    // A ratio above 1 means decoInsert was slower than the reference.
    const double d = median(decoMs), r = median(refMs);
    QTextStream(stdout) << "decoInsert, " << kRows << " rows: decoInsert " << d << " ms, reference " << r
                        << " ms, ratio " << d / r << "\n";
    model.closeDb();
    // The emptiness test keeps two empty tables from passing as equal.
    kvbench::check(!oursRows.isEmpty() && oursRows == refRows, "the stored rows differ (%d and %d bytes)",
                   int(oursRows.size()), int(refRows.size()));
    return kvbench::exitStatus();
}
