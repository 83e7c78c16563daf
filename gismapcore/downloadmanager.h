#pragma once

#include <QList>
#include <QMetaType>
#include <QNetworkRequest>
#include <QObject>
#include <QQueue>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "networkfailure.h"
#include "networknotifications.h"

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace vyk {

enum eDownloadVerb { VerbGet = 0, VerbPost = 1, VerbPut = 2, VerbHead = 3, VerbDelete = 4 };

enum RequestKind { KindPlain = 0, KindTiledImage = 1 };

// Request attributes that come back with the finished reply.
enum DownloadAttribute {
    AttrKind = QNetworkRequest::User + 0,
    AttrName = QNetworkRequest::User + 1,
    AttrId = QNetworkRequest::User + 2,
    AttrRasterId = QNetworkRequest::User + 3,
    AttrTileX = QNetworkRequest::User + 4,
    AttrTileY = QNetworkRequest::User + 5,
    AttrTileZ = QNetworkRequest::User + 6,
};

// One deferred request of the download queue.
struct QueuedRequest
{
    QUrl url;
    eDownloadVerb verb = VerbGet;
    RequestKind kind = KindPlain;
    QString attrName;
    int attrId = 0;
    int rasterId = 0;
    int tileX = 0;
    int tileY = 0;
    int tileZ = 0;
};

// Issues the HTTP(S) requests of one owner (a map item or the work-database base) and hands
// every finished reply, failed or not, to its receiver. Lives on the GUI thread.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxParallel = 2;
    // A request that receives nothing for this long fails instead of hanging for ever.
    static constexpr int kDefaultTransferTimeoutMs = 60000;
    // A reply larger than this fails (as too large) instead of growing memory without limit.
    static constexpr qint64 kDefaultMaxReplyBytes = 256ll * 1024 * 1024;

    DownloadManager(QObject* parent, NetworkNotifications* receiver);
    ~DownloadManager() override;

    void sendRequest(const QUrl& url, eDownloadVerb verb, RequestKind kind, const QString& attrName,
                     int attrId, int rasterId = 0, int tileX = 0, int tileY = 0, int tileZ = 0);
    void sendRequestWithBody(const QUrl& url, eDownloadVerb verb, RequestKind kind,
                             const QString& attrName, int attrId, const QByteArray& body,
                             const QString& contentType);
    void enqueueRequest(const QUrl& url, eDownloadVerb verb, RequestKind kind,
                        const QString& attrName, int attrId, int rasterId = 0, int tileX = 0,
                        int tileY = 0, int tileZ = 0);
    void startQueuedRequests();
    void startNextRequest();
    void setTrackNextProgress(bool track) { m_trackNextProgress = track; }

    int inFlightCount() const { return m_inFlight.size(); }
    int queuedCount() const { return m_queue.size(); }
    void setTransferTimeout(int ms);
    // Checked while the reply arrives and against a stated length before its first byte.
    void setMaxReplyBytes(qint64 bytes);
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }
    // Requests to this host trust these certificates in place of the system's (a server
    // certified by an authority of its own); an empty list goes back to the system's.
    void setHostCaCertificates(const QString& host, const QList<QSslCertificate>& certificates);

signals:
    void downloadQueueIsEmpty();

public slots:
    void downloadFinished(QNetworkReply* reply);
    void sslErrors(const QList<QSslError>& errors);
    void sendAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void downloadProgress(qlonglong ist, qlonglong max);

private:
    QNetworkRequest makeRequest(const QUrl& url, RequestKind kind, const QString& attrName,
                                int attrId) const;
    void track(QNetworkReply* reply);
    void collectBody(QNetworkReply* reply);

    QNetworkAccessManager* m_access; // child object
    QList<QNetworkReply*> m_inFlight;
    NetworkNotifications* m_receiver; // not owned
    int m_redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    int m_maxParallel = kDefaultMaxParallel;
    QQueue<QueuedRequest> m_queue;
    bool m_trackNextProgress = false;
    QString m_caHost;
    QList<QSslCertificate> m_caCertificates;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
};

// The body of a finished reply of a DownloadManager, which reads it out of the reply as it
// arrives (so reply->readAll() gives nothing); any other reply is read. It may be asked for
// more than once.
QByteArray replyBody(QNetworkReply* reply);

// Why a finished reply failed below HTTP (None for an answered one, whatever its status).
NetworkFailure networkFailureOf(QNetworkReply* reply);

// URL as it may appear in a log line: no query (it can carry keys) and no user info.
QString urlForLog(const QUrl& url);
// The text with every spelling of the given URLs replaced by their log form.
QString textForLog(QString text, const QList<QUrl>& urls);

// Proxy settings in the form of the Windows Internet Settings: an enable flag and a
// "ProxyServer" text such as "http=host:3128;https=host:3129". A missing value is an
// invalid QVariant. Returns true, and writes host and port, when an http entry is found.
bool parseProxySettings(const QVariant& proxyEnable, const QVariant& proxyServer, QString& host,
                        unsigned int& port);

// The platform's proxy settings in the same form. On this platform they come from the
// https_proxy / http_proxy environment variables (lower case first, as curl does).
void platformProxySettings(QVariant& proxyEnable, QVariant& proxyServer);

// The current user's HTTP proxy; host and port are written only when one is configured.
bool readSystemProxy(QString& host, unsigned int& port);

} // namespace vyk

Q_DECLARE_METATYPE(vyk::eDownloadVerb)
Q_DECLARE_METATYPE(vyk::RequestKind)
