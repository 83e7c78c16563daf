// The work-database backup and its upload against the project-server double: an owner-only
// file, never over an earlier one, the exact bytes on the server and no secret in them.
#include <QtTest>

#include <QCryptographicHash>
#include <QSettings>

#include "kvtestmain.h"
#include "memorysecretstore.h"
#include "serverconfig.h"
#include "serverfixture.h"
#include "stepdriver.h"

namespace {

// Hands runSteps the step count, a callback that starts one step, and the two signals that carry
// the step's text and ask for the next step. The lambda holds the services by reference, so the
// fixture has to outlive the run.
StepRun runBackup(ServerFixture& f)
{
    EdiServices& s = *f.services;
    return runSteps(s, f.server, s.bakCount(), [&s](int step) { return s.bakDo(step); }, &EdiServices::syncEvent,
                    &EdiServices::syncNext);
}

// Works as runBackup does, but on the upload's own pair of signals. Listening to the backup's pair
// here would miss the texts and the Next of an upload.
StepRun runUpload(ServerFixture& f)
{
    EdiServices& s = *f.services;
    const int count = s.bakSendCount();
    return runSteps(s, f.server, count, [&s](int step) { return s.bakSendDo(step); },
                    &EdiServices::syncEventBackupSend, &EdiServices::syncNextBackupSend);
}

// Gives an empty array both for a file that cannot be opened and for one with no content. A caller
// that needs the content must therefore check for emptiness, as the upload test does.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace

class TestBackup : public ServerTestCase
{
    Q_OBJECT

private slots:
    void backupIsOwnerOnlyAndNeverReplacesAnother()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        const StepRun run = runBackup(f);
        QVERIFY(run.ok);
        QCOMPARE(run.events, QStringList{"Backup nodi/tratte"});
        const QString path = f.model().getLastBackupDbFile();
        QVERIFY(path.startsWith(downloads() + "/Backup_Kelvra_"));
        // The mask keeps only the read and write bits of group and others. Mode 0600 leaves
        // nothing and passes, while 0644 would leave ReadGroup and ReadOther and fail.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(QFile::remove(path));

        // A backup within the same second as another finds its name taken: it fails and
        // leaves the other file alone. Names are taken for the next half minute.
        QStringList taken;
        const QDateTime now = QDateTime::currentDateTime();
        // The names must follow the backup's own pattern to the second, or the run below would
        // find a free name and succeed. Starting at 10:00:00, the loop takes the names ending in
        // 100000 to 100029.
        for (int s = 0; s < 30; ++s) {
            const QString name = downloads() + "/Backup_Kelvra_" + now.addSecs(s).toString("yyyyMMddHHmmss") + ".db";
            QFile other(name);
            QVERIFY(other.open(QIODevice::WriteOnly));
            // The text reaches the disk when the QFile is destroyed at the end of each turn, so
            // all thirty files are complete before the backup starts.
            other.write("earlier backup");
            taken << name;
        }
        QVERIFY(!runBackup(f).ok);
        for (const QString& name : taken) {
            // This catches an overwritten or emptied file and also a deleted one, since readFile
            // returns an empty array for a missing file.
            QCOMPARE(readFile(name), QByteArray("earlier backup"));
            QFile::remove(name);
        }
        // The database is open again all the same.
        QVERIFY(f.model().setMetadata("last_user", "dopo"));
    }

    void uploadSendsTheExactBytesAndNoSecret()
    {
        // The store is declared before the fixture so that it outlives it, and it is installed
        // first so that it is in place when the fixture is built.
        kvtest::MemorySecretStore secrets;
        SecretStore::setInstance(&secrets);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->fetchAPIServer() && f.services->prepareSeed());
        const QString remembered = QStringLiteral("Ricordàmi-42");
        QVERIFY(f.model().rememberPassword("progettista", remembered));
        const QString bingKey = QStringLiteral("BingKeyAbc123Xyz");
        {
            // The inner block matters: QSettings writes its pending change at the latest when it
            // is destroyed, so the key is in the file before the backup runs.
            QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
            ini.setValue("maps/bing_key", bingKey);
        }
        QVERIFY(runBackup(f).ok);
        const QByteArray bytes = readFile(f.model().getLastBackupDbFile());
        QVERIFY(!bytes.isEmpty());

        // Without a log file: the database only, and the run succeeds.
        QFile::remove(EdiServices::logFilePath());
        const StepRun run = runUpload(f);
        QVERIFY(run.ok);
        // Both files are announced although there is no log to send. Only the server's list, with
        // its single entry, shows that the second step sent nothing.
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Invio file 1", "Invio file 2"}));
        const QJsonArray kept = f.server.backups();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).toObject().value("type").toInt(), 1);
        QCOMPARE(kept.at(0).toObject().value("prefix").toString(), f.model().getSeed());
        const QByteArray sent = QByteArray::fromBase64(kept.at(0).toObject().value("bytes").toString().toLatin1());
        QCOMPARE(sent, bytes);
        // A password could also leak as its hash. The byte search is case-sensitive, so the
        // hexadecimal MD5 is looked for in both lower and upper case.
        const QByteArray md5 = QCryptographicHash::hash(remembered.toUtf8(), QCryptographicHash::Md5).toHex();
        for (const QByteArray& secret : {QByteArray(kApiPassword), remembered.toUtf8(), md5, md5.toUpper(),
                                         bingKey.toUtf8()})
            QVERIFY2(!sent.contains(secret), secret.constData());
        // The store is a local variable, so its address must not stay registered once this
        // function returns.
        SecretStore::setInstance(nullptr);
        QVERIFY(QFile::remove(f.model().getLastBackupDbFile()));
    }

    void refusedDatabaseStopsTheLogToo()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->fetchAPIServer() && f.services->prepareSeed());
        // Before any backup of this run of the program there is nothing to send.
        StepRun run = runUpload(f);
        QVERIFY(!run.ok);
        QVERIFY(f.server.backups().isEmpty());

        QVERIFY(runBackup(f).ok);
        QVERIFY(QDir().mkpath(downloads()));
        QFile log(EdiServices::logFilePath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("riga di log\n");
        // Closing flushes the line to disk, so the upload reads the whole log.
        log.close();
        // The ordered failure serves one request only: the third run below passes without anything
        // being withdrawn.
        QVERIFY(f.server.fail("/tivel/API/doBackup", kvtest::LoopbackServer::FailStatus));
        run = runUpload(f);
        QVERIFY(!run.ok);
        // Index 2 is the log's step. The database step still shows its normal text and makes
        // exactly one request, so it is not retried; after its failure the log's step shows the
        // error text and sends nothing.
        QCOMPARE(run.events.at(2), QStringLiteral("Errore"));
        QCOMPARE(run.requests.at(1).size(), 1);
        QVERIFY(run.requests.at(2).isEmpty());
        QVERIFY(f.server.backups().isEmpty());

        // Accepted: both files, the log as type 2.
        run = runUpload(f);
        QVERIFY(run.ok);
        const QJsonArray kept = f.server.backups();
        // The double keeps adding to one list, so two entries mean that the refused upload left
        // none behind.
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.at(1).toObject().value("type").toInt(), 2);
        QCOMPARE(QByteArray::fromBase64(kept.at(1).toObject().value("bytes").toString().toLatin1()),
                 QByteArray("riga di log\n"));
        QFile::remove(EdiServices::logFilePath());
        QVERIFY(QFile::remove(f.model().getLastBackupDbFile()));

        // A failed version check: every step says "Errore" and nothing goes.
        EdiServices fresh(&f.model());
        // A null version is what makes the check fail. A new EdiServices is used because
        // f.services has already been through fetchAPIServer.
        QVERIFY(f.server.setVersionReply(QJsonObject{{"ver_win", QJsonValue()}}));
        f.server.clearRequests();
        const int count = fresh.bakSendCount();
        run = runSteps(fresh, f.server, count, [&fresh](int step) { return fresh.bakSendDo(step); },
                       &EdiServices::syncEventBackupSend, &EdiServices::syncNextBackupSend);
        QVERIFY(!run.ok);
        // Here even step 0 shows the error, unlike the refused upload above, whose first two texts
        // were normal.
        QCOMPARE(run.events, (QStringList{"Errore", "Errore", "Errore"}));
        for (const auto& step : run.requests)
            QVERIFY(step.isEmpty() || step.at(0).path.endsWith("/ver"));
    }
};

KV_TEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
