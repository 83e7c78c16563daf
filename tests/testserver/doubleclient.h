/*
 * Turns Qt's asynchronous replies into plain return values, so a test can send a request and look
 * at the answer on the next line. Client builds the request, and finish waits in a local event
 * loop, copies the answer into a Reply and releases the Qt object. A running application object is
 * needed, as for any Qt network access.
 */
#pragma once
// A plain Qt client for the tests of the project-server double: blocking GET and POST with a
// raw Authorization header, redirects not followed, certificate errors ignored.

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace kvtest {

inline QByteArray basic(const QByteArray& userColonPassword)
{
    return "Basic " + userColonPassword.toBase64();
}

struct Reply
{
    // Stays 0 when no HTTP answer came, for example after a refused connection or the timeout.
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    // A body that is not a JSON object gives an empty object, not an error.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class Client
{
public:
    explicit Client(const QByteArray& defaultAuthorization = QByteArray())
        : m_authorization(defaultAuthorization)
    {
    }

    Reply get(const QString& url) { return get(url, m_authorization); }
    // An empty authorization sends none.
    Reply get(const QString& url, const QByteArray& authorization)
    {
        return finish(m_manager.get(request(url, authorization)));
    }
    Reply post(const QString& url, const QByteArray& body,
               const QByteArray& contentType = QByteArrayLiteral("application/octet-stream"))
    {
        QNetworkRequest r = request(url, m_authorization);
        r.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        return finish(m_manager.post(r, body));
    }

private:
    static QNetworkRequest request(const QString& url, const QByteArray& authorization)
    {
        QNetworkRequest request{QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        return request;
    }

    static Reply finish(QNetworkReply* reply)
    {
        // Set before the event loop runs, so it is in force when the handshake reports its errors.
        reply->ignoreSslErrors();
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a safety net, not a verdict
        // A reply that has already finished will not signal again, and the loop would then wait
        // the full 60 seconds.
        if (!reply->isFinished())
            loop.exec();
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        // A header name that comes more than once keeps its last value.
        for (const auto& h : reply->rawHeaderPairs())
            r.headers.insert(h.first.toLower(), h.second);
        reply->deleteLater();
        return r;
    }

    QNetworkAccessManager m_manager;
    QByteArray m_authorization;
};

} // namespace kvtest
