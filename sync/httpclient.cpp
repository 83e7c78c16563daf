#include "httpclient.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QUrl>

#include <algorithm>

#include <curl/curl.h>

#include "downloadmanager.h"
#include "serverconfig.h"

namespace {

constexpr long kBufferSize = 102400;
// The connection phase includes the TLS handshake, and with it the loading of the system's
// certificate bundle on the first connection: a slow or loaded device must get through it,
// or a certificate that is not trusted reads as a server that did not answer.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kMaxRedirects = 50;
constexpr auto kUserAgent = "curl/7.58.0";

// One request's reply buffer and limits.
struct Transfer
{
    QByteArray* out;
    qint64 maxBytes;
    qint64 deadlineMs;
    qint64 bytesPerExtraSecond;
    QElapsedTimer clock;
    bool tooLarge = false;
    bool late = false;
};

size_t appendChunk(char* data, size_t size, size_t count, void* target)
{
    auto* t = static_cast<Transfer*>(target);
    const size_t bytes = size * count;
    if (qint64(t->out->size()) + qint64(bytes) > t->maxBytes) {
        t->tooLarge = true;
        return 0; // a short count ends the transfer
    }
    t->out->append(data, int(bytes));
    return bytes;
}

// Called while the transfer runs (about once a second when nothing moves).
int checkDeadline(void* target, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto* t = static_cast<Transfer*>(target);
    const qint64 allowedMs = t->deadlineMs + qint64(received + sent) * 1000 / t->bytesPerExtraSecond;
    if (t->clock.elapsed() <= allowedMs)
        return 0;
    t->late = true;
    return 1;
}

vyk::NetworkFailure failureOf(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return vyk::NetworkFailure::UnknownHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return vyk::NetworkFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return vyk::NetworkFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return vyk::NetworkFailure::Certificate;
    case CURLE_LOGIN_DENIED:
        return vyk::NetworkFailure::Refused;
    default:
        return vyk::NetworkFailure::Other;
    }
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
        // The progress callback enforces the overall deadline.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkDeadline);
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
    return ServerConfig::caBundlePath();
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

void HttpClient::setDeadline(int seconds, int bytesPerExtraSecond)
{
    QMutexLocker locker(&m_mutex);
    m_deadlineSeconds = std::max(1, seconds);
    m_bytesPerExtraSecond = std::max(1, bytesPerExtraSecond);
}

void HttpClient::setMaxReplyBytes(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    m_maxReplyBytes = std::clamp<qint64>(bytes, 1, kLargestMaxReplyBytes);
}

qint64 HttpClient::maxReplyBytes() const
{
    QMutexLocker locker(&m_mutex);
    return m_maxReplyBytes;
}

int HttpClient::get(const QString& url, QString* contentType, QString& reply, const QString& user,
                    const QString& password, vyk::NetworkFailure* failure)
{
    QByteArray bytes;
    const int status = perform(Verb::Get, url, contentType, nullptr, bytes, user, password, failure);
    reply = QString::fromUtf8(bytes);
    return status;
}

int HttpClient::getBinary(const QString& url, QString* contentType, QByteArray& replyBytes, const QString& user,
                          const QString& password, vyk::NetworkFailure* failure)
{
    // Emptied, but a buffer with reserved room keeps it for this reply (a reused one).
    replyBytes.resize(0);
    return perform(Verb::Get, url, contentType, nullptr, replyBytes, user, password, failure);
}

int HttpClient::post(const QString& url, QString* contentType, const QByteArray& body, QString& reply,
                     const QString& user, const QString& password, vyk::NetworkFailure* failure)
{
    QByteArray bytes;
    const int status = perform(Verb::Post, url, contentType, &body, bytes, user, password, failure);
    reply = QString::fromUtf8(bytes);
    return status;
}

int HttpClient::postFile(const QString& url, const QByteArray& bytes, QString& reply, const QString& user,
                         const QString& password, vyk::NetworkFailure* failure)
{
    QByteArray out;
    const int status =
        perform(Verb::Post, url, nullptr, &bytes, out, user, password, failure, "application/octet-stream");
    reply = QString::fromUtf8(out);
    return status;
}

int HttpClient::perform(Verb verb, const QString& url, QString* contentType, const QByteArray* body, QByteArray& out,
                        const QString& user, const QString& password, vyk::NetworkFailure* failure,
                        const char* bodyType)
{
    vyk::NetworkFailure ignored = vyk::NetworkFailure::None;
    vyk::NetworkFailure& why = failure ? *failure : ignored;
    why = vyk::NetworkFailure::None;
    const QUrl parsed(url);
    // An address built from bases that are still unknown has no scheme or host: the server
    // was not reached when they were asked for.
    if (parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
        qDebug() << "HttpClient: no server address in" << vyk::urlForLog(parsed);
        why = vyk::NetworkFailure::Unreachable;
        return 0;
    }
    if (!fitsLatin1(user) || !fitsLatin1(password)) {
        qWarning() << "HttpClient: user name or password holds characters outside Latin-1, request to"
                   << vyk::urlForLog(parsed) << "not sent";
        why = vyk::NetworkFailure::Refused;
        return 0;
    }

    QMutexLocker locker(&m_mutex);
    CURL* h = m_connection->handle;
    if (!h) {
        why = vyk::NetworkFailure::Other;
        return 0;
    }
    const QByteArray wire = wireUrl(url);
    Transfer transfer{&out, m_maxReplyBytes, qint64(m_deadlineSeconds) * 1000, m_bytesPerExtraSecond, {}};
    transfer.clock.start();
    curl_easy_setopt(h, CURLOPT_URL, wire.constData());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(m_stallSeconds));
    // A reply that announces its size is refused before its first byte.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxReplyBytes));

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
    } else if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        qDebug() << "HttpClient:" << vyk::urlForLog(parsed) << "failed: reply larger than" << m_maxReplyBytes
                 << "bytes";
        why = vyk::NetworkFailure::TooLarge;
    } else if (transfer.late) {
        qDebug() << "HttpClient:" << vyk::urlForLog(parsed) << "failed: not done within its deadline after"
                 << transfer.clock.elapsed() / 1000 << "s";
        why = vyk::NetworkFailure::TimedOut;
    } else {
        qDebug() << "HttpClient:" << vyk::urlForLog(parsed) << "failed:" << curl_easy_strerror(rc);
        why = failureOf(rc);
    }
    // What a failed transfer received is no reply: it goes at once rather than living on (and
    // being converted) beside the bound it may have reached.
    if (rc != CURLE_OK)
        out = QByteArray();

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
    // The reply buffer and the limits belong to this call only.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    return rc == CURLE_OK ? int(status) : 0;
}
