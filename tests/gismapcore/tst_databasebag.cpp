/*
 * Checks that DatabaseBag hands out SQLite connections by file id, one holder at a time, and keeps
 * a separate connection for each thread that asks. Two small tile files with different
 * descriptions are written once for the run, and each test builds its own bag over them, so
 * reading a description back tells which file a connection belongs to. A test adds a file, gets
 * the connection, uses it and releases the id before another thread can have it. Qt's list of
 * connection names is shared by the whole process, so the tests also use it to see what a bag
 * leaves behind.
 */
#include "databasebag.h"
#include "kvtestmain.h"

#include <QAtomicInt>
#include <QSemaphore>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace vyk;

namespace {

// A small MBTiles file: tiles are stored with TMS rows (counted from the south).
bool writeMbtiles(const QString& path, const QString& description)
{
    bool ok = false;
    {
        // The connection has a name of its own so that Qt's default connection is left alone and
        // the name can be used again for the second file.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec("create table metadata (name text, value text)")
                 && q.exec("create table tiles (zoom_level integer, tile_column integer, "
                           "tile_row integer, tile_data blob)")
                 && q.prepare("insert into metadata values ('description', ?)");
            q.addBindValue(description);
            // Each later statement runs only while ok holds, so the first failure is what the
            // caller gets, even if later inserts could have worked.
            ok = ok && q.exec();
            // XYZ tile (0, 0, 1), the north-west one, is TMS row 1.
            ok = ok && q.exec("insert into tiles values (1, 0, 1, x'4e57')")
                 && q.exec("insert into tiles values (1, 0, 0, x'5357')");
        }
    }
    // The block above has ended by now, so the query and the database handle are gone. Removing a
    // connection while a handle still refers to it makes Qt warn and breaks the queries on it.
    QSqlDatabase::removeDatabase("fixture");
    return ok;
}

// Gives a null string when the query fails or finds no row, so a broken connection shows up as a
// failed comparison with "file a" or "file b".
QString readDescription(QSqlDatabase* db)
{
    QSqlQuery q(*db);
    q.prepare("select value from metadata where name=?");
    q.addBindValue(QStringLiteral("description"));
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString();
}

// Filters Qt's process-wide list by the bag's name part, so connections opened by anything else do
// not count. It covers all living bags, not one.
QStringList bagConnections()
{
    return QSqlDatabase::connectionNames().filter(QStringLiteral("DBBAG_"));
}

} // namespace

class TestDatabaseBag : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_fileA;
    QString m_fileB;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fileA = m_dir.filePath("a.mbtiles");
        m_fileB = m_dir.filePath("b.mbtiles");
        QVERIFY(writeMbtiles(m_fileA, "file a"));
        QVERIFY(writeMbtiles(m_fileB, "file b"));
    }

    void idsStartAtOneAndAreNeverReused()
    {
        DatabaseBag bag;
        QCOMPARE(bag.addDatabase(m_fileA), 1);
        QCOMPARE(bag.addDatabase(m_fileB), 2);
        // The highest id is the one removed: a bag that took the next id from its current size or
        // its largest entry would give 2 again, not 3.
        bag.removeDatabase(2);
        QCOMPARE(bag.addDatabase(m_fileB), 3);
    }

    void unknownOrRemovedIdGivesNull()
    {
        DatabaseBag bag;
        QVERIFY(!bag.getDatabase(1));
        const int id = bag.addDatabase(m_fileA);
        QSqlDatabase* db = bag.getDatabase(id);
        QVERIFY(db);
        // After this call db must not be used any more, since the connection behind it has been
        // removed.
        bag.removeDatabase(id); // also while held
        QVERIFY(!bag.getDatabase(id));
        QVERIFY(bagConnections().isEmpty());
    }

    void fileThatDoesNotOpenGivesNullAndStaysFree()
    {
        DatabaseBag bag;
        // SQLite creates a file that does not exist but not the folders above it, so the path
        // needs an absent folder for the open to fail.
        const int id = bag.addDatabase(m_dir.filePath("missing/folder/x.mbtiles"));
        // An ignored message covers one line of output and fails the test if that line never
        // comes, so each of the two attempts needs its own.
        QTest::ignoreMessage(QtDebugMsg, "Error: connection with database fail");
        QVERIFY(!bag.getDatabase(id));
        QTest::ignoreMessage(QtDebugMsg, "Error: connection with database fail");
        QVERIFY(!bag.getDatabase(id)); // not left busy: no wait, just the same failure
    }

    void connectionReadsTheFileAndIsKeptForTheThread()
    {
        DatabaseBag bag;
        const int id = bag.addDatabase(m_fileA);
        QSqlDatabase* db = bag.getDatabase(id);
        QVERIFY(db && db->isOpen());
        QCOMPARE(readDescription(db), QStringLiteral("file a"));
        // The north-west tile at zoom 1 is stored under TMS row 2^1 - 1 - 0.
        QSqlQuery q(*db);
        QVERIFY(q.exec("select tile_data from tiles where zoom_level=1 and tile_column=0 and tile_row=1"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toByteArray(), QByteArray("NW"));
        // Ends the read before the connection goes back, so no active statement is left on it for
        // the next user.
        q.finish();
        bag.releaseDatabase(id);
        // Compares pointers, not names: the same thread must get the very same object again.
        QCOMPARE(bag.getDatabase(id), db);
        bag.releaseDatabase(id);
        bag.releaseDatabase(id); // a second release is harmless
    }

    // A thread that ends closes its own connections; the others stay usable.
    void threadClosesItsConnectionsBeforeItEnds()
    {
        DatabaseBag bag;
        const int id = bag.addDatabase(m_fileA);
        QVERIFY(bag.getDatabase(id));
        bag.releaseDatabase(id);
        // Taken once this thread has its connection, so the list must be the same again after the
        // other thread has closed its own.
        const QStringList before = QSqlDatabase::connectionNames();
        QString threadConnection;
        int countInThread = 0;
        QScopedPointer<QThread> loader(QThread::create([&] {
            QSqlDatabase* db = bag.getDatabase(id);
            if (!db)
                return;
            threadConnection = db->connectionName();
            bag.releaseDatabase(id);
            // Two at this point: the idle one of the main thread and the one just opened here.
            countInThread = bag.connectionCount(id);
            // Has to run inside the thread, because Qt lets a connection be used only from the
            // thread that created it.
            bag.closeThreadConnections();
        }));
        loader->start();
        QVERIFY(loader->wait(15000));
        QCOMPARE(countInThread, 2);
        QCOMPARE(bag.connectionCount(id), 1);
        QVERIFY(!threadConnection.isEmpty());
        QVERIFY(!QSqlDatabase::connectionNames().contains(threadConnection));
        QCOMPARE(QSqlDatabase::connectionNames(), before);
        QSqlDatabase* mine = bag.getDatabase(id);
        QVERIFY(mine && mine->isOpen());
        QCOMPARE(readDescription(mine), QStringLiteral("file a"));
        bag.releaseDatabase(id);
    }

    void heldIdIsHandedOnOnlyAfterRelease()
    {
        DatabaseBag bag;
        const int id = bag.addDatabase(m_fileA);
        QSemaphore held, letGo, aboutToAsk;
        QAtomicInt released(0);
        QAtomicInt gotAfterRelease(-1);
        QString firstName, secondName;
        bool firstOwnsDriver = false, secondOwnsDriver = false;
        QString secondRead;

        QScopedPointer<QThread> first(QThread::create([&] {
            QSqlDatabase* db = bag.getDatabase(id);
            if (db) {
                firstName = db->connectionName();
                firstOwnsDriver = db->driver()->thread() == QThread::currentThread();
            }
            held.release();
            letGo.acquire();
            // Set before the release, so whoever gets the id afterwards must read 1. Set after it,
            // the second thread could get in between and read 0.
            released.storeRelease(1);
            bag.releaseDatabase(id);
        }));
        QScopedPointer<QThread> second(QThread::create([&] {
            aboutToAsk.release();
            QSqlDatabase* db = bag.getDatabase(id);
            gotAfterRelease.storeRelease(released.loadAcquire());
            if (db) {
                secondName = db->connectionName();
                secondOwnsDriver = db->driver()->thread() == QThread::currentThread();
                secondRead = readDescription(db);
                bag.releaseDatabase(id);
            }
        }));

        first->start();
        QVERIFY(held.tryAcquire(1, 10000));
        second->start();
        QVERIFY(aboutToAsk.tryAcquire(1, 10000));
        QTest::qWait(100); // give the second thread time to start waiting
        letGo.release();
        QVERIFY(first->wait(10000));
        QVERIFY(second->wait(10000));

        QCOMPARE(gotAfterRelease.loadAcquire(), 1);
        QVERIFY(firstOwnsDriver);
        QVERIFY(secondOwnsDriver);
        // The id is the same, yet each thread works on its own connection, so the names must
        // differ.
        QVERIFY(!firstName.isEmpty() && firstName != secondName);
        QCOMPARE(secondRead, QStringLiteral("file a"));
    }

    void twoBagsKeepTheirConnectionsApart()
    {
        auto one = std::make_unique<DatabaseBag>();
        DatabaseBag two;
        const int a = one->addDatabase(m_fileA);
        const int b = two.addDatabase(m_fileB);
        // Both bags start counting at 1, so the ids are equal on purpose: connection names built
        // from the id alone would collide here.
        QCOMPARE(a, b);
        QSqlDatabase* dbA = one->getDatabase(a);
        QSqlDatabase* dbB = two.getDatabase(b);
        QVERIFY(dbA && dbB);
        QVERIFY(dbA->connectionName() != dbB->connectionName());
        QCOMPARE(readDescription(dbA), QStringLiteral("file a"));
        QCOMPARE(readDescription(dbB), QStringLiteral("file b"));
        one->releaseDatabase(a);
        one.reset(); // destruction removes what is left
        QCOMPARE(bagConnections(), QStringList{dbB->connectionName()});
        QCOMPARE(readDescription(dbB), QStringLiteral("file b"));
        two.releaseDatabase(b);
    }
};

KV_TEST_GUILESS_MAIN(TestDatabaseBag)
#include "tst_databasebag.moc"
