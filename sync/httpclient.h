#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

#include "networkfailure.h"

// The one HTTP connection of the server client: a reusable libcurl easy handle serving
// one blocking request at a time, whichever thread asks. Every call returns the HTTP
// status of the reply, or 0 when the transfer failed; then the reply is empty (nothing of a
// partial body is kept) and `failure`, when given, says why.
class HttpClient
{
public:
    // A transfer slower than one byte per second for this long fails instead of blocking
    // its worker for ever.
    static constexpr int kDefaultStallSeconds = 60;
    // A transfer that drips just fast enough for that still ends: it has this long, and one
    // second more for each kDefaultBytesPerExtraSecond bytes moved, so large replies over a
    // slow line finish.
    static constexpr int kDefaultDeadlineSeconds = 60;
    static constexpr int kDefaultBytesPerExtraSecond = 4096;
    // A reply larger than this fails instead of growing memory without limit.
    static constexpr qint64 kDefaultMaxReplyBytes = 256ll * 1024 * 1024;
    // What a reply held in one byte array can reach at most.
    static constexpr qint64 kLargestMaxReplyBytes = 1024ll * 1024 * 1024;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // `contentType`, when given, receives the reply's content type (left alone when the
    // reply has none); it never sets a request header.
    int get(const QString& url, QString* contentType, QString& reply, const QString& user,
            const QString& password, vyk::NetworkFailure* failure = nullptr);
    int getBinary(const QString& url, QString* contentType, QByteArray& replyBytes, const QString& user,
                  const QString& password, vyk::NetworkFailure* failure = nullptr);
    int post(const QString& url, QString* contentType, const QByteArray& body, QString& reply,
             const QString& user, const QString& password, vyk::NetworkFailure* failure = nullptr);
    // A POST of file bytes, sent as application/octet-stream: under libcurl's default form
    // type a server may form-decode (or refuse) a large binary body.
    int postFile(const QString& url, const QByteArray& bytes, QString& reply, const QString& user,
                 const QString& password, vyk::NetworkFailure* failure = nullptr);

    // libcurl's proxy text ("http://host:port"); empty means no proxy, environment included.
    void setProxy(const QString& proxy);
    QString proxy() const;
    void setStallSeconds(int seconds);
    void setDeadline(int seconds, int bytesPerExtraSecond);
    // Clamped to 1 byte .. kLargestMaxReplyBytes.
    void setMaxReplyBytes(qint64 bytes);
    qint64 maxReplyBytes() const;

    // The certificate file used instead of the system bundle when it exists.
    static QString caBundlePath();

    // Process-wide set-up and clean-up; run on the GUI thread while no client exists.
    static void globalInit();
    static void globalCleanup();

private:
    class Connection;
    enum class Verb { Get, Post };
    int perform(Verb verb, const QString& url, QString* contentType, const QByteArray* body, QByteArray& out,
                const QString& user, const QString& password, vyk::NetworkFailure* failure,
                const char* bodyType = nullptr);

    mutable QMutex m_mutex;
    std::unique_ptr<Connection> m_connection;
    QString m_proxy;
    int m_stallSeconds = kDefaultStallSeconds;
    int m_deadlineSeconds = kDefaultDeadlineSeconds;
    int m_bytesPerExtraSecond = kDefaultBytesPerExtraSecond;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
};
