#pragma once
// The program's main window over a real model and server client (a server fixture's, or the
// test's own), its reminder timer stopped. The warnings the engine reports are kept, for the
// tests that allow none. Users link kv_app.

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QStringList>

#include <memory>

#include "edimodel.h"
#include "ediservices.h"
#include "fontawesome.h"

class MainWindow
{
public:
    bool load(EdiModel& model, EdiServices& services)
    {
        icons = std::make_unique<FontAwesome>();
        icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        engine = std::make_unique<QQmlApplicationEngine>();
        problems.clear();
        QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings)
                problems << w.toString();
        });
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), icons.get());
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), &model);
        engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), &services);
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = engine->rootObjects().first();
        window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);
        return true;
    }
    // A server fixture's model and server client.
    template <class Fixture>
    bool load(Fixture& f)
    {
        return load(f.model(), *f.services);
    }
    QQuickItem* item(const char* name) const
    {
        return window ? window->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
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
    QStringList problems; // the engine's warnings since load()
};
