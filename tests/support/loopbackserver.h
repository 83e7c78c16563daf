#pragma once
// Starts the project's loopback test server (kv-testserver) on 127.0.0.1 with a free port,
// talks to its control endpoints and stops it again.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kvtest {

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
    enum FailMode { FailStatus, FailBadBody, FailStall, FailDrop };

    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Starts the server; false (with the reason in errorString()) when it did not come up.
    // Arguments "--tls-cert F --tls-key K" make it an HTTPS server.
    bool start(const QStringList& extraArgs = {});
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    int port() const { return m_port; }
    QString baseUrl() const;
    QUrl url(const QString& pathAndQuery) const;

    QList<ServerRequest> requests() const;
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
    // chunk > 0 writes the body that many bytes at a time.
    bool cannedReply(const QString& path, int status, const QByteArray& body, int chunk = 0,
                     const QString& contentType = QStringLiteral("application/json"), int times = 1,
                     const QString& method = QString());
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

private:
    bool control(const char* path, const QByteArray& json, QByteArray* reply = nullptr) const;
    // POST of a JSON object to a control endpoint that answers with one.
    bool controlObject(const char* path, const QJsonObject& request, QJsonObject* reply = nullptr) const;
    QString bump(const char* key, const QString& name, const QString& at);

    QProcess m_process;
    int m_port = 0;
    bool m_tls = false;
    QString m_error;
};

} // namespace kvtest
