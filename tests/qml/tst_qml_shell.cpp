#include "kvtestmain.h"
#include <QtQuickTest>

#include "fakes.h"
#include "fontawesome.h"
#include "quicksetup.h"

// Publishes the icon table and the two fake application objects, as the program's
// start-up publishes the real ones.
class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        publishIcons(m_icons, true);
        publish(QStringLiteral("ediDb"), &m_db);
        publish(QStringLiteral("ediServices"), &m_services);
    }

    void qmlEngineAvailable(QQmlEngine* engine) override
    {
        QuickSetup::qmlEngineAvailable(engine);
        m_db.setEngine(engine);
        m_services.setEngine(engine);
    }

    FontAwesome m_icons;
    FakeEdiDb m_db;
    FakeEdiServices m_services;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_shell, Setup)
