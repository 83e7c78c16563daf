/*
 * Moves typed messages over a stream socket as length-prefixed frames, and packs the reason a
 * worker process ended into its exit code. An outgoing message goes through encode and then
 * writeFrame; an incoming one comes from readFrame, whose kind tells the caller which decode to
 * use. No field names or tags travel, so the two stream operators of a struct must list the same
 * fields in the same order. Both socket loops try the transfer first and poll only when it would
 * block, against one absolute deadline. exitCode and readExit share one numbering and must change
 * together.
 */
#include "scriptwire.h"

#include <QDataStream>
#include <QIODevice>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace scriptwire {

namespace {

constexpr int kHeader = 5;

// Turns the absolute deadline into poll's timeout, where -1 waits without end.
int remainingMs(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, so poll still reports a socket that is ready now. The cap
    // keeps a far deadline within int.
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for the socket to be ready; Ok, TimedOut or Failed.
Io waitFor(int fd, short events, Clock::time_point deadline)
{
    // The remaining time is worked out again on each round, so a wait broken by signals does not
    // grow past the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return Io::Ok; // errors and hang-ups show in the read or write that follows
        if (n == 0)
            return Io::TimedOut;
        if (errno != EINTR)
            return Io::Failed;
    }
}

Io writeAll(int fd, const char* data, size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        // MSG_DONTWAIT keeps the call from blocking even on a blocking descriptor; otherwise the
        // deadline could not end a stalled send.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Io waited = waitFor(fd, POLLOUT, deadline);
            if (waited != Io::Ok)
                return waited;
            continue;
        }
        // Closed means the peer is gone. ScriptWorker::evaluate relies on the difference: it
        // retries a request on a new worker only after Closed.
        return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? Io::Closed : Io::Failed;
    }
    return Io::Ok;
}

// A size of 0 returns Ok without touching the socket, which is how a frame with an empty payload
// ends.
Io readAll(int fd, char* data, size_t size, Clock::time_point deadline, bool atFrameStart)
{
    bool started = false;
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            started = true;
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n == 0)
            return atFrameStart && !started ? Io::Closed : Io::Failed; // cut in the middle of a frame
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const Io waited = waitFor(fd, POLLIN, deadline);
            if (waited != Io::Ok)
                return waited;
            continue;
        }
        return errno == ECONNRESET ? Io::Closed : Io::Failed;
    }
    return Io::Ok;
}

QDataStream& stream(QDataStream& s)
{
    // Both ends must set the same version, since the default follows the Qt library each one runs
    // with.
    s.setVersion(QDataStream::Qt_5_15);
    return s;
}

template <typename M>
QByteArray encodeWith(const M& m)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    stream(s) << m;
    return bytes;
}

template <typename M>
bool decodeWith(const QByteArray& bytes, M& m)
{
    QDataStream s(bytes);
    stream(s) >> m;
    // Bytes left over count as a failure too, so a payload of another layout is not taken for a
    // shorter message. On false, m may be partly filled.
    return s.status() == QDataStream::Ok && s.atEnd();
}

template <typename E>
QDataStream& writeEnum(QDataStream& s, E e)
{
    return s << quint8(e);
}

template <typename E>
QDataStream& readEnum(QDataStream& s, E& e)
{
    quint8 v = 0;
    s >> v;
    e = E(v);
    return s;
}

template <typename K, typename V>
QDataStream& operator<<(QDataStream& s, const std::map<K, V>& m)
{
    s << quint32(m.size());
    for (const auto& [k, v] : m)
        s << qint32(k) << qint32(v);
    return s;
}

template <typename K, typename V>
QDataStream& operator>>(QDataStream& s, std::map<K, V>& m)
{
    quint32 n = 0;
    s >> n;
    m.clear();
    // The status check stops a count larger than the data. With a count of 3 and 16 bytes left,
    // two pairs are read, the third read fails and stores 0 under key 0, and the loop ends;
    // decodeWith then returns false.
    for (quint32 i = 0; i < n && s.status() == QDataStream::Ok; ++i) {
        qint32 k = 0, v = 0;
        s >> k >> v;
        m[k] = v;
    }
    return s;
}

QDataStream& operator<<(QDataStream& s, const std::set<int>& m)
{
    s << quint32(m.size());
    for (const int v : m)
        s << qint32(v);
    return s;
}

QDataStream& operator>>(QDataStream& s, std::set<int>& m)
{
    quint32 n = 0;
    s >> n;
    m.clear();
    for (quint32 i = 0; i < n && s.status() == QDataStream::Ok; ++i) {
        qint32 v = 0;
        s >> v;
        m.insert(v);
    }
    return s;
}

} // namespace

// The message operators stand in scriptwire itself, not in the unnamed namespace: the templates
// above and QVector's own operators find them through the namespace of the message type.
QDataStream& operator<<(QDataStream& s, const Configure& m)
{
    writeEnum(s, m.engine);
    return s << m.memoryLimit << m.dbPath;
}

QDataStream& operator>>(QDataStream& s, Configure& m)
{
    readEnum(s, m.engine);
    return s >> m.memoryLimit >> m.dbPath;
}

QDataStream& operator<<(QDataStream& s, const Ready& m)
{
    return s << m.ok << m.error;
}

QDataStream& operator>>(QDataStream& s, Ready& m)
{
    return s >> m.ok >> m.error;
}

QDataStream& operator<<(QDataStream& s, const BillCall& c)
{
    s << c.drawn << c.categoria << c.tipologia << c.sedePosa << c.superficie << c.proprietario << c.lengthCm
      << c.infrastruttura << c.idCavo << c.cavoProp << c.nodeACat << c.nodeATipoc << c.nodeAMat << c.nodeBCat
      << c.nodeBTipoc << c.nodeBMat << c.nodeAScorta << c.nodeBScorta << c.nodeACounted << c.nodeBCounted;
    return s << c.tubiByType << c.caviByType << c.nodeAFunz << c.nodeBFunz;
}

QDataStream& operator>>(QDataStream& s, BillCall& c)
{
    // Neighbouring qint32 fields swapped on one side only would still decode without an error,
    // with their values exchanged.
    s >> c.drawn >> c.categoria >> c.tipologia >> c.sedePosa >> c.superficie >> c.proprietario >> c.lengthCm
        >> c.infrastruttura >> c.idCavo >> c.cavoProp >> c.nodeACat >> c.nodeATipoc >> c.nodeAMat >> c.nodeBCat
        >> c.nodeBTipoc >> c.nodeBMat >> c.nodeAScorta >> c.nodeBScorta >> c.nodeACounted >> c.nodeBCounted;
    return s >> c.tubiByType >> c.caviByType >> c.nodeAFunz >> c.nodeBFunz;
}

QDataStream& operator<<(QDataStream& s, const CmeCall& c)
{
    return s << c.primary << c.secondary;
}

QDataStream& operator>>(QDataStream& s, CmeCall& c)
{
    return s >> c.primary >> c.secondary;
}

QDataStream& operator<<(QDataStream& s, const Evaluate& m)
{
    // Both vectors are sent whichever engine is in use; the empty one costs only its count.
    return s << m.timeLimitMs << m.newItem << m.elig << m.value << m.valueStopped << m.stopError << m.bill << m.cme;
}

QDataStream& operator>>(QDataStream& s, Evaluate& m)
{
    return s >> m.timeLimitMs >> m.newItem >> m.elig >> m.value >> m.valueStopped >> m.stopError >> m.bill >> m.cme;
}

QDataStream& operator<<(QDataStream& s, const CallResult& c)
{
    // The error index counts within its own frame. ScriptWorker::evaluate adds the number of texts
    // gathered before, so index 0 becomes 3 after three earlier errors.
    return s << c.applies << c.value << c.error;
}

QDataStream& operator>>(QDataStream& s, CallResult& c)
{
    return s >> c.applies >> c.value >> c.error;
}

QDataStream& operator<<(QDataStream& s, const Results& m)
{
    s << m.last << m.calls << m.errors;
    writeEnum(s, m.stoppedIn);
    writeEnum(s, m.stop);
    return s << m.stopError << m.compiled << m.engines;
}

QDataStream& operator>>(QDataStream& s, Results& m)
{
    s >> m.last >> m.calls >> m.errors;
    readEnum(s, m.stoppedIn);
    readEnum(s, m.stop);
    return s >> m.stopError >> m.compiled >> m.engines;
}

QDataStream& operator<<(QDataStream& s, const LogLine& m)
{
    return s << m.type << m.text;
}

QDataStream& operator>>(QDataStream& s, LogLine& m)
{
    return s >> m.type >> m.text;
}

// BillCall, CmeCall and CallResult have no overload here because they travel only inside Evaluate
// and Results.
QByteArray encode(const Configure& m) { return encodeWith(m); }
QByteArray encode(const Ready& m) { return encodeWith(m); }
QByteArray encode(const Evaluate& m) { return encodeWith(m); }
QByteArray encode(const Results& m) { return encodeWith(m); }
QByteArray encode(const LogLine& m) { return encodeWith(m); }
bool decode(const QByteArray& bytes, Configure& m) { return decodeWith(bytes, m); }
bool decode(const QByteArray& bytes, Ready& m) { return decodeWith(bytes, m); }
bool decode(const QByteArray& bytes, Evaluate& m) { return decodeWith(bytes, m); }
bool decode(const QByteArray& bytes, Results& m) { return decodeWith(bytes, m); }
bool decode(const QByteArray& bytes, LogLine& m) { return decodeWith(bytes, m); }

Io writeFrame(int fd, Kind kind, const QByteArray& payload, Clock::time_point deadline)
{
    const quint32 size = quint32(payload.size());
    // Refused before a byte is sent, so the stream still stands at a frame boundary.
    if (size > kMaxFrame)
        return Io::Failed;
    // Shifting fixes the byte order whatever the host's: a size of 300 goes out as 44, 1, 0, 0.
    const unsigned char header[kHeader] = {quint8(size), quint8(size >> 8), quint8(size >> 16), quint8(size >> 24),
                                           quint8(kind)};
    // Header and payload share the deadline. After a failure part of a frame may be on the wire,
    // so the connection cannot carry another.
    const Io io = writeAll(fd, reinterpret_cast<const char*>(header), kHeader, deadline);
    return io == Io::Ok ? writeAll(fd, payload.constData(), size, deadline) : io;
}

Io readFrame(int fd, Kind& kind, QByteArray& payload, Clock::time_point deadline)
{
    unsigned char header[kHeader];
    const Io io = readAll(fd, reinterpret_cast<char*>(header), kHeader, deadline, true);
    if (io != Io::Ok)
        return io;
    const quint32 size = quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16
        | quint32(header[3]) << 24;
    // Checked before the resize, so a garbled length does not allocate; the bound also keeps the
    // size within int.
    if (size > kMaxFrame)
        return Io::Failed;
    kind = Kind(header[4]);
    payload.resize(int(size));
    // With the header read, an end of stream is a cut frame even before the first payload byte,
    // hence false.
    return readAll(fd, payload.data(), size, deadline, false);
}

// 64 + 4 * reason + phase for an ending without a signal; 100 + 32 * phase + signal for a
// crash on a signal. Both stay below 256 and away from the codes of the C library and the
// sanitizers (1, 23, 66 ...).
int exitCode(Stop stop, Phase phase, int signal)
{
    // Signals 1 to 31 fit in a step of 32: signal 11 in Value gives 100 + 64 + 11 = 175.
    if (stop == Stop::Crash && signal > 0 && signal < 32)
        return 100 + 32 * int(phase) + signal;
    // Memory in Elig gives 64 + 8 + 1 = 73.
    return 64 + 4 * int(stop) + int(phase);
}

Ending readExit(int code)
{
    Ending e;
    // Starts at 68 because 64 to 67 would mean Stop::None. The remainder test drops 71, 75 and 79,
    // which match no phase. For 73, 9 / 4 gives Memory and 9 % 4 gives Elig.
    if (code >= 68 && code < 80 && (code - 64) % 4 < 3) {
        e.stop = Stop((code - 64) / 4);
        e.phase = Phase((code - 64) % 4);
    } else if (code > 100 && code < 196 && (code - 100) % 32 != 0) {
        // 175 reads back as 75 / 32 = 2, Value, and 75 % 32 = 11. A remainder of 0 would be signal
        // 0, so 132 and 164 are left out.
        e.stop = Stop::Crash;
        e.phase = Phase((code - 100) / 32);
        e.signal = (code - 100) % 32;
    } else {
        // Codes outside both ranges, 0 included, keep the default Stop::Crash and Phase::None.
        e.exitCode = code;
    }
    return e;
}

} // namespace scriptwire
