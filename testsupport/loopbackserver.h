#pragma once
// Starts the project's loopback test server (kv-testserver) on 127.0.0.1 with a free port,
// talks to its control endpoints and stops it again.

#include <QByteArray>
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

private:
    bool control(const char* path, const QByteArray& json, QByteArray* reply = nullptr) const;

    QProcess m_process;
    int m_port = 0;
    bool m_tls = false;
    QString m_error;
};

} // namespace kvtest
