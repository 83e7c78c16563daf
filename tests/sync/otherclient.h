#pragma once
// Another synchronisation client of the project-server double: the command-line programs
// (kv-projectdownload, kv-sync, the edit helper) run with a home of their own below the
// test's private one, so they keep their own work database, settings and device seed.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include "serverfixture.h"

// The account another client works with in these tests (a seeded REV account of the double).
constexpr auto kOtherUser = "revisore";

class OtherClient
{
public:
    explicit OtherClient(const QString& serverUrl)
    {
        const QString config = m_home.path() + "/.config/quimo/kv-zaruruza";
        QDir().mkpath(config);
        QDir().mkpath(m_home.path() + "/runtime");
        QFile::setPermissions(m_home.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner);
        QSettings ini(config + "/server.ini", QSettings::IniFormat);
        ini.setValue("server/host", serverUrl);
        ini.setValue("server/test_host", serverUrl);
        ini.setValue("api/user", QLatin1String(kApiUser));
        ini.setValue("api/password", QString::fromUtf8(kApiPassword));
        ini.sync();
        QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ~OtherClient() { QSqlDatabase::removeDatabase(kConnection); }

    QString home() const { return m_home.path(); }
    QString database() const { return m_home.path() + "/.local/share/quimo/kv-zaruruza/main.db"; }

    // Runs a program as this client; its exit code (-1 when it did not end normally) and
    // standard output lines.
    int run(const char* program, const QStringList& args, QStringList* lines = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home());
        env.insert("XDG_DATA_HOME", home() + "/.local/share");
        env.insert("XDG_CONFIG_HOME", home() + "/.config");
        env.insert("XDG_CACHE_HOME", home() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home() + "/runtime");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QString::fromUtf8(program), args);
        if (!p.waitForFinished(900000))
            return -1;
        const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines)
            *lines = out;
        else if (p.exitCode() != 0)
            qWarning().noquote() << out.join('\n');
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int edit(const QJsonArray& edits)
    {
        return run(KV_SYNCCLIENT_EDIT_PATH, {"--home", home(), QString::fromUtf8(QJsonDocument(edits).toJson(QJsonDocument::Compact))});
    }

    // Its work database, opened only while none of its programs runs.
    QSqlDatabase db()
    {
        QSqlDatabase d = QSqlDatabase::contains(kConnection) ? QSqlDatabase::database(kConnection)
                                                             : QSqlDatabase::addDatabase("QSQLITE", kConnection);
        d.setDatabaseName(database());
        d.open();
        return d;
    }
    void closeDb() { QSqlDatabase::database(kConnection, false).close(); }

private:
    static constexpr const char* kConnection = "otherclient";
    QTemporaryDir m_home{QDir::homePath() + "/clientB-XXXXXX"};
};

inline QJsonObject clientEdit(const char* op, const char* table, const QString& code, const QString& value = QString())
{
    return {{"op", op}, {"table", table}, {"code", code}, {"value", value}};
}
