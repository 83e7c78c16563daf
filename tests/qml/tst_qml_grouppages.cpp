// The group, permit, document and registry pages in Qt Quick Test, on the real model over a
// generated project. Only what cannot run here is replaced: the project map (a QML stand-in
// in the scene) and the server client's file services (below).
#include "kvtestmain.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtQuickTest>

#include "edimodel.h"
#include "fontawesome.h"
#include "qmlerrorguard.h"
#include "sampleprojectdb.h"
#include "tabledatabase.h"
#include "tablemodel.h"

// The server client's file services: the chosen file arrives by signal, a download writes
// the row's local path (or fails on request), and opening is only recorded.
class FileServices : public QObject
{
    Q_OBJECT
public:
    explicit FileServices(EdiModel* model) : m_model(model) {}
    bool downloadOk = true;
    QStringList calls;

    Q_INVOKABLE void chooseFileOS(int docTypes, int allowMultiple)
    {
        calls << QStringLiteral("chooseFileOS %1 %2").arg(docTypes).arg(allowMultiple);
    }
    Q_INVOKABLE void fireNewPhotoChoosen(QString photoPath) { emit newPhotoChoosen(photoPath); }
    Q_INVOKABLE void openFile(QString filePath, QString fileType) { calls << QStringLiteral("openFile ") + filePath + fileType; }
    Q_INVOKABLE bool downloadSinglePhoto(QString tableName, QString photoCode)
    {
        calls << QStringLiteral("download %1 %2").arg(tableName, photoCode);
        return downloadOk && m_model->updatePhotoPath(photoCode, tableName, QStringLiteral("/dl/d_%1.pdf").arg(photoCode));
    }
    Q_INVOKABLE QStringList takeCalls() { return std::exchange(calls, {}); }
    Q_INVOKABLE void setDownloadOk(bool ok) { downloadOk = ok; }

signals:
    void newPhotoChoosen(QString photoPath);

private:
    EdiModel* m_model;
};

// The generated project and direct access to the work database for checks.
class PagesFixture : public QObject
{
    Q_OBJECT
public:
    explicit PagesFixture(EdiModel* model) : m_model(model) {}

    // A fresh generated project of the format: 200 nodes give two zones, two permit groups
    // with one permit and one document each, and ten registry entries.
    Q_INVOKABLE bool load(int format)
    {
        sampleproject::Options options;
        options.format = format;
        options.nodes = 200;
        return m_model->newProject(800 + format, QStringLiteral("GP%1").arg(format), QStringLiteral("pagine"),
                                   QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), format, QString())
            && kvtest::applySampleProject(*m_model, sampleproject::generate(options));
    }
    Q_INVOKABLE bool exec(const QString& sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        if (q.exec(sql))
            return true;
        qWarning() << "PagesFixture::exec" << sql << q.lastError().text();
        return false;
    }
    Q_INVOKABLE QString dump(const QString& sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        QStringList rows;
        if (!q.exec(sql))
            return QStringLiteral("ERROR ") + q.lastError().text();
        while (q.next()) {
            QStringList cols;
            for (int i = 0; i < q.record().count(); ++i)
                cols << (q.isNull(i) ? QStringLiteral("~") : q.value(i).toString());
            rows << cols.join(QLatin1Char('|'));
        }
        return rows.join(QLatin1Char(';'));
    }

private:
    EdiModel* m_model;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        kvtest::installQmlErrorGuard();
        qmlRegisterType<vyk::TableModel>("VykTableModel", 0, 1, "VTModel");
        qmlRegisterType<vyk::TableDatabase>("VykTableModel", 0, 1, "VTDb");
        qmlRegisterType<vyk::TableColumn>("VykTableModel", 0, 1, "VTColumn");
        if (!m_model) {
            m_model = std::make_unique<EdiModel>(QStringLiteral("KVCOLL"));
            if (!(m_model->openDb() && m_model->createDbStructure() && m_model->setSeed(QStringLiteral("T1"))))
                qFatal("no work database for the page tests");
            m_services = std::make_unique<FileServices>(m_model.get());
            m_fixture = std::make_unique<PagesFixture>(m_model.get());
        }
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), &m_icons);
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), m_model.get());
        engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), m_services.get());
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), m_fixture.get());
    }

    void cleanupTestCase()
    {
        m_fixture.reset();
        m_services.reset();
        if (m_model)
            m_model->closeDb();
        m_model.reset();
    }

private:
    FontAwesome m_icons;
    std::unique_ptr<EdiModel> m_model;
    std::unique_ptr<FileServices> m_services;
    std::unique_ptr<PagesFixture> m_fixture;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_grouppages, Setup)

#include "tst_qml_grouppages.moc"
