#pragma once
// The set-up of the record-page tests: Qt Quick Test inside the real main window, over the
// real model on generated work databases; only the project server is faked. A test links
// kv_formsfixture, includes this header and starts with KV_QUICK_TEST_MAIN_WITH_SETUP(name, Setup).

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtQuickTest>

#include "edimodel.h"
#include "tabledatabase.h"
#include "tablemodel.h"
#include "fakes.h"
#include "fontawesome.h"
#include "quicksetup.h"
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

class Setup : public kvtest::QuickSetup
{
protected:
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        // Qt's own texts (dialog buttons) in Italian, as the program has them.
        installQtTranslations();
        registerGridTypes<vyk::TableModel, vyk::TableDatabase, vyk::TableColumn>();
        publishIcons(m_icons);
    }

    void qmlEngineAvailable(QQmlEngine* engine) override
    {
        QuickSetup::qmlEngineAvailable(engine);
        m_services.setEngine(engine);
    }

    void createObjects() override
    {
        m_model = publishWorkDb(std::make_unique<EdiModel>(QStringLiteral("KVCOLL")));
        publish(QStringLiteral("ediServices"), &m_services);
        publish(QStringLiteral("fixture"), keep(std::make_unique<FormsFixture>(m_model)));
    }

    FontAwesome m_icons;
    FakeEdiServices m_services;
    EdiModel* m_model = nullptr; // kept by the base
};

