#pragma once
// The main window on the program's real application objects (model, server client, icons),
// published as start-up publishes them, for tests and benchmarks that drive the real shell.
// Users link kv_app and register the QML types first (registerQmlTypes()).

#include <QHostAddress>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSettings>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include "edimodel.h"
#include "ediservices.h"
#include "fontawesome.h"
#include "serverconfig.h"

namespace kvtest {

// The project server is pointed at a loopback port where nothing listens, so that the home
// page's version check never leaves the machine. False when no port could be had.
inline bool pointServerNowhere()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return false;
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
    ini.setValue("server/host", closed);
    ini.setValue("server/test_host", closed);
    return true;
}

struct RealShell
{
    explicit RealShell(bool openDatabase)
        : model(QStringLiteral("KVCOLL"))
        , databaseReady(!openDatabase || (model.openDb() && model.createDbStructure()))
        , services(&model)
    {
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& e : list) {
                // Icons drawn from SVG files need the image plugin, which may be missing.
                if (!e.description().contains(QLatin1String("Unsupported image format")))
                    problems << e.toString();
            }
        });
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("FaVariables"), &icons);
        engine.rootContext()->setContextProperty(QStringLiteral("ediDb"), &model);
        engine.rootContext()->setContextProperty(QStringLiteral("ediServices"), &services);
    }

    // Loads the main window with the reminder stopped (it would ask the project server).
    QObject* loadMainWindow()
    {
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        if (engine.rootObjects().size() == 1) {
            window = engine.rootObjects().first();
            window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);
        }
        return window;
    }

    EdiModel model;
    bool databaseReady;
    EdiServices services;
    FontAwesome icons;
    QStringList problems;
    QQmlApplicationEngine engine;
    QObject* window = nullptr;
};

} // namespace kvtest
