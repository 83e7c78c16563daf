// Schema pass of the work database: creates what is missing and upgrades older layouts in
// place. There is no schema version: a table, a column or an index is the only mark, so
// the pass is safe at every start and writes nothing on an up-to-date database.
#include "edimodel.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cerrno>

#include <unistd.h>

#include "databasecopy.h"
#include "fileerror.h"
#include "savepoint.h"
#include "schema_p.h"
#include "sqlitehandle.h"
#include "stagedfile.h"

namespace schema {

const char* const kGeometryBlock = "geom BLOB, xmin INTEGER, ymin INTEGER, xmax INTEGER, ymax INTEGER";

QString rowHeader(const char* parentColumn)
{
    QString header = QStringLiteral("pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\ncode TEXT UNIQUE NOT NULL,\n");
    if (parentColumn)
        header += QLatin1String(parentColumn) + QLatin1String(" TEXT NOT NULL,\n");
    header += QLatin1String("dt_master TEXT,\ndt_local TEXT,\nid_master INTEGER,\n"
                            "source INTEGER NOT NULL DEFAULT 0,\ncreated INTEGER NOT NULL DEFAULT 0");
    return header;
}

QString columns(const char* list)
{
    return QString::fromLatin1(list).replace(QLatin1String("Int0"), QLatin1String("INTEGER NOT NULL DEFAULT 0"));
}

bool Context::tableExists(const QString& table) const
{
    return m_db.tables(QSql::Tables).contains(table, Qt::CaseSensitive);
}

bool Context::run(const QString& sql)
{
    return m_q.prepare(sql) && m_q.exec();
}

bool Context::createIndex(const QString& table, const IndexDef& index)
{
    const QString sql = QLatin1String(index.unique ? "CREATE UNIQUE INDEX %1%2 on %1(%3)" : "CREATE INDEX %1%2 on %1(%3)")
                            .arg(table, QLatin1String(index.suffix), QLatin1String(index.columns));
    return run(sql);
}

bool Context::create(const QString& table, const QString& columns, std::initializer_list<IndexDef> indexes,
                     bool codeIndex)
{
    if (!run(QLatin1String("CREATE TABLE %1 (\n%2)").arg(table, columns)))
        return false;
    if (codeIndex && !createIndex(table, {"_uk1", "code", true}))
        return false;
    for (const IndexDef& index : indexes) {
        if (!createIndex(table, index))
            return false;
    }
    return true;
}

bool Context::addColumn(const QString& table, const QString& column, const QString& declaration)
{
    return m_model.addColumn(table, column, declaration);
}

bool Context::addColumns(const QString& table, std::initializer_list<const char*> columns, const char* declaration)
{
    for (const char* column : columns) {
        if (!m_model.addColumn(table, QLatin1String(column), QLatin1String(declaration)))
            return false;
    }
    return true;
}

bool Context::hasColumn(const QString& table, const QString& column)
{
    return m_model.existsColumn(table, column);
}

const QStringList& allTables()
{
    static const QStringList names = [] {
        QStringList list;
        for (const char* name :
             {"nodi_pt", "nodi_inf", "nodi_inf_ab", "nodi_rete", "nodi_rete_ab", "nodi_items", "nodi_sheath",
              "roe_civici", "tratte_ln", "tratte_inf", "tratte_inf_ab", "tratte_tubi", "tratte_tubi_ab",
              "tubi_in_tratte", "collcavo", "tratte_cavo", "sheath", "tratte_sheath", "terminazione"}) {
            list << QLatin1String(name) << QLatin1String(name) + QLatin1String("_orig");
        }
        for (const char* name :
             {"terminazione_drop", "terminazione_nodi", "deco_updates", "civici", "aree_marvesta", "net_reference",
              "poi", "usettings", "first_run", "sync_metadata", "REGIONI", "PROVINCE", "COMUNI", "GROUPS",
              "USER_FUN", "planimetria", "strade", "cno", "ripristini", "grafo", "doc_storage", "ntt_gr_permesso",
              "ntt_gr_doc", "varianti_ntts", "node_photos", "segment_photos", "computo_lotti", "computo_voci",
              "zaruruza_nodi", "zaruruza_tratte", "ntt_gr_master", "ntt_gr_tratte", "ntt_gr_nodi", "anagrafica",
              "anagrafica_nodi"}) {
            list << QLatin1String(name);
        }
        return list + decodeTables();
    }();
    return names;
}

} // namespace schema

namespace {

constexpr auto kDecoUpdates = R"(CREATE TABLE deco_updates (
    tablename TEXT PRIMARY KEY NOT NULL,
    dt_update TEXT NOT NULL))";

constexpr auto kCivici = R"(pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL,
    dt_master TEXT, dt_local TEXT, id_master INTEGER, source INTEGER NOT NULL DEFAULT (0),
    created INTEGER NOT NULL DEFAULT (0), notes TEXT, tipo TEXT, v_type TEXT NULL, v_name TEXT NULL,
    ebw_indiri TEXT NULL, ebw_frazio TEXT NULL, address_nu TEXT NULL, ebw_fis_na TEXT NULL, ebw_codice TEXT NULL,
    geom BLOB NOT NULL, xmin INTEGER, ymin INTEGER, xmax INTEGER, ymax INTEGER)";

constexpr auto kAreeMarvesta = R"(pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL,
    id_master INTEGER, source INTEGER NOT NULL DEFAULT (0), created INTEGER NOT NULL DEFAULT (0), notes TEXT,
    tipo TEXT, fk_area_class INTEGER NOT NULL DEFAULT (0), geom BLOB NOT NULL, xmin INTEGER, ymin INTEGER,
    xmax INTEGER, ymax INTEGER)";

constexpr auto kNetReference = R"(pkid INTEGER PRIMARY KEY NOT NULL, code TEXT NOT NULL, descr TEXT NOT NULL,
    dt_load TEXT NOT NULL, workmode INTEGER NOT NULL DEFAULT 0, status INTEGER NOT NULL DEFAULT 0,
    has_updates INTEGER NOT NULL DEFAULT 0, editmode INTEGER NOT NULL DEFAULT 0, new_history INTEGER NULL,
    ext_id INTEGER NULL, id_prov INTEGER NULL, istatc TEXT NULL, formato INTEGER NOT NULL DEFAULT 0,
    code_vari TEXT NULL)";

constexpr auto kPoi = R"(pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT NOT NULL UNIQUE,
    dt_master TEXT, dt_local TEXT, id_master INTEGER, descr TEXT, note TEXT, geom TEXT NOT NULL,
    xmin INTEGER NOT NULL, ymin INTEGER NOT NULL, xmax INTEGER NOT NULL, ymax INTEGER NOT NULL)";

constexpr auto kUsettings = R"(CREATE TABLE usettings (
    name TEXT PRIMARY KEY NOT NULL,
    cur_val TEXT))";

constexpr auto kFirstRun = R"(CREATE TABLE first_run (
    install_prefix TEXT))";

constexpr auto kRegioni = R"(CREATE TABLE REGIONI (
    pkid INTEGER PRIMARY KEY, code TEXT UNIQUE, deno TEXT, USED INTEGER DEFAULT 0 NOT NULL))";

constexpr auto kProvince = R"(CREATE TABLE PROVINCE (
    pkid INTEGER PRIMARY KEY, pkid_regi INTEGER, code TEXT UNIQUE, sigla TEXT UNIQUE, deno TEXT,
    USED INTEGER DEFAULT 0 NOT NULL))";

constexpr auto kComuni = R"(CREATE TABLE COMUNI (
    pkid_regi INTEGER, pkid_prov INTEGER, pkid INTEGER PRIMARY KEY, code TEXT UNIQUE, deno TEXT, deno_alt TEXT,
    code_fisc TEXT))";

constexpr auto kGroups = R"(CREATE TABLE GROUPS (groupid TEXT PRIMARY KEY, descr TEXT))";
constexpr auto kUserFun = R"(CREATE TABLE USER_FUN (funid TEXT PRIMARY KEY, descr TEXT))";

constexpr auto kSchemaNotWritten = "le tabelle non possono essere create o aggiornate";
constexpr auto kNoBackupBeforePurge =
    "l'aggiornamento delle tabelle toglie dati e la copia di sicurezza che lo precede non è riuscita (%1)";

// Tables of the oldest recognised layout (`sheath` with `fk_constructi`), in drop order.
const char* const kPurgedTables[] = {
    "nodi_inf_ab", "nodi_inf_ab_orig", "tratte_inf_ab", "tratte_inf_ab_orig", "sheath", "sheath_orig",
    "tratte_sheath", "tratte_sheath_orig", "nodi_rete_ab", "nodi_rete_ab_orig", "net_reference", "idconstructi",
    "idebw_owner", "idebw_propri", "idowner", "IDUNDERGROUN", "IDSURROUNDING", "IDEBW_STATO",
};

// The purge loses rows, unsent local changes included: the whole database is copied first,
// owner-only, into the downloads folder, under a temporary name until it reads back whole.
// Empty when the copy is in place, else the reason.
QString backupBeforePurge(QSqlDatabase& db)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString unusable = databasecopy::makeFolder(folder);
    if (!unusable.isEmpty())
        return unusable;
    databasecopy::removeLeftovers(folder);
    const QString path = databasecopy::backupPath(folder, QDateTime::currentDateTime());
    if (QFileInfo::exists(path))
        return QStringLiteral("%1: %2").arg(path, vyk::systemErrorText(EEXIST));
    // VACUUM INTO accepts the empty temporary file and keeps its owner-only permissions.
    QString reason;
    const QString temp = stagedfile::createTemp(path, &reason);
    if (!temp.isEmpty()) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("VACUUM INTO ?"));
        q.bindValue(0, temp);
        if (!q.exec()) {
            // SQLite words a full disk as an input/output error: the system's error says it.
            sqlite3* handle = sqliteHandle(db);
            const int error = handle ? sqlite3_system_errno(handle) : 0;
            reason = error != 0 ? vyk::systemErrorText(error)
                                : QStringLiteral("la copia non può essere scritta (%1)").arg(q.lastError().text());
        }
        q.finish();
        if (reason.isEmpty()) {
            // SQLite does not sync what VACUUM INTO wrote; the copy is what stands in for
            // the rows about to go.
            QFile written(temp);
            if (!written.open(QIODevice::ReadWrite) || ::fsync(written.handle()) != 0)
                reason = vyk::systemErrorText(errno);
        }
        if (reason.isEmpty())
            reason = databasecopy::damageOf(temp);
        if (!reason.isEmpty())
            databasecopy::removeTemp(temp); // a copy refused on a full disk leaves its journal too
        else if (stagedfile::publishNew(temp, path, &reason))
            qDebug() << "EdiModel::createDbStructure" << "backup before the purge:" << path;
    }
    return reason.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(path, reason);
}

} // namespace

bool DBase::isSchemaTable(const QString& name)
{
    static const QSet<QString> lowerNames = [] {
        QSet<QString> set;
        for (const QString& table : schema::allTables())
            set.insert(table.toLower());
        return set;
    }();
    return lowerNames.contains(name.toLower());
}

bool EdiModel::existsColumn(const QString& table, const QString& column)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String("PRAGMA table_info(") + table + QLatin1Char(')'))) {
        qDebug() << "EdiModel::existsColumn" << " SqLite error:" << q.lastError().text();
        return false;
    }
    while (q.next()) {
        if (q.value(1).toString().compare(column, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool EdiModel::existsIndex(const QString& table, const QString& index)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index' and tbl_name=? and name=?"));
    q.bindValue(0, table);
    q.bindValue(1, index);
    if (!q.exec()) {
        qDebug() << "EdiModel::existsIndex" << " SqLite error:" << q.lastError().text();
        return false;
    }
    return q.next() && q.value(0).toInt() > 0;
}

bool EdiModel::addColumn(const QString& table, const QString& column, const QString& type)
{
    if (existsColumn(table, column))
        return true;
    QSqlQuery q(m_db);
    const bool ok = q.prepare(QStringLiteral("alter table %1 add column %2 %3").arg(table, column, type)) && q.exec();
    if (!ok)
        qDebug() << QStringLiteral("%1(%2,%3,%4)").arg(QStringLiteral("EdiModel::addColumn"), table, column, type)
                 << "Db error:" << q.lastError().text();
    return ok;
}

bool EdiModel::dropTable(const QString& table)
{
    if (!m_db.tables(QSql::Tables).contains(table, Qt::CaseSensitive))
        return true;
    QSqlQuery q(m_db);
    const bool ok = q.prepare(QStringLiteral("drop table %1").arg(table)) && q.exec();
    if (!ok)
        qDebug() << QStringLiteral("%1(%2)").arg(QStringLiteral("EdiModel::dropTable"), table) << "Db error:"
                 << q.lastError().text();
    return ok;
}

// Steps 4 to 15 of the pass; false at the first failed step.
static bool createSchemaTables(schema::Context& c, EdiModel& model)
{
    using namespace schema;
    const auto withCopy = [&c](bool (*creator)(Context&, const QString&), const char* name) {
        return creator(c, QLatin1String(name)) && creator(c, QLatin1String(name) + QLatin1String("_orig"));
    };
    const auto withCopyLayout = [&c](bool (*creator)(Context&, const QString&, bool), const char* name, bool ab) {
        return creator(c, QLatin1String(name), ab) && creator(c, QLatin1String(name) + QLatin1String("_orig"), ab);
    };

    // 4: network tables
    if (!(withCopy(createNodiPt, "nodi_pt") && withCopyLayout(createNodiInf, "nodi_inf", false)
          && withCopyLayout(createNodiInf, "nodi_inf_ab", true) && withCopy(createNodiRete, "nodi_rete")
          && withCopy(createNodiItems, "nodi_items") && withCopy(createTratteLn, "tratte_ln")
          && withCopyLayout(createTratteInf, "tratte_inf", false)
          && withCopyLayout(createTratteInf, "tratte_inf_ab", true) && withCopy(createTubiInTratte, "tubi_in_tratte")
          && withCopy(createTratteTubi, "tratte_tubi") && withCopy(createTratteTubiAb, "tratte_tubi_ab")
          && withCopy(createTratteCavo, "tratte_cavo") && withCopy(createCollcavo, "collcavo")
          && withCopy(createTerminazione, "terminazione")
          && createTerminazioneDrop(c, QStringLiteral("terminazione_drop"))
          && createTerminazioneNodi(c, QStringLiteral("terminazione_nodi"))))
        return false;

    // 5: background layers of house numbers and agency areas
    for (const auto& [name, cols] : {std::pair{"civici", kCivici}, std::pair{"aree_marvesta", kAreeMarvesta}}) {
        if (!c.tableExists(QLatin1String(name)) && !c.create(QLatin1String(name), QLatin1String(cols)))
            return false;
    }

    // 6
    if (!(createLayer(c, QStringLiteral("planimetria"), false) && createLayer(c, QStringLiteral("strade"), false)
          && createLayer(c, QStringLiteral("cno"), false) && createLayer(c, QStringLiteral("ripristini"), false)
          && createLayer(c, QStringLiteral("grafo"), true) && withCopy(createRoeCivici, "roe_civici")
          && withCopy(createSheath, "sheath") && withCopy(createTratteSheath, "tratte_sheath")
          && withCopy(createNodiSheath, "nodi_sheath") && withCopy(createNodiReteAb, "nodi_rete_ab")
          && createDocStorage(c, QStringLiteral("doc_storage"))
          && createNttGrPermesso(c, QStringLiteral("ntt_gr_permesso"))
          && createNttGrDoc(c, QStringLiteral("ntt_gr_doc"))
          && createVariantiNtts(c, QStringLiteral("varianti_ntts"))
          && createPhotos(c, QStringLiteral("node_photos"), QStringLiteral("code_node"))
          && createPhotos(c, QStringLiteral("segment_photos"), QStringLiteral("code_segment"))))
        return false;

    // The rows changed on this device, by the element they belong to. The counters of changes
    // look them up per node and per route; a downloaded project has none, so the indexes stay
    // small. The "_orig" copies are never looked up so.
    for (const auto& [table, parent] :
         {std::pair{"nodi_inf_ab", "code_node"}, std::pair{"nodi_items", "code_node"},
          std::pair{"nodi_sheath", "code_node"}, std::pair{"nodi_rete_ab", "code_node"},
          std::pair{"tratte_inf_ab", "code_tratta"}, std::pair{"tratte_tubi_ab", "code_tratta"},
          std::pair{"tratte_sheath", "code_tratta"}}) {
        if (!c.run(QLatin1String("CREATE INDEX IF NOT EXISTS %1_local on %1(%2,id_master) where id_master is null")
                       .arg(QLatin1String(table), QLatin1String(parent))))
            return false;
    }

    // 7: the loaded project's reference row
    const QString netReference = QStringLiteral("net_reference");
    if (!c.tableExists(netReference)) {
        if (!c.create(netReference, QLatin1String(kNetReference), {{"_ux1", "code"}}, false))
            return false;
    } else {
        const std::pair<const char*, const char*> upgrades[] = {
            {"workmode", "integer not null default 0"}, {"status", "integer not null default 0"},
            {"has_updates", "integer not null default 0"}, {"editmode", "integer not null default 0"},
            {"new_history", "integer null"}, {"ext_id", "integer null"}, {"id_prov", "integer null"},
            {"istatc", "text null"}, {"formato", "integer not null default 0"}, {"code_vari", "text null"},
        };
        for (const auto& [column, type] : upgrades) {
            if (!c.addColumn(netReference, QLatin1String(column), QLatin1String(type)))
                return false;
        }
    }

    // 8 to 10
    if (!c.tableExists(QStringLiteral("poi")) && !c.create(QStringLiteral("poi"), QLatin1String(kPoi)))
        return false;
    if (!createSyncMetadata(c))
        return false;
    if (!c.tableExists(QStringLiteral("usettings")) && !c.run(QLatin1String(kUsettings)))
        return false;
    if (!c.tableExists(QStringLiteral("first_run")) && !c.run(QLatin1String(kFirstRun)))
        return false;

    // 11: territorial tables; an older copy without USED is downloaded again
    for (const auto& [name, ddl] : {std::pair{"REGIONI", kRegioni}, std::pair{"PROVINCE", kProvince}}) {
        const QString table = QLatin1String(name);
        if (!c.tableExists(table)) {
            if (!c.run(QLatin1String(ddl)))
                return false;
        } else if (!c.hasColumn(table, QStringLiteral("USED"))) {
            if (!c.addColumn(table, QStringLiteral("USED"), QStringLiteral("integer default 0 not null"))
                || !c.run(QStringLiteral("delete from deco_updates where tablename='%1'").arg(table)))
                return false;
        }
    }

    // 12
    for (const auto& [name, ddl] :
         {std::pair{"COMUNI", kComuni}, std::pair{"GROUPS", kGroups}, std::pair{"USER_FUN", kUserFun}}) {
        if (!c.tableExists(QLatin1String(name)) && !c.run(QLatin1String(ddl)))
            return false;
    }

    // 13
    if (!(createComputoLotti(c) && createComputoVoci(c) && createZaruruza(c, QStringLiteral("zaruruza_nodi"))
          && createZaruruza(c, QStringLiteral("zaruruza_tratte"))
          && createNttGrMaster(c, QStringLiteral("ntt_gr_master"))
          && createNttGrMembers(c, QStringLiteral("ntt_gr_tratte"))
          && createNttGrMembers(c, QStringLiteral("ntt_gr_nodi"))))
        return false;

    // 14: the group that collects the current session's work
    if (!model.ensureSessionGroupNoLock())
        return false;

    // 15
    if (!(createAnagrafica(c, QStringLiteral("anagrafica"))
          && createAnagraficaNodi(c, QStringLiteral("anagrafica_nodi"))))
        return false;
    return createDecodeTables(c, true);
}

bool EdiModel::createDbStructure()
{
    // Start-up runs the pass before any other user of the connection exists; it holds
    // the lock all the same and calls only the inner forms of the locking operations.
    DbLocker locker(this);
    return createDbStructureNoLock();
}

bool EdiModel::createDbStructureNoLock()
{
    QSqlQuery q(m_db);
    schema::Context c(*this, m_db, q);

    // 2: purge of the oldest layout. The backup cannot run inside a transaction; the
    // drops go together, so that an interrupted purge is done again as a whole.
    if (existsColumn(QStringLiteral("sheath"), QStringLiteral("fk_constructi"))) {
        // Without its copy the purge does not run: the rows stay until the copy can be made.
        const QString failed = backupBeforePurge(m_db);
        if (!failed.isEmpty())
            return refuseDb(m_dbPath, QString::fromUtf8(kNoBackupBeforePurge).arg(failed), "EdiModel::createDbStructure");
        Savepoint purge(m_db, "schema_purge");
        if (purge.begin()) {
            for (const char* table : kPurgedTables)
                dropTable(QLatin1String(table));
            if (!purge.release())
                qDebug() << "EdiModel::createDbStructure" << "Db error:" << purge.errorText();
        }
    }

    // 1 and 3 to 15 as one write: a pass that stops anywhere (a failure, or the program
    // killed) leaves the schema as the previous pass left it, and the next pass makes all
    // of it, indexes included. Markers therefore never outlive the changes they stand for.
    Savepoint pass(m_db, "schema_pass");
    if (!pass.begin()) {
        qDebug() << "EdiModel::createDbStructure" << "Db error:" << pass.errorText();
        return refuseSchema(pass.errorText());
    }
    bool ok = c.tableExists(QStringLiteral("deco_updates")) || c.run(QLatin1String(kDecoUpdates));
    if (ok)
        ok = createSchemaTables(c, *this);

    // 16
    QString error;
    if (q.lastError().isValid()) {
        ok = false;
        error = q.lastError().text();
        qDebug() << "EdiModel::createDbStructure" << "Db error:" << error;
    }
    q.finish();
    if (ok && !pass.release()) {
        error = pass.errorText();
        qDebug() << "EdiModel::createDbStructure" << "Db error:" << error;
        ok = false;
    }
    return ok || refuseSchema(error); // a pass not released is rolled back here
}

bool EdiModel::refuseSchema(const QString& error)
{
    // A full disk is the usual cause: the home page names it instead of waiting for ever.
    QString reason = QString::fromUtf8(kSchemaNotWritten);
    if (!error.trimmed().isEmpty())
        reason += QStringLiteral(" (%1)").arg(error.trimmed());
    return refuseDb(m_dbPath, reason, "EdiModel::createDbStructure");
}
