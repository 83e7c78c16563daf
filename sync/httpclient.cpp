#include "httpclient.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include <curl/curl.h>

#include "downloadmanager.h"

namespace {

constexpr long kBufferSize = 102400;
constexpr long kConnectTimeoutSeconds = 2;
constexpr long kMaxRedirects = 50;
constexpr auto kUserAgent = "curl/7.58.0";
constexpr auto kCaBundleName = "/curl-ca-bundle.crt";

size_t appendChunk(char* data, size_t size, size_t count, void* target)
{
    const size_t bytes = size * count;
    static_cast<QByteArray*>(target)->append(data, int(bytes));
    return bytes;
}

// The server reads credentials as Latin-1 bytes; anything outside it would arrive mangled.
bool fitsLatin1(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// Callers build URLs from percent-encoded parts; a stray non-ASCII character is encoded
// here rather than handed over as a Latin-1 byte.
QByteArray wireUrl(const QString& url)
{
    const bool ascii = std::all_of(url.cbegin(), url.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? url.toLatin1() : QUrl(url).toEncoded();
}

} // namespace

class HttpClient::Connection
{
public:
    Connection()
        : handle(curl_easy_init())
    {
        if (!handle)
            return;
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        // The system bundle stays current with the distribution; a file at the
        // application's own path replaces it (a private or test certificate).
        caBundle = QFile::encodeName(HttpClient::caBundlePath());
        if (QFile::exists(HttpClient::caBundlePath()))
            curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.constData());
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "deflate");
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendChunk);
    }
    ~Connection()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    CURL* handle;
    QByteArray caBundle;
};

HttpClient::HttpClient()
    : m_connection(std::make_unique<Connection>())
{
}

HttpClient::~HttpClient() = default;

QString HttpClient::caBundlePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1String(kCaBundleName);
}

void HttpClient::globalInit()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

void HttpClient::globalCleanup()
{
    curl_global_cleanup();
}

void HttpClient::setProxy(const QString& proxy)
{
    qDebug() << "setProxy" << vyk::urlForLog(QUrl(proxy));
    QMutexLocker locker(&m_mutex);
    m_proxy = proxy;
}

QString HttpClient::proxy() const
{
    QMutexLocker locker(&m_mutex);
    return m_proxy;
}

void HttpClient::setStallSeconds(int seconds)
{
    QMutexLocker locker(&m_mutex);
    m_stallSeconds = std::max(1, seconds);
}

int HttpClient::get(const QString& url, QString* contentType, QString& reply, const QString& user,
                    const QString& password)
{
    QByteArray bytes;
    const int status = perform(Verb::Get, url, contentType, nullptr, bytes, user, password);
    reply = QString::fromUtf8(bytes);
    return status;
}

int HttpClient::getBinary(const QString& url, QString* contentType, QByteArray& replyBytes, const QString& user,
                          const QString& password)
{
    replyBytes.clear();
    return perform(Verb::Get, url, contentType, nullptr, replyBytes, user, password);
}

int HttpClient::post(const QString& url, QString* contentType, const QByteArray& body, QString& reply,
                     const QString& user, const QString& password)
{
    QByteArray bytes;
    const int status = perform(Verb::Post, url, contentType, &body, bytes, user, password);
    reply = QString::fromUtf8(bytes);
    return status;
}

int HttpClient::postFile(const QString& url, const QByteArray& bytes, QString& reply, const QString& user,
                         const QString& password)
{
    QByteArray out;
    const int status = perform(Verb::Post, url, nullptr, &bytes, out, user, password, "application/octet-stream");
    reply = QString::fromUtf8(out);
    return status;
}

int HttpClient::perform(Verb verb, const QString& url, QString* contentType, const QByteArray* body, QByteArray& out,
                        const QString& user, const QString& password, const char* bodyType)
{
    const QUrl parsed(url);
    // An address built from bases that are still unknown has no scheme or host.
    if (parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
        qDebug() << "HttpClient: no server address in" << vyk::urlForLog(parsed);
        return 0;
    }
    if (!fitsLatin1(user) || !fitsLatin1(password)) {
        qWarning() << "HttpClient: user name or password holds characters outside Latin-1, request to"
                   << vyk::urlForLog(parsed) << "not sent";
        return 0;
    }

    QMutexLocker locker(&m_mutex);
    CURL* h = m_connection->handle;
    if (!h)
        return 0;
    const QByteArray wire = wireUrl(url);
    curl_easy_setopt(h, CURLOPT_URL, wire.constData());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(m_stallSeconds));

    const QByteArray userBytes = user.toLatin1();
    const QByteArray passwordBytes = password.toLatin1();
    if (user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
    } else {
        // Separate options: a ':' in the user name cannot shift into the password.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, passwordBytes.constData());
    }
    const QByteArray proxyBytes = m_proxy.toLatin1();
    curl_easy_setopt(h, CURLOPT_PROXY, proxyBytes.constData());

    curl_slist* headers = nullptr;
    if (bodyType) {
        headers = curl_slist_append(headers, (QByteArray("Content-Type: ") + bodyType).constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    }
    if (verb == Verb::Post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->constData());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    if (rc == CURLE_OK) {
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            status = 0;
        char* type = nullptr;
        if (contentType && curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            *contentType = QString::fromLatin1(type);
    } else {
        qDebug() << "HttpClient:" << vyk::urlForLog(parsed) << "failed:" << curl_easy_strerror(rc);
    }

    if (verb == Verb::Post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(h, CURLOPT_POST, 0L);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (headers) {
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
    }
    // The reply buffer belongs to this call only.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    return rc == CURLE_OK ? int(status) : 0;
}
