#pragma once
// The program's main window over a server fixture's real model and server client, its
// reminder timer stopped, with the main window's page calls.

#include <QtTest>

#include <QQmlApplicationEngine>
#include <QQmlContext>

#include <memory>

#include "fontawesome.h"
#include "serverfixture.h"

class MainWindow
{
public:
    bool load(ServerFixture& f)
    {
        icons = std::make_unique<FontAwesome>();
        icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), icons.get());
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), &f.model());
        engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), f.services.get());
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = engine->rootObjects().first();
        window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);
        return true;
    }
    // The engine goes before the objects it was given.
    void reset()
    {
        engine.reset();
        icons.reset();
        window = nullptr;
    }

    std::unique_ptr<FontAwesome> icons;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QObject* window = nullptr;
};
