// The project map page in Qt Quick Test: the real main window, model and project map item
// over generated projects of both formats. Only the project server is faked; basemap tiles
// come from the loopback server.
#include "kvtestmain.h"

#include <QSettings>

#include "edimodel.h"
#include "loopbackserver.h"
#include "networkmaps.h"
#include "ownersettings.h"
#include "realformsfixture.h"
#include "scalebar.h"
#include "startup.h"

// The information note a map item shows, "title|text", for the page tests.
class MapNotes : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QString of(QObject* map) const
    {
        auto* gis = qobject_cast<vyk::GisMap*>(map);
        return gis ? gis->scaleBar()->note() + QLatin1Char('|') + gis->scaleBar()->noteAlt() : QString();
    }
    // Where the model says a map without a saved view opens, {x, y}.
    Q_INVOKABLE QVariantList initialCenter() const
    {
        if (!vyk::GeneralMap::model)
            return {};
        const QPointF c = vyk::GeneralMap::model->getInitialCenter();
        return {c.x(), c.y()};
    }
};

class MapSetup : public Setup
{
    void applicationAvailable() override
    {
        Setup::applicationAvailable();
        registerQmlTypes();
        if (!m_server.start())
            qFatal("the loopback server does not start");
        QSettings ini(vyk::ownerOnlySettingsPath(QStringLiteral("maps.ini")), QSettings::IniFormat);
        ini.clear();
        ini.setValue("basemaps/osm_template", m_server.baseUrl() + QStringLiteral("/%1"));
        ini.setValue("basemaps/bing_metadata_base", m_server.baseUrl());
        ini.setValue("w3w/base", m_server.baseUrl());
        ini.setValue("w3w/key", QStringLiteral("prova"));
        ini.sync();
    }

    void createObjects() override
    {
        Setup::createObjects();
        vyk::GeneralMap::model = m_model;
        publish(QStringLiteral("notes"), &m_notes);
        publish(QStringLiteral("nmeaFile"), QUrl::fromLocalFile(QStringLiteral(KV_TEST_DATA_DIR "/fix.nmea")));
    }

    void cleanupTestCase() override
    {
        vyk::GeneralMap::model = nullptr;
        Setup::cleanupTestCase();
        m_server.stop();
    }

    kvtest::LoopbackServer m_server;
    MapNotes m_notes;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_formmap, MapSetup)

#include "tst_qml_formmap.moc"
