#include "startup.h"

#include <memory>

#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTranslator>

#include "attachnotesmap.h"
#include "audiomanager.h"
#include "dialogtexts.h"
#include "edimodel.h"
#include "ediservices.h"
#include "fontawesome.h"
#include "gismap.h"
#include "instancelock.h"
#include "messagehandler.h"
#include "networkmaps.h"
#include "numericlocale.h"
#include "ownersettings.h"
#include "photoimageprovider.h"
#include "serverconfig.h"
#include "tabledatabase.h"
#include "tablemodel.h"

namespace {

constexpr auto kAppName = "kv-zaruruza";
constexpr auto kOrgName = "quimo";
constexpr auto kAppCode = "KVCOLL";
constexpr auto kDemoServiceKey = "dimostrazione";
constexpr auto kBusyText = "Impossibile continuare\nIl programma è già in esecuzione su questa cartella dati:\n%1";

// The notice of a second start: a window of its own, since the main window is never built.
constexpr auto kBusyWindow = R"(import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
Window {
    visible: true
    width: 460
    height: 200
    title: Qt.application.name
    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 20
        Label { width: parent.width; wrapMode: Text.Wrap; text: busyMessage }
        Button { anchors.horizontalCenter: parent.horizontalCenter; text: "OK"; onClicked: Qt.quit() }
    }
}
)";

// Tells the user that the data folder is in use and waits until the notice is closed.
int showAlreadyRunning(const QString& folder, const QUrl& busyUrl)
{
    const QString text = QString::fromUtf8(kBusyText).arg(folder);
    qWarning().noquote() << text.simplified();
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("busyMessage"), text);
    if (busyUrl.isEmpty())
        engine.loadData(QByteArray(kBusyWindow));
    else
        engine.load(busyUrl);
    if (!engine.rootObjects().isEmpty())
        QGuiApplication::exec();
    return kAlreadyRunningExitCode;
}

// Opens the work database and brings it to a usable state; start-up goes on whatever
// happens here (the home page then says the installation is still initialising).
void openWorkDatabase(EdiModel& model, EdiServices& services)
{
    if (model.openDb()) {
        qDebug() << "Opendb OK";
        if (!model.createDbStructure()) {
            model.closeDb();
        } else {
            qDebug() << "createDbStructure OK";
            model.refreshSpatialIndex();
            if (!services.isSeedOk()) {
                qDebug() << "!ediServices.isSeedOk()";
                if (services.fetchAPIServer() && services.prepareSeed())
                    qDebug() << "prepareSeed OK";
            }
        }
    }
    qDebug() << "Finish opendb";
}

} // namespace

bool pointFreshMapsAtLocalServer()
{
    const QString mapsPath = vyk::ownerOnlySettingsPath(QStringLiteral("maps.ini"));
    if (mapsPath.isEmpty() || QFileInfo::exists(mapsPath))
        return false;
    QString host = ServerConfig::load().productionHost.trimmed();
    const QString name = QUrl(host).host();
    if (name != QLatin1String("127.0.0.1") && name != QLatin1String("localhost"))
        return false;
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    // The demonstration server draws tiles of its own and answers the imagery and
    // what3words requests: a map on this machine then needs no outside service. Its
    // stand-ins refuse a request without a key, as the real services do, and take any
    // other: the keys written here open nothing but them.
    vyk::readOwnerOnlySettings(QStringLiteral("maps.ini"),
                               {{QStringLiteral("basemaps/osm_template"), host + QStringLiteral("/%1")},
                                {QStringLiteral("basemaps/bing_metadata_base"), host},
                                {QStringLiteral("basemaps/bing_key"), QLatin1String(kDemoServiceKey)},
                                {QStringLiteral("w3w/base"), host},
                                {QStringLiteral("w3w/key"), QLatin1String(kDemoServiceKey)}});
    return true;
}

void registerQmlTypes()
{
    qmlRegisterType<vyk::GisMap>("VykGis", 1, 0, "GisMap");
    qmlRegisterType<vyk::GeneralMap>("VykGis", 1, 0, "GeneralMap");
    qmlRegisterType<vyk::OfflineMap>("VykGis", 1, 0, "OfflineMap");
    qmlRegisterType<vyk::AttachNotesMap>("VykGis", 1, 0, "AttachNotesMap");
    qmlRegisterType<AudioManager>("VykGis", 1, 0, "AudioManager");
    qmlRegisterType<vyk::TableModel>("VykTableModel", 0, 1, "VTModel");
    qmlRegisterType<vyk::TableDatabase>("VykTableModel", 0, 1, "VTDb");
    qmlRegisterType<vyk::TableColumn>("VykTableModel", 0, 1, "VTColumn");
}

bool installQtTranslations()
{
    // Qt has no catalogue for its Qt Quick file dialog: ours, whatever Qt's gives.
    QCoreApplication::installTranslator(new DialogTexts(QCoreApplication::instance()));
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qt_it"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    qWarning() << "Qt's Italian translations not found: standard buttons stay in English";
    return false;
}

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationDomain(QStringLiteral(KV_ORGANIZATION_DOMAIN));
    QCoreApplication::setOrganizationName(QLatin1String(kOrgName));
}

const QUrl& mainWindowUrl()
{
    static const QUrl url(QStringLiteral("qrc:/main.qml"));
    return url;
}

int runApplication(int argc, char** argv, const QUrl& mainUrl, const QUrl& busyUrl)
{
    qInstallMessageHandler(messageHandler);
    qInfo() << "Startup";

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    setApplicationIdentity();

    auto app = std::make_unique<QGuiApplication>(argc, argv);
    numericlocale::useCForNumbers();
    installQtTranslations();
    // Two processes on one data folder would race through the schema pass and write the
    // same database: the second one stops here, before anything is opened.
    InstanceLock instance;
    const InstanceLock::Outcome locked = instance.acquire();
    if (locked == InstanceLock::Outcome::HeldElsewhere) {
        const int result = showAlreadyRunning(QFileInfo(instance.path()).absolutePath(), busyUrl);
        app.reset();
        return result;
    }
    EdiServices::initHttpLibrary();
    auto model = std::make_unique<EdiModel>(QLatin1String(kAppCode));
    auto services = std::make_unique<EdiServices>(model.get());
    auto icons = std::make_unique<FontAwesome>();
    icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
    icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
    icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-brands-400.ttf"));

    // Without the lock (a full disk, a folder that cannot be written) a second start could
    // not tell this one is running: the window opens and its home page says why the work
    // database stays closed.
    if (locked == InstanceLock::Outcome::Acquired)
        openWorkDatabase(*model, *services);
    else
        model->refuseWithoutInstanceLock(instance.path());
    pointFreshMapsAtLocalServer();

    auto engine = std::make_unique<QQmlApplicationEngine>();
    vyk::AttachNotesMap::model = model.get();
    vyk::GeneralMap::model = model.get();
    vyk::OfflineMap::model = model.get();
    registerQmlTypes();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->addImageProvider(QLatin1String(vyk::PhotoImageProvider::kName), new vyk::PhotoImageProvider); // the engine owns it
    engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), icons.get());
    engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), model.get());
    engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), services.get());
    engine->load(mainUrl);

    int result = -1;
    if (!engine->rootObjects().isEmpty())
        result = app->exec();

    engine.reset();
    icons.reset();
    // The client's easy handle must be released before the library is cleaned up.
    services.reset();
    EdiServices::cleanupHttpLibrary();
    model.reset();
    app.reset();
    return result;
}
