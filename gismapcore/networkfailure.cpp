/*
 * Produces the Italian message for a kind of network failure, and shortens a URL to the part that
 * names the server.
 */
#include "networkfailure.h"

#include <QUrl>

namespace vyk {

QString hostForMessage(const QString& url)
{
    const QUrl parsed(url);
    // Text with no host part, such as a relative path, is returned unchanged.
    if (parsed.host().isEmpty())
        return url;
    // Scheme and port remain; user info, path and query stay out of the message.
    return parsed.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

QString networkFailureText(NetworkFailure failure, const QString& host, qint64 maxReplyBytes)
{
    switch (failure) {
    case NetworkFailure::None:
        return QString();
    case NetworkFailure::Unreachable:
        return QStringLiteral("Il server %1 non è raggiungibile").arg(host);
    case NetworkFailure::UnknownHost:
        return QStringLiteral("Il server %1 non è raggiungibile: indirizzo sconosciuto").arg(host);
    case NetworkFailure::TimedOut:
        return QStringLiteral("Il server %1 non ha risposto in tempo").arg(host);
    case NetworkFailure::TooLarge: {
        constexpr qint64 mib = 1024 * 1024;
        // Whole multiples read as MiB, others as bytes: 2097152 gives "2 MiB", 1500000 gives
        // "1500000 byte".
        const QString limit = maxReplyBytes % mib == 0 ? QStringLiteral("%1 MiB").arg(maxReplyBytes / mib)
                                                       : QStringLiteral("%1 byte").arg(maxReplyBytes);
        return QStringLiteral("La risposta del server %1 supera il limite di %2").arg(host, limit);
    }
    case NetworkFailure::Certificate:
        return QStringLiteral("Il certificato del server %1 non è valido").arg(host);
    case NetworkFailure::Refused:
        return QStringLiteral("Il server %1 non accetta le credenziali del programma").arg(host);
    // Leaves the switch for the general text below. Without a default label, compilers can warn
    // about an enumerator that has no case.
    case NetworkFailure::Other:
        break;
    }
    return QStringLiteral("Errore di rete con il server %1").arg(host);
}

} // namespace vyk
