/*
 * Compares formatLogLine's bytes for made-up contexts, then catches what messageHandler really
 * prints by pointing descriptor 2 at a temporary file. Passing the context by hand keeps file,
 * line and function names fixed.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <cstdio>
#include <unistd.h>

#include "messagehandler.h"

class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("Debug: hello (src/a.cpp:42, void f())\n");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("Info: hello (src/a.cpp:42, void f())\n");
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("Warning: hello (src/a.cpp:42, void f())\n");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("Critical: hello (src/a.cpp:42, void f())\n");
        QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("Fatal: hello (src/a.cpp:42, void f())\n");
        // 77 is no QtMsgType: the result must be empty, not a line without its prefix.
        QTest::newRow("unknown type") << 77 << QByteArray();
    }

    void formats()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, line);
        const QMessageLogContext ctx("src/a.cpp", 42, "void f()", "default");
        QCOMPARE(formatLogLine(QtMsgType(type), ctx, "hello"), line);
    }

    void emptyContextAndItalianText()
    {
        const QMessageLogContext empty;
        QCOMPARE(formatLogLine(QtDebugMsg, empty, QString::fromUtf8("Città già")),
                 QByteArray("Debug: Citt\xc3\xa0 gi\xc3\xa0 (:0, )\n"));
        // Percent signs must come through unchanged, as they would not if the message were used as
        // a format string.
        const QMessageLogContext ctx("f.cpp", 1, "g", "default");
        QCOMPARE(formatLogLine(QtWarningMsg, ctx, "100% %s %n"), QByteArray("Warning: 100% %s %n (f.cpp:1, g)\n"));
    }

    void handlerWritesOneLineToStandardError()
    {
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Empties the buffer into the real standard error, so that earlier text does not land in
        // the capture.
        fflush(stderr);
        const int saved = dup(2);
        QVERIFY(dup2(capture.handle(), 2) >= 0);
        const QMessageLogContext ctx("x.cpp", 7, "h", "default");
        messageHandler(QtInfoMsg, ctx, "Startup");
        messageHandler(QtMsgType(99), ctx, "never printed");
        // Must come before descriptor 2 is restored, or buffered output would miss the file.
        fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        // The duplicated descriptor shares its offset with capture, so the handler's writes left
        // it at the end.
        capture.seek(0);
        QCOMPARE(capture.readAll(), QByteArray("Info: Startup (x.cpp:7, h)\n"));
    }
};

KV_TEST_APPLESS_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
