#pragma once
// What the program and its script worker (the program kv-scriptworker, one process per bill
// being priced) say to each other over a local stream socket. A frame is a 4-byte
// little-endian length, one byte of kind and a QDataStream payload. The program sends
// Configure once, then Evaluate requests; the worker answers Configure with Ready and each
// Evaluate with Results frames in call order, the last one marked, with Log frames
// (the worker's log lines) in between. The worker reads a request whole before it writes
// anything, so neither side can block the other on a full socket.
//
// A worker that ends a call itself (a script past its time or memory bound that the engine
// could not interrupt, a crash) says why through its exit code.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <map>
#include <set>

namespace scriptwire {

using Clock = std::chrono::steady_clock;

enum class Kind : quint8 { Configure = 1, Evaluate = 2, Ready = 3, Results = 4, Log = 5 };

// A call still running this long after its time limit, or after the memory bound stopped
// it, was not stopped by the engine (a builtin that never looks at the interrupt): the
// worker ends itself.
constexpr std::chrono::milliseconds kStuckGrace{500};

// Larger frames are refused as garbled.
constexpr quint32 kMaxFrame = 1024u * 1024u * 1024u;

enum class Io { Ok, Closed, TimedOut, Failed };

// Writes one frame whole, waiting for room until the deadline. Never raises SIGPIPE.
Io writeFrame(int fd, Kind kind, const QByteArray& payload, Clock::time_point deadline);
// Reads one frame whole, waiting until the deadline.
Io readFrame(int fd, Kind& kind, QByteArray& payload, Clock::time_point deadline);

// The objects and globals the scripts see: the bill rows' or the CME groups'.
enum class Engine : quint8 { Bill = 0, Cme = 1 };

// Which script a call was running.
enum class Phase : quint8 { None = 0, Elig = 1, Value = 2 };

// Why an item's script was stopped.
enum class Stop : quint8 { None = 0, Time = 1, Memory = 2, Crash = 3 };

struct Configure
{
    Engine engine = Engine::Bill;
    qint64 memoryLimit = 0; // bytes a script may take
    QString dbPath;         // the work database, opened read-only (CME only)
};

struct Ready
{
    bool ok = false;
    QString error;
};

// One bill row as the scripts see it, for one (cable, row) pair.
struct BillCall
{
    bool drawn = true;
    qint32 categoria = 0, tipologia = 0, sedePosa = 0, superficie = 0, proprietario = 0;
    qint32 lengthCm = 0;
    qint32 infrastruttura = 0, idCavo = 0, cavoProp = 0;
    qint32 nodeACat = 0, nodeATipoc = 0, nodeAMat = 0;
    qint32 nodeBCat = 0, nodeBTipoc = 0, nodeBMat = 0;
    qint32 nodeAScorta = 0, nodeBScorta = 0;
    bool nodeACounted = false, nodeBCounted = false;
    std::map<int, int> tubiByType, caviByType;
    std::set<int> nodeAFunz, nodeBFunz;
};

// One (primary, secondary) group pair of the CME bill.
struct CmeCall
{
    QString primary;
    QString secondary;
};

struct Evaluate
{
    qint32 timeLimitMs = 2000;
    bool newItem = false; // the built-ins are restored before the first call
    QString elig;         // bill only
    QString value;
    // An item whose quantity script was stopped earlier: only its eligibility runs, and an
    // eligible call gets stopError.
    bool valueStopped = false;
    QString stopError;
    QVector<BillCall> bill; // by the engine's kind, one of the two
    QVector<CmeCall> cme;
};

struct CallResult
{
    bool applies = false;
    double value = 0;
    qint32 error = -1; // index into Results::errors
};

struct Results
{
    bool last = false;
    QVector<CallResult> calls; // the next calls of the request, in order
    QStringList errors;        // texts of this frame's failed calls
    // Set in the frame of the call where a script of the item was stopped (the worker goes
    // on with the item stopped).
    Phase stoppedIn = Phase::None;
    Stop stop = Stop::None;
    QString stopError;
    qint32 compiled = 0; // distinct bodies compiled by the current engine
    qint32 engines = 0;  // engines the worker made
};

struct LogLine
{
    quint8 type = 0; // QtMsgType
    QString text;
};

QByteArray encode(const Configure& m);
QByteArray encode(const Ready& m);
QByteArray encode(const Evaluate& m);
QByteArray encode(const Results& m);
QByteArray encode(const LogLine& m);
bool decode(const QByteArray& bytes, Configure& m);
bool decode(const QByteArray& bytes, Ready& m);
bool decode(const QByteArray& bytes, Evaluate& m);
bool decode(const QByteArray& bytes, Results& m);
bool decode(const QByteArray& bytes, LogLine& m);

// Exit codes of a worker that ended itself in the middle of a call, and their reading.
int exitCode(Stop stop, Phase phase, int signal = 0);
struct Ending
{
    Stop stop = Stop::Crash;
    Phase phase = Phase::None;
    int signal = 0;   // the signal that ended it, when one did
    int exitCode = 0; // otherwise its exit code
};
Ending readExit(int code);

} // namespace scriptwire
