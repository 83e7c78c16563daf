#pragma once
// Starts the project's loopback test server on 127.0.0.1 with a free port, on threads of the
// test's own process or as the kv-testserver program, talks to its control endpoints (the same
// way for both) and stops it again.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace kvtest {

class TestServerInstance;

struct ServerRequest
{
    QString method;
    QString path;
    QString query;
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;

    QString header(const QString& name) const { return headers.value(name.toLower()); }
};

class LoopbackServer
{
public:
    // FailCut runs the handler, sends half of its reply and closes; on the project server a
    // released stall drops the request unhandled. FailHold holds the request until released
    // and then answers it as usual, everywhere.
    enum FailMode { FailStatus, FailBadBody, FailStall, FailDrop, FailCut, FailHold };

    // InProcess serves from threads of this process; ChildProcess runs kv-testserver, for
    // tests whose programs under test must meet the double as another process, or that end it.
    enum class Mode { InProcess, ChildProcess };

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Starts the server with kv-testserver's arguments; false (with the reason in
    // errorString()) when it did not come up. "--tls-cert F --tls-key K" make it HTTPS.
    bool start(const QStringList& extraArgs = {}, Mode mode = Mode::InProcess);
    // Returns once every thread of an in-process server has ended.
    void stop();
    bool isRunning() const;
    Mode mode() const { return m_mode; }
    QString errorString() const { return m_error; }

    int port() const { return m_port; }
    QString baseUrl() const;
    QUrl url(const QString& pathAndQuery) const;

    // The recorded requests from the from-th on (0: all of them).
    QList<ServerRequest> requests(int from = 0) const;
    // Requests whose path equals the given one.
    QList<ServerRequest> requestsTo(const QString& path) const;
    bool clearRequests();
    // The next `times` requests (-1: all) to path ("*": any) fail in the given way.
    bool fail(const QString& path, FailMode mode, int status = 500, int times = 1,
              const QString& method = QString());
    bool releaseStalled();
    // Requests below prefix need these basic-authentication credentials from now on.
    bool requireCredentials(const QString& user, const QString& password,
                            const QString& prefix = QStringLiteral("/auth/"));

    // The project-server double (started with "--project-server").
    // Service base S and API base A, production or test path.
    QString serviceBase(bool testPath = false) const;
    QString apiBase(bool testPath = false) const;
    // Both bases demand this API account from now on (an empty user lifts it).
    bool requireApiAccount(const QString& user, const QString& password);
    // The next `times` requests to path ("*": any) get this reply instead of the route's;
    // chunk > 0 writes the body that many bytes at a time. A query ("table=IDCAVO") narrows
    // it to requests carrying each of its items.
    bool cannedReply(const QString& path, int status, const QByteArray& body, int chunk = 0,
                     const QString& contentType = QStringLiteral("application/json"), int times = 1,
                     const QString& method = QString(), const QString& query = QString());
    // As fail(), for requests to path that carry each item of query ("table=IDCAVO").
    bool failQuery(const QString& path, const QString& query, FailMode mode, int status = 500,
                   int times = 1);
    bool redirectNext(const QString& path, const QString& to, int status = 302, int times = 1);
    // A change of one decode table or lot now (or at the given "yyyyMMddHHmmss"); returns
    // the new update time, empty on failure.
    QString bumpTable(const QString& table, const QString& at = QString());
    QString bumpLot(const QString& code, const QString& at = QString());
    // Keys set the version reply's values, null values drop them; reset restores the default.
    bool setVersionReply(const QJsonObject& change, bool reset = false);
    // The double's clock ("yyyyMMddHHmmss", UTC): set it (standing still unless run), move it.
    bool setClock(const QString& utc, bool run = false);
    bool advanceClock(qint64 seconds);
    QString clock() const;
    // The accounts a new state starts with.
    struct Account
    {
        QString user;
        QString password;
        QString role;
        bool active = false;
    };
    QList<Account> seededAccounts() const;
    // The first seeded account of this role and activity; empty when none.
    Account account(const QString& role, bool active = true) const;
    // A project's last server change ("" for none) and status, as the update check and
    // the edit sessions report them.
    bool setProjectUpdate(qint64 pkid, const QString& utc);
    bool setProjectStatus(qint64 pkid, int status);
    // Adds count generated variants to a project (its designers are their members).
    bool addVariants(qint64 pkid, int count);
    // The projects with their row counts per service: [{pkid, code, formato, rows}].
    QJsonArray projects() const;
    // Adds a project with a generated network; its pkid, or 0 when refused.
    qint64 loadProject(int formato, int nodes, const QString& code = QString());
    // Adds a row to a project's service, or replaces the row with the same code; the row and
    // the project change now. Returns the row's server id, 0 when refused.
    qint64 putRow(qint64 pkid, const QString& service, const QJsonArray& row);

    // Every version of a row the set services accepted: [{table, service, code, id_log, client,
    // time, row, project}], oldest first.
    QJsonArray history() const;
    // The stored row of a project's service with that code (empty when none).
    QJsonArray row(qint64 pkid, const QString& service, const QString& code) const;
    // The files doBackup kept: [{prefix, type, time, bytes (base64)}].
    QJsonArray backups() const;
    // decoUpdates leaves "dt_utc" out while set.
    bool omitServerTime(bool omit);
    // Saves the whole state of the double, and goes back to it.
    bool snapshot();
    bool restore();

private:
    // GET with a reply, else POST of json. False, with a warning saying why, unless the double
    // answered 200.
    bool control(const char* path, const QByteArray& json, QByteArray* reply = nullptr) const;
    bool send(const char* path, const QByteArray* postBody, QByteArray* reply) const;
    // POST of a JSON object to a control endpoint that answers with one.
    bool controlObject(const char* path, const QJsonObject& request, QJsonObject* reply = nullptr) const;
    QString bump(const char* key, const QString& name, const QString& at);

    bool startChild(const QStringList& args);

    QProcess m_process;
    std::unique_ptr<TestServerInstance> m_instance;
    Mode m_mode = Mode::InProcess;
    int m_port = 0;
    bool m_tls = false;
    QString m_error;
};

} // namespace kvtest
