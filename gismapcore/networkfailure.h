#pragma once
// Why a request failed below HTTP, and what the user is told about it (Italian): the
// transport's own texts are English and name the full address, query included.

#include <QString>

namespace vyk {

enum class NetworkFailure {
    None,
    Unreachable,  // no connection to the host
    UnknownHost,  // the name does not resolve
    TimedOut,     // connected, but the reply stalled or ran past its deadline
    TooLarge,     // the reply passed the bound on its size
    Certificate,  // the host's certificate is not trusted
    Refused,      // the host asked for credentials it did not accept
    Other,
};

// The host (scheme and authority) of an address, as the texts name it.
QString hostForMessage(const QString& url);

// "Il server <host> non è raggiungibile" and the like; maxReplyBytes names the bound of a
// reply that was too large.
QString networkFailureText(NetworkFailure failure, const QString& host, qint64 maxReplyBytes = 0);

} // namespace vyk
