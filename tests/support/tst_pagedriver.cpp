// The page helper of the C++ page tests: a call of a QML function that is not there (renamed,
// or called with the wrong arguments) and an error the page logs fail the test where they
// happen, and a wait after such a failure ends at once.
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QProcess>

#include <memory>

#include "pagedriver.h"

// Drives a small page written inline below. The engine is shared by all tests, while init and
// cleanup make and drop the page around each test function and data row, so its calls counter
// starts at 0 every time.
class TestPageDriver : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;
    // Declared after the engine, so it is destroyed before the engine that made it.
    std::unique_ptr<QObject> m_page;

private slots:
    void init()
    {
        QQmlComponent component(&m_engine);
        // The page is compiled from this text; the URL only gives it a name and a base for
        // relative paths.
        component.setData("import QtQml 2.15\n"
                          "QtObject {\n"
                          "    property int calls: 0\n"
                          "    function joined(a, b) { calls++; return a + '|' + b }\n"
                          "    function touch() { calls++ }\n"
                          "    function complain() { console.error('complaint of the page') }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/driven.qml")));
        m_page.reset(component.create());
        QVERIFY2(m_page, qPrintable(component.errorString()));
    }
    void cleanup() { m_page.reset(); }

    void callsPassArgumentsAndReturnTheResult_data()
    {
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        QTest::addColumn<QString>("joined");
        QTest::newRow("texts") << QVariant(QStringLiteral("a")) << QVariant(QStringLiteral("b")) << "a|b";
        QTest::newRow("numbers") << QVariant(3) << QVariant(4.5) << "3|4.5";
        // An invalid QVariant reaches the function as undefined, which the string concatenation
        // spells out.
        QTest::newRow("nothing") << QVariant() << QVariant(true) << "undefined|true";
    }
    void callsPassArgumentsAndReturnTheResult()
    {
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        QFETCH(QString, joined);
        kvtest::PageDriver pages;
        QCOMPARE(pages.call(m_page.get(), "joined", first, second).toString(), joined);
        QVERIFY(pages.invoke(m_page.get(), "touch"));
        // One call of joined and one of touch make 2; the C string call below comes after the
        // count.
        QCOMPARE(m_page->property("calls").toInt(), 2);
        // A C string arrives as a text.
        QCOMPARE(pages.call(m_page.get(), "joined", "x", 1).toString(), QStringLiteral("x|1"));
    }

    void missingFunctionFailsWhereItIsCalled_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<int>("arguments");
        QTest::newRow("renamed") << QByteArray("touchOld") << 0;
        QTest::newRow("one argument too many") << QByteArray("touch") << 1;
    }
    void missingFunctionFailsWhereItIsCalled()
    {
        QFETCH(QByteArray, function);
        QFETCH(int, arguments);
        kvtest::PageDriver pages;
        QObject* page = m_page.get();
        // invoke reports a missing function through its return value alone: a failure recorded by
        // it would fail this test, as none is expected yet.
        QVERIFY(!(arguments == 0 ? pages.invoke(page, function.constData())
                                 : pages.invoke(page, function.constData(), 1)));
        // The failure is the call's own: were it not, the check below would pass unexpectedly.
        QEXPECT_FAIL("", "the page has no such function", Continue);
        const QVariant result = arguments == 0 ? pages.call(page, function.constData())
                                               : pages.call(page, function.constData(), 1);
        QVERIFY(!result.isValid());
        // touch given one argument too many must not run at all, or the counter would read 1.
        QCOMPARE(m_page->property("calls").toInt(), 0);
    }

    void errorLoggedByThePageFailsTheTest()
    {
        kvtest::PageDriver pages;
        // The expectation is used up by the next check made. If the logged error made no check
        // fail, that check would pass unexpectedly and fail the test.
        QEXPECT_FAIL("", "the page logs an error", Continue);
        QVERIFY(pages.invoke(m_page.get(), "complain"));
        QVERIFY(true);
    }

    // A test that really fails (run in a child program, below) stops waiting at once.
    void failedCallThenLongWait()
    {
        if (qEnvironmentVariableIsEmpty("KV_PAGEDRIVER_CHILD"))
            QSKIP("run by failureEndsTheWaitAtOnce");
        kvtest::PageDriver pages;
        pages.call(m_page.get(), "touchOld");
        // Counts how often the condition is evaluated. It holds at the first asking, so a wait
        // that ignored the earlier failure would report met 1 asked 1.
        int asked = 0;
        const bool met = pages.waitFor([&] { return ++asked > 0; }, 300000);
        // failureEndsTheWaitAtOnce searches the child's output for this text, so the two must
        // change together.
        qInfo("waited: met %d asked %d", int(met), asked);
    }
    // Starts this same program again with one function name as its argument, so a real test
    // failure stays in the child and can be examined from here.
    void failureEndsTheWaitAtOnce()
    {
        if (!qEnvironmentVariableIsEmpty("KV_PAGEDRIVER_CHILD"))
            QSKIP("the child runs only the failing test");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KV_PAGEDRIVER_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Merged, so that the log line and the failure text are found whichever stream they are
        // written to.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("failedCallThenLongWait")});
        QVERIFY(child.waitForFinished(600000));
        const QString out = QString::fromUtf8(child.readAll());
        // Qt Test's exit code is not 0 when a test fails, so a call that failed nothing is noticed
        // here.
        QVERIFY2(child.exitCode() != 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("cannot call touchOld")), qPrintable(out));
        // Zero askings show that the wait gave up before evaluating its condition even once.
        QVERIFY2(out.contains(QStringLiteral("waited: met 0 asked 0")), qPrintable(out));
    }

    void waitEndsWhenTheConditionHolds()
    {
        kvtest::PageDriver pages;
        int asked = 0;
        // The condition is false twice and true at the third asking; a count of exactly 3 shows it
        // is not asked again once it holds.
        QVERIFY(pages.waitFor([&] { return ++asked >= 3; }, 300000));
        QCOMPARE(asked, 3);
    }

    void missingChildReadsAsInvalid()
    {
        QObject root;
        // Declared after root, so it is destroyed first and leaves root's list of children before
        // root deletes what is left there.
        QObject named(&root);
        named.setObjectName(QStringLiteral("named"));
        named.setProperty("text", QStringLiteral("here"));
        QCOMPARE(kvtest::PageDriver::child(&root, "named"), &named);
        QCOMPARE(kvtest::PageDriver::text(&root, "named"), QStringLiteral("here"));
        // child gives an object even when nothing matches or the parent is null, so a caller can
        // read a property from it without a check and gets an invalid value.
        QVERIFY(!kvtest::PageDriver::child(&root, "absent")->property("text").isValid());
        QVERIFY(!kvtest::PageDriver::child(nullptr, "named")->property("text").isValid());
    }
};

KV_TEST_GUILESS_MAIN(TestPageDriver)

#include "tst_pagedriver.moc"
