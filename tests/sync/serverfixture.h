#pragma once
// A work database with the real schema whose server.ini points at a project-server double
// of its own, and a server client over both.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

#include "../workdb/workdbfixture.h"
#include "ediservices.h"
#include "loopbackserver.h"
#include "serverconfig.h"

constexpr auto kApiUser = "tivelAPI";
constexpr auto kApiPassword = "s3gretò";

// Points the private home's server.ini at the double; a different password plays a wrong account.
inline void writeServerIni(const QString& host, const QString& password = QString::fromUtf8(kApiPassword))
{
    QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
    ini.setValue("server/host", host);
    ini.setValue("server/test_host", host);
    ini.setValue("api/user", QLatin1String(kApiUser));
    ini.setValue("api/password", password);
    ini.sync();
}

class ServerFixture
{
public:
    explicit ServerFixture(const QString& password = QString::fromUtf8(kApiPassword), const QStringList& extra = {})
    {
        QStandardPaths::setTestModeEnabled(true);
        started = server.start(QStringList{"--project-server", "--user", kApiUser, "--password",
                                           QString::fromUtf8(kApiPassword)}
                               + extra);
        if (!started)
            qWarning() << server.errorString();
        writeServerIni(server.baseUrl(), password);
        db = std::make_unique<WorkDbFixture>();
        services = std::make_unique<EdiServices>(db->model.get());
    }
    ~ServerFixture()
    {
        services.reset();
        db.reset();
        QFile::remove(ServerConfig::configFilePath());
    }

    bool ready() const { return started && db->ok; }
    EdiModel& model() { return *db->model; }

    // Requests made to one service of the production service base.
    QList<kvtest::ServerRequest> calls(const QString& service) const
    {
        return server.requestsTo(QStringLiteral("/tivel/services/kvcoll/") + service);
    }
    QStringList decoTablesFetched() const
    {
        QStringList out;
        for (const auto& r : calls("getDeco"))
            out << QUrlQuery(r.query).queryItemValue("table");
        return out;
    }

    kvtest::LoopbackServer server;
    std::unique_ptr<WorkDbFixture> db;
    std::unique_ptr<EdiServices> services;

private:
    bool started = false;
};

inline QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Waits for the one answer of a request made through the model's download manager, however
// long a loaded machine takes to bring it: a request that never ends is a hang, which Qt
// Test's watchdog names (QTEST_FUNCTION_TIMEOUT, set by kv_add_qtest) before ctest stops the
// program. Empty when the signal cannot be watched.
template <typename Signal>
QList<QVariant> awaitSignal(EdiModel& model, Signal signal)
{
    QSignalSpy spy(&model, signal);
    while (spy.isEmpty() && spy.isValid())
        spy.wait(1000);
    return spy.isEmpty() ? QList<QVariant>() : spy.takeFirst();
}

// initTestCase/cleanupTestCase of every test program over the double.
class ServerTestCase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }
};
