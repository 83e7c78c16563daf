// A program split into parts (KV_TEST_PART) runs each of its test functions and data rows in
// exactly one part, and a malformed part is refused rather than taken for "run everything".
#include <QtTest>
#include "kvtestmain.h"

#include <QProcess>

namespace {

// The program run in parts: it notes each function and row it runs in the file named by
// KV_TEST_PARTS_LOG.
class Sample : public QObject
{
    Q_OBJECT

    static void note(const QByteArray& entry)
    {
        // Opened for appending at each note, so the entries stay in the order they ran.
        QFile log(qEnvironmentVariable("KV_TEST_PARTS_LOG"));
        QVERIFY(log.open(QIODevice::Append));
        log.write(entry + '\n');
    }

private slots:
    // Runs in every part, whatever the split, so it heads each log and is no entry to be shared
    // out.
    void initTestCase() { note("initTestCase"); }
    void rows_data()
    {
        QTest::addColumn<int>("n");
        // Five rows here and the functions plain and another make the 7 entries that the split
        // counts.
        for (int i = 0; i < 5; ++i)
            QTest::addRow("row %d", i) << i;
    }
    void rows()
    {
        QFETCH(int, n);
        note("rows:row " + QByteArray::number(n));
    }
    void plain() { note("plain"); }
    void another() { note("another"); }
};

// What one child run left behind; exitCode stays -1 when the child did not end in time.
struct Part
{
    int exitCode = -1;
    QStringList entries;
};

// Runs this same program as a child. Setting KV_TEST_PARTS_LOG makes main run Sample there instead
// of the tests below.
Part runPart(const QString& part)
{
    // The folder goes when this function returns, so the log is read into the result before that.
    QTemporaryDir dir;
    const QString logPath = dir.filePath("log");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_TEST_PARTS_LOG", logPath);
    env.insert("KV_TEST_PART", part);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), QStringList());
    Part result;
    if (!process.waitForFinished(kvtest::kEventTimeoutMs))
        return result;
    result.exitCode = process.exitCode();
    QFile log(logPath);
    // A child that ran nothing leaves no log file, which reads as an empty list.
    if (log.open(QIODevice::ReadOnly))
        result.entries = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    return result;
}

} // namespace

class TestTestParts : public QObject
{
    Q_OBJECT

private slots:
    void partsRunEachEntryOnce_data()
    {
        QTest::addColumn<int>("parts");
        QTest::newRow("one part") << 1;
        QTest::newRow("three parts") << 3;
        QTest::newRow("as many parts as entries") << 7;
    }
    void partsRunEachEntryOnce()
    {
        QFETCH(int, parts);
        QStringList all;
        for (int k = 0; k < parts; ++k) {
            // Parts are counted from 0: three parts are 0/3, 1/3 and 2/3.
            const Part part = runPart(QString("%1/%2").arg(k).arg(parts));
            QCOMPARE(part.exitCode, 0);
            QVERIFY(part.entries.startsWith("initTestCase"));
            // More than one entry, since initTestCase alone means that the part had nothing of its
            // own.
            QVERIFY2(part.entries.size() > 1, qPrintable(QString("part %1 of %2 ran nothing").arg(k).arg(parts)));
            all << part.entries.mid(1);
        }
        // Sorted because the split may deal out the entries in any order; an entry run twice or
        // left out still makes the lists differ.
        all.sort();
        QCOMPARE(all, QStringList({"another", "plain", "rows:row 0", "rows:row 1", "rows:row 2", "rows:row 3",
                                   "rows:row 4"}));
    }

    void malformedPartsAreRefused_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("k not below n") << "3/3";
        QTest::newRow("negative k") << "-1/3";
        QTest::newRow("no n") << "1";
        QTest::newRow("not numbers") << "a/b";
        // With 7 entries, one of 8 parts would have nothing to run.
        QTest::newRow("more parts than entries") << "7/8";
    }
    void malformedPartsAreRefused()
    {
        QFETCH(QString, part);
        const Part run = runPart(part);
        // Greater than 0 and not just different from it, so that a child that timed out (-1) is
        // not taken for a refusal.
        QVERIFY(run.exitCode > 0);
        // Not even initTestCase may have run.
        QCOMPARE(run.entries, QStringList());
    }
};

// One program plays both roles: the child started by runPart runs Sample, any other start runs the
// tests of the split.
int main(int argc, char** argv)
{
    kvtest::PrivateHome home;
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KV_TEST_PARTS_LOG")) {
        Sample sample;
        return kvtest::execTests(&sample, argc, argv);
    }
    TestTestParts tc;
    return kvtest::execTests(&tc, argc, argv);
}

#include "tst_testparts.moc"
