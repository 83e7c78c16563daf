#pragma once
// The set-up of the record-page tests: Qt Quick Test inside the real main window, over the
// real model on generated work databases; only the project server is faked. A test lists
// this header among its sources and starts with KV_QUICK_TEST_MAIN_WITH_SETUP(name, Setup).

#include <QQmlContext>
#include <QQmlEngine>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtQuickTest>

#include "edimodel.h"
#include "tabledatabase.h"
#include "tablemodel.h"
#include "fakes.h"
#include "fontawesome.h"
#include "qmlerrorguard.h"
#include "sampleprojectdb.h"
#include "startup.h"

// Nodes of each generated project.
constexpr int kFormsProjectNodes = 30;

// Opens generated projects and reads or writes rows beside the pages.
class FormsFixture : public QObject
{
    Q_OBJECT
public:
    explicit FormsFixture(EdiModel* model) : m_model(model) {}

    // A generated project of the format; editMode 1 makes it read-only. Project rows are
    // loaded the way a download leaves them, then the project's modes are read.
    Q_INVOKABLE bool loadProject(int format, int editMode = 0, QString variant = QString())
    {
        sampleproject::Options options;
        options.format = format;
        options.nodes = kFormsProjectNodes;
        options.seed = 7;
        return m_model->newProject(800 + format, QStringLiteral("RF%1").arg(format), QStringLiteral("forms"),
                                   QDateTime::currentDateTime(), 0, editMode, 1, 0, 0, QString(), format, variant)
            && kvtest::applySampleProject(*m_model, sampleproject::generate(options))
            && m_model->refreshSpatialIndex();
    }
    Q_INVOKABLE bool exec(const QString& sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        if (q.exec(sql))
            return true;
        qWarning() << "FormsFixture::exec" << sql << q.lastError().text();
        return false;
    }
    // The first column of the first row, as text ("" when none).
    Q_INVOKABLE QString value(const QString& sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        if (q.exec(sql) && q.next())
            return q.value(0).toString();
        return QString();
    }

private:
    EdiModel* m_model; // not owned
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Qt's own texts (dialog buttons) in Italian, as the program has them.
        installQtTranslations();
        // The grid's types, registered as the program's start-up registers them.
        qmlRegisterType<vyk::TableModel>("VykTableModel", 0, 1, "VTModel");
        qmlRegisterType<vyk::TableDatabase>("VykTableModel", 0, 1, "VTDb");
        qmlRegisterType<vyk::TableColumn>("VykTableModel", 0, 1, "VTColumn");
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        kvtest::installQmlErrorGuard();
        if (!m_model) {
            m_model = new EdiModel(QStringLiteral("KVCOLL"));
            if (!m_model->openDb() || !m_model->createDbStructure() || !m_model->setSeed(QStringLiteral("T1")))
                qFatal("the work database cannot be created");
            m_fixture = new FormsFixture(m_model);
        }
        engine->addImportPath(QStringLiteral("qrc:/"));
        m_services.setEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), &m_icons);
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), m_model);
        engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), &m_services);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), m_fixture);
    }

    void cleanupTestCase()
    {
        delete m_fixture;
        m_fixture = nullptr;
        delete m_model;
        m_model = nullptr;
    }

protected:
    FontAwesome m_icons;
    FakeEdiServices m_services;
    EdiModel* m_model = nullptr;
    FormsFixture* m_fixture = nullptr;
};

