#include <QFontDatabase>
#include "kvtestmain.h"
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "fakes.h"
#include "fontawesome.h"
#include "qmlerrorguard.h"

// Publishes the icon table and the two fake application objects, as the program's
// start-up publishes the real ones, and adds the resource root as import path.
class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-brands-400.ttf"));
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        kvtest::installQmlErrorGuard();
        engine->addImportPath(QStringLiteral("qrc:/"));
        m_db.setEngine(engine);
        m_services.setEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), &m_icons);
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), &m_db);
        engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), &m_services);
    }

private:
    FontAwesome m_icons;
    FakeEdiDb m_db;
    FakeEdiServices m_services;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_shell, Setup)

#include "tst_qml_shell.moc"
