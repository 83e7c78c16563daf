#include "startup.h"

#include <memory>

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include "audiomanager.h"
#include "calccomputo.h"
#include "edimodel.h"
#include "ediservices.h"
#include "fontawesome.h"
#include "gismap.h"
#include "messagehandler.h"
#include "networkmaps.h"
#include "tabledatabase.h"
#include "tablemodel.h"

namespace {

constexpr auto kAppName = "kv-zaruruza";
constexpr auto kOrgName = "quimo";
constexpr auto kAppCode = "KVCOLL";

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

const QUrl& mainWindowUrl()
{
    static const QUrl url(QStringLiteral("qrc:/main.qml"));
    return url;
}

int runApplication(int argc, char** argv, const QUrl& mainUrl)
{
    qInstallMessageHandler(messageHandler);
    qInfo() << "Startup";

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationDomain(QStringLiteral(KV_ORGANIZATION_DOMAIN));
    QCoreApplication::setOrganizationName(QLatin1String(kOrgName));

    auto app = std::make_unique<QGuiApplication>(argc, argv);
    EdiServices::initHttpLibrary();
    auto model = std::make_unique<EdiModel>(QLatin1String(kAppCode));
    auto services = std::make_unique<EdiServices>(model.get());
    auto icons = std::make_unique<FontAwesome>();
    icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
    icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
    icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-brands-400.ttf"));

    openWorkDatabase(*model, *services);

    auto engine = std::make_unique<QQmlApplicationEngine>();
    vyk::AttachNotesMap::model = model.get();
    vyk::GeneralMap::model = model.get();
    vyk::OfflineMap::model = model.get();
    CalcComputo::model = model.get();
    registerQmlTypes();
    engine->addImportPath(QStringLiteral("qrc:/"));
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
