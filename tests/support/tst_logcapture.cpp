/*
 * Checks that LogCapture collects the messages logged while it lives, whichever thread logs them,
 * and that captures can be nested. The tests log known texts and compare them with what lines()
 * and matching() give back.
 */
#include <QtTest>
#include "kvtestmain.h"
#include "logcapture.h"

#include <QThread>

#include <memory>
#include <vector>

class TestLogCapture : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheLinesOfEveryThread()
    {
        LogCapture log;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < 200; ++i)
                    qDebug("thread %d line %d", t, i);
            }));
            threads.back()->start();
        }
        // Every thread has ended before the lines are counted, so all 4 x 200 = 800 must be there.
        for (auto& thread : threads)
            QVERIFY(thread->wait(60000));
        QCOMPARE(log.lines().size(), 800);
        QCOMPARE(log.matching("thread 3 line ").size(), 200);
    }

    // Lines go on to the test log while captured, and the test log's handler is back once the
    // capture ends: QTest::ignoreMessage sees both.
    void passesLinesOnAndPutsTheHandlerBack()
    {
        {
            LogCapture log;
            QTest::ignoreMessage(QtWarningMsg, "during");
            qWarning("during");
            QCOMPARE(log.lines(), QStringList{"during"});
        }
        // An announced message that never reaches the test log fails the test, which is how a
        // handler not put back would show.
        QTest::ignoreMessage(QtWarningMsg, "after");
        qWarning("after");
    }

    void nestedCapturesBothCollect()
    {
        LogCapture outer;
        qDebug("first");
        {
            // The inner capture starts empty and hands its line on, so "second" lands in both
            // lists.
            LogCapture inner;
            qDebug("second");
            QCOMPARE(inner.lines(), QStringList{"second"});
        }
        qDebug("third");
        QCOMPARE(outer.lines(), (QStringList{"first", "second", "third"}));
        outer.clear();
        QVERIFY(outer.lines().isEmpty());
    }
};

KV_TEST_GUILESS_MAIN(TestLogCapture)
#include "tst_logcapture.moc"
