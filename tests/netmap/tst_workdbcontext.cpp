// Loader-thread connections to the work database.
#include <QtTest>
#include "kvtestmain.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

#include <sqlite3.h>

#include "../workdb/workdbfixture.h"
#include "workdbcontext.h"

namespace {

// Count of nodi_pt rows read through the context, or -1 with the driver's text.
int countNodes(WorkDbContext& context, QString* error = nullptr)
{
    QSqlQuery q(context.database());
    if (!q.exec(QStringLiteral("select count(*) from nodi_pt")) || !q.next()) {
        if (error)
            *error = q.lastError().text();
        return -1;
    }
    return q.value(0).toInt();
}

// While it lives, the default VFS: the one before it in all but xSleep, where it reports the
// first sleep of SQLite's busy handler, that is a connection opened meanwhile meeting another
// connection's lock and waiting for it. The connections keep their own busy handler.
class BusyWaitWatch
{
public:
    explicit BusyWaitWatch(QSemaphore& waiting)
    {
        s_base = sqlite3_vfs_find(nullptr);
        s_waiting = &waiting;
        s_waited = false;
        m_vfs = *s_base;
        m_vfs.zName = "kv-busywaitwatch";
        m_vfs.xSleep = &BusyWaitWatch::sleep;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~BusyWaitWatch()
    {
        sqlite3_vfs_unregister(&m_vfs);
        s_waiting = nullptr;
    }
    BusyWaitWatch(const BusyWaitWatch&) = delete;
    BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;

    bool waited() const { return s_waited; }

private:
    static int sleep(sqlite3_vfs*, int microseconds)
    {
        if (!s_waited.exchange(true))
            s_waiting->release();
        return s_base->xSleep(s_base, microseconds);
    }

    sqlite3_vfs m_vfs;
    static inline sqlite3_vfs* s_base = nullptr;
    static inline QSemaphore* s_waiting = nullptr;
    static inline std::atomic<bool> s_waited{false};
};

} // namespace

class TestWorkDbContext : public QObject
{
    Q_OBJECT

private slots:
    void twoMapItemsReadSideBySide()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec({"insert into nodi_pt(code,source) values('N1',0),('N2',0)"}));
        const int first = WorkDbContext::newMapSerial();
        const int second = WorkDbContext::newMapSerial();
        QVERIFY(first != second);

        auto a = std::make_unique<WorkDbContext>(0, QStringLiteral("WORK"), first);
        auto b = std::make_unique<WorkDbContext>(0, QStringLiteral("WORK"), second);
        QCOMPARE(a->connectionName(), QStringLiteral("WORK_0@%1").arg(first));
        QVERIFY(a->connectionName() != b->connectionName());
        a->path = b->path = f.model->getDbPath();
        QVERIFY(a->open());
        QVERIFY(b->open());
        QVERIFY(a->open()); // already open
        QCOMPARE(countNodes(*a), 2);
        QCOMPARE(countNodes(*b), 2);

        const QString aName = a->connectionName();
        a.reset();
        QVERIFY(!QSqlDatabase::contains(aName)); // the registration goes with the context
        QCOMPARE(countNodes(*b), 2);
        QVERIFY(QSqlDatabase::contains(b->connectionName()));
    }

    void openFailures()
    {
        WorkDbContext empty(1, QStringLiteral("PHOTO"), WorkDbContext::newMapSerial());
        QVERIFY(!empty.open());
        QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::exec: database not open");
        QCOMPARE(countNodes(empty), -1);

        QTemporaryDir dir;
        WorkDbContext missing(2, QStringLiteral("WORK"), WorkDbContext::newMapSerial());
        missing.path = dir.filePath(QStringLiteral("absent.db"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("connection with database fail: .*absent.db on worker 2"));
        QVERIFY(!missing.open());
        QVERIFY(!QFile::exists(missing.path)); // a reader never creates the file
    }

    void contextNeverWrites()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        WorkDbContext context(0, QStringLiteral("WORK"), WorkDbContext::newMapSerial());
        context.path = f.model->getDbPath();
        QVERIFY(context.open());
        QSqlQuery q(context.database());
        QVERIFY(!q.exec(QStringLiteral("insert into nodi_pt(code,source) values('X',0)")));
        QCOMPARE(f.count(QStringLiteral("nodi_pt")), 0);
    }

    // A read that meets a held write waits for it and then sees the written rows.
    void readDuringWriteCompletesAfterIt()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec({"insert into nodi_pt(code,source) values('N1',0)"}));
        const QString path = f.model->getDbPath();
        const int serial = WorkDbContext::newMapSerial();

        QVERIFY(f.exec({"begin exclusive", "insert into nodi_pt(code,source) values('N2',0)"}));
        // Released when the reader starts waiting for the write, or when it ends without.
        QSemaphore event;
        BusyWaitWatch watch(event);
        std::atomic<int> seen{-2};
        QString error;
        std::unique_ptr<QThread> reader(QThread::create([&] {
            WorkDbContext context(0, QStringLiteral("WORK"), serial);
            context.path = path;
            seen = context.open() ? countNodes(context, &error) : -3;
            event.release();
        }));
        reader->start();
        const bool arrived = event.tryAcquire(1, 30000);
        const bool waited = watch.waited();
        const bool committed = f.exec({"commit"});
        QVERIFY(reader->wait(30000));
        QVERIFY(arrived);
        QVERIFY2(waited, qPrintable(QStringLiteral("the read did not wait for the write: %1 %2")
                                        .arg(seen.load()).arg(error)));
        QVERIFY(committed);
        QVERIFY2(seen == 2, qPrintable(QStringLiteral("%1 %2").arg(seen.load()).arg(error)));
    }
};

KV_TEST_MAIN(TestWorkDbContext)
#include "tst_workdbcontext.moc"
