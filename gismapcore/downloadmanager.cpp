/*
 * Sends HTTP requests and routes each finished reply to one receiver. The kind, name and ids of a
 * request travel as attributes on it, so downloadFinished can read them back and choose the
 * handler without a lookup table. Every reply sent passes through track, which collects its body
 * under a size bound and lists it as in flight until its handler has run. Receivers get the bytes
 * through replyBody and the cause of a failure through networkFailureOf. The proxy is read from
 * the environment once, at construction.
 */
#include "downloadmanager.h"
#include "logcategories.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <algorithm>
#include <exception>

namespace vyk {

namespace {

const char* const kTileUserAgent = "curl/7.58.0";
const char* const kDefaultContentType = "application/octet-stream";
const char* const kNumTryOption = "numtry";
// Set on a reply aborted for passing the size bound.
const char* const kTooLargeProperty = "kvTooLarge";
// The body read out of a reply as it arrives (a QByteArray owned by the reply's lifetime).
const char* const kBodyProperty = "kvBody";
// What Qt may hold of a reply before it is read out.
constexpr qint64 kReadBufferBytes = 256 * 1024;

QByteArray* collectedBody(QNetworkReply* reply)
{
    // The pointer is stored as an integer property. A reply that never went through collectBody
    // has no such property, which converts to 0 and so gives null.
    return reinterpret_cast<QByteArray*>(reply->property(kBodyProperty).value<quintptr>());
}
constexpr int kMaxCredentialOffers = 3;

// The answer only picks the wording of a log line. 304 is not counted, as it points to no other
// address.
bool isRedirectStatus(int status)
{
    switch (status) {
    case 301: case 302: case 303: case 305: case 307: case 308:
        return true;
    default:
        return false;
    }
}

int intAttribute(const QNetworkRequest& request, DownloadAttribute attr)
{
    // An attribute that was not set reads as 0, the same as one set to 0.
    return request.attribute(QNetworkRequest::Attribute(attr), 0).toInt();
}

void registerMetaTypes()
{
    // The static initializer runs the registration once, however many managers are made. Both
    // spellings are registered because Qt looks types up by the name as written in a signature.
    static const bool done = [] {
        qRegisterMetaType<vyk::eDownloadVerb>("vyk::eDownloadVerb");
        qRegisterMetaType<vyk::eDownloadVerb>("eDownloadVerb");
        qRegisterMetaType<vyk::RequestKind>("vyk::RequestKind");
        qRegisterMetaType<vyk::RequestKind>("RequestKind");
        return true;
    }();
    Q_UNUSED(done)
}

} // namespace

// Drops the query and the user info, which can carry a service key or a password; scheme, host,
// port and path stay readable.
QString urlForLog(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
}

// Replaces each listed URL inside a longer text by its urlForLog form. A text may hold the URL
// plain, percent-encoded or in display form without the password, so all three spellings are
// searched for.
QString textForLog(QString text, const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (url.isEmpty())
            continue;
        const QString clean = urlForLog(url);
        for (const QString& form : {url.toString(), QString::fromUtf8(url.toEncoded()),
                                    url.toDisplayString()})
            text.replace(form, clean);
    }
    return text;
}

DownloadManager::DownloadManager(QObject* parent, NetworkNotifications* receiver)
    : QObject(parent), m_access(new QNetworkAccessManager(this)), m_receiver(receiver)
{
    registerMetaTypes();
    m_access->setTransferTimeout(kDefaultTransferTimeoutMs);
    // Connected once on the access manager, which reports the end of each of its replies, so track
    // needs no finished connection of its own.
    connect(m_access, &QNetworkAccessManager::finished, this, &DownloadManager::downloadFinished);
    connect(m_access, &QNetworkAccessManager::authenticationRequired, this,
            &DownloadManager::sendAuthenticationRequired);

    QString host;
    unsigned int port = 0;
    // Without a usable proxy setting the access manager is left as Qt set it up. Changes to the
    // environment after this point are not seen by this manager.
    if (readSystemProxy(host, port))
        m_access->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port)));
}

DownloadManager::~DownloadManager()
{
    // Pending replies go with the access manager; their handlers are not called.
    disconnect(m_access, nullptr, this, nullptr);
    delete m_access;
    m_access = nullptr;
}

void DownloadManager::setTransferTimeout(int ms)
{
    m_access->setTransferTimeout(ms);
}

void DownloadManager::setMaxReplyBytes(qint64 bytes)
{
    // At least 1 byte, so zero or a negative value does not lift the bound. collectBody copies the
    // value, so a change applies to replies started later, not to those under way.
    m_maxReplyBytes = std::max<qint64>(1, bytes);
}

void DownloadManager::collectBody(QNetworkReply* reply)
{
    // Qt's transfer thread runs ahead of the GUI thread, and the reply keeps what it received
    // until it is read: the body is read out as it comes, Qt's buffer kept small (its thread
    // waits while it is full), and reading stops at the bound. A stated length over the
    // bound is refused before the body comes.
    auto* body = new QByteArray;
    // Ties the buffer to the reply: it is freed when the reply is destroyed, so the pointer in the
    // property must not be used after that.
    connect(reply, &QObject::destroyed, [body] { delete body; });
    reply->setProperty(kBodyProperty, QVariant::fromValue(quintptr(body)));
    reply->setReadBufferSize(kReadBufferBytes);
    const qint64 limit = m_maxReplyBytes;
    const auto take = [reply, body, limit] {
        // Once over the bound, nothing more is read while the queued abort is still to come.
        if (reply->property(kTooLargeProperty).toBool())
            return;
        const qint64 stated = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // A missing length header reads as 0 and passes the first test, so the second one counts
        // what really arrives. With a limit of 1000 and 900 bytes collected, 100 waiting bytes are
        // still taken, while 101 make 1001 and end the download.
        if (stated > limit || body->size() + reply->bytesAvailable() > limit) {
            reply->setProperty(kTooLargeProperty, true);
            *body = QByteArray();
            // Not from inside the reply's own signal, which Qt is still emitting.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        body->append(reply->readAll());
    };
    // The headers arrive with metaDataChanged, so a stated length can be refused here before
    // readyRead brings any of the body.
    connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    connect(reply, &QIODevice::readyRead, reply, take);
}

void DownloadManager::setHostCaCertificates(const QString& host, const QList<QSslCertificate>& certificates)
{
    // Holds one host at a time: a second call replaces the first, and an empty list brings back
    // the default certificates for the host.
    m_caHost = host;
    m_caCertificates = certificates;
}

// Builds what all requests have in common. The attributes set here are the ones downloadFinished
// and sendAuthenticationRequired read back, so a new sending method should start from this one.
QNetworkRequest DownloadManager::makeRequest(const QUrl& url, RequestKind kind,
                                             const QString& attrName, int attrId) const
{
    QNetworkRequest request(url);
    // For this host the given list replaces the default authorities instead of adding to them.
    // Other hosts keep the default TLS configuration. Host names compare without regard to case.
    if (!m_caCertificates.isEmpty() && url.host().compare(m_caHost, Qt::CaseInsensitive) == 0) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(m_caCertificates);
        request.setSslConfiguration(ssl);
    }
    if (kind == KindTiledImage)
        request.setRawHeader("User-Agent", kTileUserAgent);
    // The policy alone decides in Qt 5.15; the old flag is kept for readers of the request.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    request.setAttribute(QNetworkRequest::FollowRedirectsAttribute, true);
    QT_WARNING_POP
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, m_redirectPolicy);
    request.setAttribute(QNetworkRequest::Attribute(AttrKind), int(kind));
    request.setAttribute(QNetworkRequest::Attribute(AttrName), attrName);
    request.setAttribute(QNetworkRequest::Attribute(AttrId), attrId);
    return request;
}

// Has to be called right after the request is sent, before control returns to the event loop, so
// that no signal of the reply is missed. Without the entry in m_inFlight, downloadQueueIsEmpty
// could be emitted while this reply is still running.
void DownloadManager::track(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadManager::sslErrors);
    collectBody(reply);
    m_inFlight.append(reply);
}

void DownloadManager::sendRequest(const QUrl& url, eDownloadVerb verb, RequestKind kind,
                                  const QString& attrName, int attrId, int rasterId, int tileX,
                                  int tileY, int tileZ)
{
    QNetworkRequest request = makeRequest(url, kind, attrName, attrId);
    // Only tile requests carry the raster id and tile position, and downloadFinished reads them
    // for that kind alone.
    if (kind == KindTiledImage) {
        request.setAttribute(QNetworkRequest::Attribute(AttrRasterId), rasterId);
        request.setAttribute(QNetworkRequest::Attribute(AttrTileX), tileX);
        request.setAttribute(QNetworkRequest::Attribute(AttrTileY), tileY);
        request.setAttribute(QNetworkRequest::Attribute(AttrTileZ), tileZ);
    }

    QNetworkReply* reply = nullptr;
    switch (verb) {
    case VerbGet: reply = m_access->get(request); break;
    case VerbPost: reply = m_access->post(request, QByteArray()); break;
    case VerbPut: reply = m_access->put(request, QByteArray()); break;
    case VerbHead: reply = m_access->head(request); break;
    case VerbDelete: reply = m_access->deleteResource(request); break;
    // An unknown verb sends nothing: there is no reply, no handler call, and a pending progress
    // wish stays pending.
    default: return;
    }

    // Progress is reported for one request only. The flag is cleared as it is used, so the next
    // request sent through here does not report unless it is set again.
    if (m_trackNextProgress) {
        m_trackNextProgress = false;
        connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    }
    track(reply);
}

// Like sendRequest, but with a payload and its content type. The body goes out with POST and PUT
// only. Tile attributes are not set here, so a reply of the tiled kind would read back 0 for its
// raster id and position.
void DownloadManager::sendRequestWithBody(const QUrl& url, eDownloadVerb verb, RequestKind kind,
                                          const QString& attrName, int attrId,
                                          const QByteArray& body, const QString& contentType)
{
    QNetworkRequest request = makeRequest(url, kind, attrName, attrId);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      contentType.isEmpty() ? QString::fromLatin1(kDefaultContentType) : contentType);

    QNetworkReply* reply = nullptr;
    switch (verb) {
    case VerbGet: reply = m_access->get(request); break;
    case VerbPost: reply = m_access->post(request, body); break;
    case VerbPut: reply = m_access->put(request, body); break;
    case VerbHead: reply = m_access->head(request); break;
    case VerbDelete: reply = m_access->deleteResource(request); break;
    default: return;
    }
    track(reply);
}

void DownloadManager::enqueueRequest(const QUrl& url, eDownloadVerb verb, RequestKind kind,
                                     const QString& attrName, int attrId, int rasterId, int tileX,
                                     int tileY, int tileZ)
{
    // Only stores the request; nothing goes out until startQueuedRequests or startNextRequest
    // takes it, oldest first.
    m_queue.enqueue(QueuedRequest{url, verb, kind, attrName, attrId, rasterId, tileX, tileY, tileZ});
}

void DownloadManager::startQueuedRequests()
{
    // Starts up to m_maxParallel requests: with a value of 4 and 10 queued, 4 go out and 6 remain.
    // With fewer queued, the spare turns do nothing. Replies already in flight are not counted.
    for (int i = 0; i < m_maxParallel; ++i)
        startNextRequest();
}

void DownloadManager::startNextRequest()
{
    // Safe to call on an empty queue, so callers need not check first.
    if (m_queue.isEmpty())
        return;
    const QueuedRequest r = m_queue.dequeue();
    sendRequest(r.url, r.verb, r.kind, r.attrName, r.attrId, r.rasterId, r.tileX, r.tileY, r.tileZ);
}

// Ends each reply, good or bad: logs it, reads its attributes back, offers it to the receiver and
// drops it. Failed replies reach the same handlers as successful ones, so a handler has to check
// networkFailureOf or the reply's error itself. downloadFinished does not take the next entry from
// m_queue.
void DownloadManager::downloadFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    const QString url = urlForLog(reply->url());
    // Tested before the error, because the abort also sets one and would be logged as a plain
    // cancellation.
    if (reply->property(kTooLargeProperty).toBool()) {
        qDebug().noquote() << QStringLiteral("Download of %1 failed: reply larger than %2 bytes").arg(url).arg(m_maxReplyBytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        // Qt's error text names the full URL, query included.
        const QString error =
            textForLog(reply->errorString(), {reply->url(), reply->request().url()});
        qDebug().noquote() << QStringLiteral("Download of %1 failed: %2").arg(url, error);
    } else {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isRedirectStatus(status))
            qCDebug(lcRequests).noquote() << QStringLiteral("Download of %1 was redirected").arg(url);
        else
            qCDebug(lcRequests).noquote() << QStringLiteral("Download of %1 succeded").arg(url);
    }

    // This is the request as it was sent, so the attributes are there even when a redirect has
    // changed the reply's own URL.
    const QNetworkRequest request = reply->request();
    const int kind = intAttribute(request, AttrKind);
    const QString attrName =
        request.attribute(QNetworkRequest::Attribute(AttrName)).toString();
    const int attrId = intAttribute(request, AttrId);

    // A handler's exception must neither leave this slot nor keep the reply in flight.
    if (m_receiver) {
        try {
            if (kind == KindTiledImage) {
                const int rasterId = intAttribute(request, AttrRasterId);
                const int x = intAttribute(request, AttrTileX);
                const int y = intAttribute(request, AttrTileY);
                const int z = intAttribute(request, AttrTileZ);
                // The map handler is asked first; when it returns false, the general handler gets
                // the same reply. Data replies follow the same pattern.
                if (!m_receiver->mapTiledImageReply(reply, attrName, attrId, rasterId, x, y, z))
                    m_receiver->tiledImageReply(reply, attrName, attrId, rasterId, x, y, z);
            } else {
                if (!m_receiver->mapDataReply(reply, attrName, attrId))
                    m_receiver->dataReply(reply, attrName, attrId);
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Handler of %1 failed: %2").arg(url, QString::fromUtf8(e.what()));
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Handler of %1 failed").arg(url);
        }
    }

    // Removed only after the handler has run: a request sent from inside the handler is then
    // already listed, and the signal below is held back. The signal depends on replies in flight,
    // not on entries waiting in m_queue.
    m_inFlight.removeAll(reply);
    // The reply is still emitting its finished signal, so it cannot be deleted directly. Its
    // collected body goes with it, so a receiver must take what it needs during the call.
    reply->deleteLater();
    if (m_inFlight.isEmpty())
        emit downloadQueueIsEmpty();
}

void DownloadManager::sslErrors(const QList<QSslError>& errors)
{
    // Nothing is ignored: the reply fails and is routed as a failed reply.
    for (const QSslError& e : errors)
        qDebug().noquote() << "SSL error:" << e.errorString();
}

void DownloadManager::sendAuthenticationRequired(QNetworkReply* reply,
                                                 QAuthenticator* authenticator)
{
    if (!reply || !authenticator)
        return;
    // The count of offers is kept in the authenticator itself. Calls that find 0, 1 or 2 ask the
    // receiver; one that finds 3 returns with the authenticator untouched, which stops wrong
    // credentials from being tried without end.
    const int n = authenticator->option(QString::fromLatin1(kNumTryOption)).toInt();
    if (n >= kMaxCredentialOffers)
        return;
    authenticator->setOption(QString::fromLatin1(kNumTryOption), n + 1);
    const QNetworkRequest request = reply->request();
    const QString attrName = request.attribute(QNetworkRequest::Attribute(AttrName)).toString();
    const int attrId = intAttribute(request, AttrId);
    if (m_receiver)
        m_receiver->authenticationRequired(reply, attrName, attrId, authenticator);
}

void DownloadManager::downloadProgress(qlonglong ist, qlonglong max)
{
    if (m_receiver)
        m_receiver->downloadProgress(ist, max);
}

// Returns all bytes received so far. What is still in Qt's buffer is added to the collected body
// first, and that body is kept, so a second call returns the same bytes again. A reply without a
// collected body is read directly, which uses its bytes up.
QByteArray replyBody(QNetworkReply* reply)
{
    if (QByteArray* body = collectedBody(reply)) {
        body->append(reply->readAll());
        return *body;
    }
    return reply->readAll();
}

NetworkFailure networkFailureOf(QNetworkReply* reply)
{
    // Must come first: a reply over the bound was aborted, and its OperationCanceledError would
    // otherwise count as TimedOut below.
    if (reply->property(kTooLargeProperty).toBool())
        return NetworkFailure::TooLarge;
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return NetworkFailure::None;
    case QNetworkReply::HostNotFoundError:
        return NetworkFailure::UnknownHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return NetworkFailure::Unreachable;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer timeout ends a stalled reply so
        return NetworkFailure::TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkFailure::Certificate;
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return NetworkFailure::Refused;
    // HTTP errors with no case of their own end up here. A 404 has a status code and gives None,
    // so the caller must look at the status; a 401 was already caught above as Refused.
    default:
        break;
    }
    // An HTTP error status is an answer, not a failure below HTTP.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ? NetworkFailure::None
                                                                                : NetworkFailure::Other;
}

// ---- system proxy ----

bool parseProxySettings(const QVariant& proxyEnable, const QVariant& proxyServer, QString& host,
                        unsigned int& port)
{
    if (!proxyEnable.isValid() || proxyEnable.toInt() <= 0)
        return false;
    if (!proxyServer.isValid())
        return false;

    // Expects a list such as "http=proxy:8080;ftp=other:21", which gives host "proxy" and port
    // 8080. Entries without an equals sign, for another scheme or without a port are passed over,
    // and the first fitting one wins. host and port are written only when one is found.
    const QStringList parts = proxyServer.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = part.left(eq);
        const QString value = part.mid(eq + 1);
        if (key.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
            continue;
        const QStringList pieces = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            continue;
        bool ok = false;
        const unsigned int p = pieces.at(1).toUInt(&ok, 10);
        host = pieces.at(0);
        port = ok ? p : 0;
        return true;
    }
    return false;
}

// Turns the proxy variables of the environment into the enable flag and server list that
// parseProxySettings takes. Both stay invalid when no variable is set, which reads there as no
// proxy.
void platformProxySettings(QVariant& proxyEnable, QVariant& proxyServer)
{
    proxyEnable = QVariant();
    proxyServer = QVariant();
    // Upper-case HTTP_PROXY is left out on purpose, as curl does: a CGI-style environment
    // can set it from a request header.
    static const char* const names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy"};
    QString value;
    // The first variable that is not blank decides; later ones are not tried, even if its value
    // turns out to be unusable.
    for (const char* name : names) {
        value = QString::fromLocal8Bit(qgetenv(name)).trimmed();
        if (!value.isEmpty())
            break;
    }
    if (value.isEmpty())
        return;

    proxyEnable = 1;
    if (!value.contains(QLatin1String("://")))
        value.prepend(QLatin1String("http://"));
    const QUrl url(value);
    // Only a plain HTTP proxy can be used; any other kind gives an empty server list.
    if (!url.isValid() || url.host().isEmpty()
        || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        proxyServer = QString();
        return;
    }
    QString server = QLatin1String("http=") + url.host();
    if (url.port() >= 0)
        server += QLatin1Char(':') + QString::number(url.port());
    proxyServer = server;
}

// False means that no proxy applies, and then host and port keep the values the caller gave them.
bool readSystemProxy(QString& host, unsigned int& port)
{
    QVariant enable;
    QVariant server;
    platformProxySettings(enable, server);
    return parseProxySettings(enable, server, host, port);
}

} // namespace vyk
