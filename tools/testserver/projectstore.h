#pragma once
// State of the project-server double: one SQLite database (a file given with --state, or in
// memory) that survives a restart of the double when it is a file. Every method is safe to
// call from the server's worker threads; each holds the store's mutex for its whole work.
//
// Later route families add their own tables through exec() and the statement helpers.

#include <QDateTime>
#include <QJsonObject>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace kvtest {

// Application code and version the project server serves.
constexpr const char* kWorkApp = "KVCOLL";
constexpr int kServerAppVersion = 518;
constexpr int kDecoVersion = 8;
// Dates on the wire.
constexpr const char* kWireTime = "yyyyMMddHHmmss";

// The decode tables the client may ask about, in the client's order.
const std::vector<std::string>& decodeTableNames();

// Generated contents (decodedata.cpp): rows as JSON texts in the shape the client reads.
std::vector<std::string> generateDecodeRows(const std::string& table, int rows);
struct LotSeed
{
    std::string code, intervento, lotto, descrizione;
    int formato = 0;
    std::string sqlGroup1, sqlGroup2; // empty: null
    std::vector<std::string> items;   // item rows as JSON arrays
};
std::vector<LotSeed> generateLots();
// Provinces with their region, for the sample projects.
struct PlaceSeed
{
    int region;
    int province;
    std::string name;
};
std::vector<PlaceSeed> seedPlaces();

// Copies a whole SQLite database (the caller holds the locks of both).
bool copyDatabase(sqlite3* from, sqlite3* to);

class ProjectStore
{
public:
    // file empty: in memory. decoRows < 0 keeps the size a state file was made with.
    ProjectStore(const std::string& file, int decoRows);
    ~ProjectStore();
    ProjectStore(const ProjectStore&) = delete;
    ProjectStore& operator=(const ProjectStore&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // Why the store could not be opened, or (open) why a first seed was not stored.
    const std::string& errorString() const { return m_error; }
    void seedFailed(const std::string& what);

    // The one clock of every time the double sends (UTC). It runs with the real clock until
    // it is set; a set clock stands still unless asked to run on from the new time.
    QDateTime now() const;
    std::string nowText() const;
    void setClock(const QDateTime& utc, bool run);
    void advanceClock(qint64 seconds);

    // The version reply without its release address (the routes point that back at us).
    QJsonObject versionReply();
    // Keys with a value set them, keys holding null drop them; reset restores the default.
    void changeVersionReply(const QJsonObject& change, bool reset);

    // A new device seed of letters and digits, never given before by this store.
    std::string issueSeed();

    struct SyncLogEntry
    {
        long long project = 0;
        std::string usr, cli, ev, vari;
        int format = 0;
    };
    // Opens a synchronisation log entry; returns its id (counting up from 1). The edit
    // sessions take their ids from the same log (openSyncLogLocked: caller holds lock()).
    long long openSyncLog(const SyncLogEntry& entry);
    long long openSyncLogLocked(const SyncLogEntry& entry);

    // Every decode table with the time of its last change, in the client's order.
    std::vector<std::pair<std::string, std::string>> decodeTableTimes();
    // {"deco":[rows]} of a table the decode service serves; false when it serves none.
    bool decodeReply(const std::string& table, std::string& json);
    // {"data":[lots]} with every lot of both formats.
    std::string lotsReply();
    // {"data":[items]} of one lot; false for an unknown lot.
    bool itemsReply(const std::string& lot, std::string& json);

    // A change of a decode table or of a lot (and so of the lot list) now, or at the given
    // time; a clock standing still is first moved on a second so that the time is new.
    // Returns the new time, empty when there is no such table or lot.
    std::string bumpTable(const std::string& table, const std::string& at = std::string());
    std::string bumpLot(const std::string& code, const std::string& at = std::string());

    // For route families that keep state of their own.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(m_mutex); }
    bool exec(const std::string& sql); // caller holds lock()
    sqlite3* handle() const { return m_db; }

private:
    bool createSchema();
    void seed(int decoRows);
    void seedDecodeRows(int decoRows, const std::string& at);
    bool exists(const char* sql, const std::string& key);
    std::string meta(const std::string& key);
    void setMeta(const std::string& key, const std::string& value);
    std::string stampTime(const std::string& at);

    sqlite3* m_db = nullptr;
    std::string m_error;
    mutable std::mutex m_mutex;

    mutable std::mutex m_clockMutex;
    bool m_clockRuns = true;
    QDateTime m_fixed;       // when standing still
    qint64 m_offsetMs = 0; // when running
};

} // namespace kvtest
