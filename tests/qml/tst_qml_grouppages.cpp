// The group, permit, document and registry pages in Qt Quick Test, on the real model over a
// generated project. Only what cannot run here is replaced: the project map (a QML stand-in
// in the scene) and the server client's file services (below).
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtQuickTest>

#include "edimodel.h"
#include "fontawesome.h"
#include "quicksetup.h"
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
        return downloadOk && m_model->records().updatePhotoPath(photoCode, tableName, QStringLiteral("/dl/d_%1.pdf").arg(photoCode));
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

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        publishIcons(m_icons);
        registerGridTypes<vyk::TableModel, vyk::TableDatabase, vyk::TableColumn>();
    }

    void createObjects() override
    {
        EdiModel* model = publishWorkDb(std::make_unique<EdiModel>(QStringLiteral("KVCOLL")));
        publish(QStringLiteral("ediServices"), keep(std::make_unique<FileServices>(model)));
        publish(QStringLiteral("fixture"), keep(std::make_unique<PagesFixture>(model)));
    }

    FontAwesome m_icons;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_grouppages, Setup)

#include "tst_qml_grouppages.moc"
