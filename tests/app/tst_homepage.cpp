// The home page on the real application objects when the work database cannot be used:
// it says so, with the file and the reason, in place of "Inizializzazione in corso".
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>

#include "edimodel.h"
#include "ediservices.h"
#include "fontawesome.h"

class TestHomePage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void homePageNamesTheUnusableDatabase_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown");
        QTest::newRow("usable") << QByteArray() << "Inizializzazione in corso";
        QTest::newRow("not a database") << QByteArray("appunti\n").repeated(100)
                                        << "Il database di lavoro non può essere aperto o scritto.";
    }

    void homePageNamesTheUnusableDatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/main.db";
        QFile::remove(path);
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }

        EdiModel model(QStringLiteral("KVCOLL"));
        if (!content.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DBase::openDb"));
        QCOMPARE(model.openDb(), content.isEmpty());
        EdiServices services(&model);
        FontAwesome icons;
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("FaVariables"), &icons);
        engine.rootContext()->setContextProperty(QStringLiteral("ediDb"), &model);
        engine.rootContext()->setContextProperty(QStringLiteral("ediServices"), &services);
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject* window = engine.rootObjects().first();
        window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);

        auto* label = window->findChild<QQuickItem*>(QStringLiteral("initLabel"));
        QVERIFY(label);
        QTRY_VERIFY(label->isVisible()); // the seed is missing in both cases
        const QString text = label->property("text").toString();
        QVERIFY2(text.startsWith(shown), qPrintable(text));
        if (!content.isEmpty()) {
            QVERIFY(text.contains(path));
            QVERIFY(text.contains("il file non è un database"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
        model.closeDb();
        QFile::remove(path);
    }
};

KV_TEST_MAIN(TestHomePage)

#include "tst_homepage.moc"
