#pragma once
// The set-up object of a Qt Quick Test program (KV_QUICK_TEST_MAIN_WITH_SETUP), doing what
// every page test needs: the standard folders in test mode, the QML error guard (an error the
// pages log fails the test), the resource root as import path, the icon table, a work
// database, and the test's objects published to each engine under their names and kept until
// the last test has run. A test derives from it and adds what is its own; an override of a
// slot calls the base's.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <qqml.h>

#include <memory>
#include <vector>

namespace kvtest {

class QuickSetup : public QObject
{
    Q_OBJECT
public:
    QuickSetup();
    ~QuickSetup() override;

public slots:
    virtual void applicationAvailable();
    // Makes the test's objects at the first engine, then publishes them to each.
    virtual void qmlEngineAvailable(QQmlEngine* engine);
    // Destroys the kept objects, the last kept first.
    virtual void cleanupTestCase();

protected:
    // The test's objects, made once at the first engine: kept and published here.
    virtual void createObjects() {}

    void publish(const QString& name, QObject* object);
    void publish(const QString& name, const QVariant& value);

    template <class T>
    T* keep(std::unique_ptr<T> object)
    {
        T* raw = object.get();
        m_kept.emplace_back(std::move(object));
        return raw;
    }

    // The icon table (FontAwesome) with the solid and regular icon fonts, and the brands font
    // when asked, published as FaVariables. Call it once the application exists.
    template <class Icons>
    void publishIcons(Icons& icons, bool brands = false)
    {
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
        if (brands)
            icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-brands-400.ttf"));
        publish(QStringLiteral("FaVariables"), &icons);
    }

    // The model (EdiModel or a subclass) over a work database with the full schema in the
    // private home, seeded "T1" unless told not to, kept and published as ediDb. No page test
    // can run without it, so the program stops when it cannot be made.
    template <class Model>
    Model* publishWorkDb(std::unique_ptr<Model> model, bool seeded = true)
    {
        if (!model->openDb() || !model->createDbStructure() || (seeded && !model->setSeed(QStringLiteral("T1"))))
            qFatal("no work database for the page tests");
        publish(QStringLiteral("ediDb"), model.get());
        return keep(std::move(model));
    }

    // The grid's types (vyk::TableModel, TableDatabase, TableColumn), registered as the
    // program's start-up registers them.
    template <class Model, class Database, class Column>
    static void registerGridTypes()
    {
        qmlRegisterType<Model>("VykTableModel", 0, 1, "VTModel");
        qmlRegisterType<Database>("VykTableModel", 0, 1, "VTDb");
        qmlRegisterType<Column>("VykTableModel", 0, 1, "VTColumn");
    }

private:
    struct Published
    {
        QString name;
        QObject* object; // not owned
        QVariant value;  // when object is null
    };
    std::vector<Published> m_published;
    std::vector<std::shared_ptr<void>> m_kept;
    bool m_created = false;
};

} // namespace kvtest
