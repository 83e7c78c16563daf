/*
 * Records named objects and values in one list and replays that list into the root context of each
 * new QML engine, so later engines share what the first one caused to be made.
 */
#include "quicksetup.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>

#include "photoimageprovider.h"
#include "qmlerrorguard.h"

namespace kvtest {

QuickSetup::QuickSetup() = default;

QuickSetup::~QuickSetup() = default;

void QuickSetup::applicationAvailable()
{
    QStandardPaths::setTestModeEnabled(true);
    installQmlErrorGuard();
}

void QuickSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    // Must come before the loop below, so that what createObjects() publishes reaches the first
    // engine too.
    if (!m_created) {
        m_created = true;
        createObjects();
    }
    engine->addImportPath(QStringLiteral("qrc:/"));
    // The pages show photos through the program's provider.
    engine->addImageProvider(QLatin1String(vyk::PhotoImageProvider::kName), new vyk::PhotoImageProvider);
    for (const Published& p : m_published) {
        if (p.object)
            engine->rootContext()->setContextProperty(p.name, p.object);
        else
            engine->rootContext()->setContextProperty(p.name, p.value);
    }
}

void QuickSetup::cleanupTestCase()
{
    m_published.clear();
    // Popped one by one because clear() promises no order, and an object kept later may use an
    // earlier one.
    while (!m_kept.empty())
        m_kept.pop_back();
}

void QuickSetup::publish(const QString& name, QObject* object)
{
    m_published.push_back({name, object, QVariant()});
}

void QuickSetup::publish(const QString& name, const QVariant& value)
{
    m_published.push_back({name, nullptr, value});
}

} // namespace kvtest
