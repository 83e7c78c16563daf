// Download appliers: the server's rows of one service replace the local rows of the same
// codes in one transaction. Spatial-index changes wait for the commit, so a rolled-back
// reply leaves the index as it was.
#include "appliers.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <optional>
#include <set>
#include <utility>

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/PrecisionModel.h>

#include "cacheholder.h"
#include "dbfailure.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "logcategories.h"
#include "replyfields.h"
#include "servicetables.h"
#include "sqlitehandle.h"
#include "savepoint.h"

using namespace appliers;

namespace {

constexpr int kNoTree = NttSpatialIndex::noTree;

Layout make(const char* applier, const char* table, std::vector<Column> columns)
{
    Layout l;
    l.applier = applier;
    l.table = table;
    l.columns = std::move(columns);
    return l;
}

Layout withQueues(Layout l, std::vector<Queue> queues, QueueWhen when = QueueWhen::AsBound)
{
    l.queues = std::move(queues);
    l.queueWhen = when;
    return l;
}

const Enc T = Enc::Text;
const Enc I = Enc::Int;

const Layout& anagrafica()
{
    static const Layout l = make("ExchangeModel::updateAnagrafica", "anagrafica",
                                 {{"denom", T}, {"email", T}, {"telefono", T}, {"indirizzo", T}, {"notes", T}});
    return l;
}

const Layout& anagraficaNodi()
{
    static const Layout l = [] {
        Layout l = withQueues(make("ExchangeModel::updateAnagraficaNodi", "anagrafica_nodi",
                                   {{"code_anagrafica", T}, {"code_ntt", T}, {"notes", T}}),
                              {{1, "code_ntt"}});
        l.refresh = RefreshRun::AfterCommit;
        l.cleanupPair[0] = "code_anagrafica";
        l.cleanupPair[1] = "code_ntt";
        return l;
    }();
    return l;
}

const Layout& collCavo()
{
    static const Layout l = make("ExchangeModel::updateCollCavo", "collcavo",
                                 {{"notes", T}, {"fk_fondo", I}, {"fk_proprietario", I}, {"id_cavo", I},
                                  {"priorita", I}, {"node_start", T}, {"node_end", T}});
    return l;
}

const Layout& zaruruza()
{
    static const Layout l = make("ExchangeModel::updateZaruruza", "",
                                 {{"notes", T}, {"fl_zaruruza", I}, {"fl_da_coll", I}, {"fl_anomalia", I}});
    return l;
}

const Layout& docStorage()
{
    static const Layout l = [] {
        Layout l = make("ExchangeModel::updateDocStorage", "doc_storage",
                        {{"descr", T}, {"dt_doc", Enc::Date}, {"dt_scad", Enc::Date}, {"fk_doc_ente", I},
                         {"bin_uploaded", I}, {"client_path", T}, {"f_ext", T}});
        l.keepsFileState = true;
        return l;
    }();
    return l;
}

const Layout& grDoc()
{
    static const Layout l = [] {
        Layout l = make("ExchangeModel::updateGrDoc", "ntt_gr_doc",
                        {{"code_gr_permesso", T}, {"code_doc_storage", T}, {"orderid", I}});
        l.cleanupPair[0] = "code_gr_permesso";
        l.cleanupPair[1] = "code_doc_storage";
        return l;
    }();
    return l;
}

const Layout& grMaster()
{
    static const Layout l = withQueues(make("ExchangeModel::updateGrMaster", "ntt_gr_master", {{"titolo", T}, {"gr_type", I, 101}}),
                                       {{3, nullptr}}, QueueWhen::AfterExecution);
    return l;
}

const Layout& grPermesso()
{
    static const Layout l = withQueues(
        make("ExchangeModel::updateGrPermesso", "ntt_gr_permesso",
             {{"notes", T}, {"code_gr_master", T}, {"tipo_permesso", T}, {"fk_doc_ente", I}, {"fl_nulla_osta", I},
              {"fl_vincolo", I}, {"fl_sil_ass", I}, {"dt_richiesta", Enc::Date}, {"dt_ricevuta", Enc::Date},
              {"fl_necessari", I}, {"fl_ottenuto", I}}),
        {{3, "code_gr_master"}});
    return l;
}

const Layout& grTratteNodi()
{
    static const Layout l = withQueues(make("ExchangeModel::updateGrTratteNodi", "", {{"code_gr_master", T}, {"code_ntt", T}}),
                                       {{3, "code_gr_master"}}, QueueWhen::OncePerGroupAfterLoop);
    return l;
}

const Layout& nodiInf()
{
    static const Layout l = make(
        "ExchangeModel::updateNodiInf", "nodi_inf",
        {{"notes", T},         {"code_node", T},        {"etichetta", T},      {"fk_proprietario", I},
         {"fk_categoria_nodo", I}, {"fk_tipoposa", I},  {"fk_tipochiusino", I}, {"fk_materiale", I},
         {"fk_sedeposa", I},   {"fk_superficieposa", I}, {"fk_lato", I},       {"profondita_cm", I},
         {"dist_centro_cm", I}, {"fk_logochiusino", I}, {"fk_diritto", I},     {"fk_stato", I},
         {"fk_fondo", I},      {"fk_tipo_progettazione", I}, {"fk_vendibilita", I}, {"ui_res", I},
         {"ui_add", I},        {"ui_bus", I},           {"ui_com", I},         {"aperto", I},
         {"ostruzione", I},    {"fk_edificio_pos", I},  {"fk_posa_nodo", I}});
    return l;
}

const Layout& nodiInfAb()
{
    static const Layout l = [] {
        Layout l = withQueues(
            make("ExchangeModel::updateNodiInfAb", "nodi_inf_ab",
                 {{"notes", T},          {"code_node", T},       {"scheda", I},         {"label", T},
                  {"ebw_totale", I},     {"ebw_stato", T},       {"fk_building_type", I}, {"fk_propri", I},
                  {"shp_id", T},         {"ebw_flag_p", I},      {"ebw_serial", T},     {"fk_ebw_produt", I},
                  {"fk_spec_id", I},     {"ebw_matric", T},      {"fk_avanza", I},      {"fk_cantiere", I},
                  {"fk_posa_nodo", I},   {"fk_edificio_pos", I}, {"fk_ripristino", I},  {"ripristino_cm", I},
                  {"ripristino_lun_cm", I}, {"ripristino_acc", I}, {"fl_riempimento", I}, {"fk_man_bh", I},
                  {"fk_vendibilita", I}, {"ui_res", I},          {"ui_add", I},         {"ui_bus", I},
                  {"ui_com", I},         {"aperto", I},          {"ostruzione", I}}),
            {{2, "code_node"}});
        l.sourceAlwaysAt2 = true;
        return l;
    }();
    return l;
}

const Layout& nodiItems()
{
    static const Layout l = withQueues(make("ExchangeModel::updateNodiItems", "nodi_items",
                                            {{"notes", T}, {"code_node", T}, {"fk_nodo_item", I}, {"num_items", I}}),
                                       {{2, "code_node"}});
    return l;
}

const Layout& nodiPt()
{
    static const Layout l = [] {
        Layout l = withQueues(make("ExchangeModel::updateNodiPt", "nodi_pt",
                                   {{"notes", T}, {"notes_on_map", I}, {"geom", Enc::GeomBox}, {"indirizzo", T},
                                    {"civico", T}}),
                              {{2, nullptr}});
        l.tree = NttSpatialIndex::NodiPt;
        l.indexedColumn = "geom";
        return l;
    }();
    return l;
}

const Layout& nodiRete()
{
    static const Layout l = make("ExchangeModel::updateNodiRete", "nodi_rete",
                                 {{"notes", T}, {"code_node", T}, {"etichetta", T}, {"fk_proprietario", I},
                                  {"fk_funzione", I}, {"scorta", I}, {"fk_stato", I}, {"parent_code", T},
                                  {"fk_fondo", I}, {"fk_tipo_progettazione", I}});
    return l;
}

const Layout& nodiReteAb()
{
    static const Layout l = [] {
        Layout l = withQueues(
            make("ExchangeModel::updateNodiReteAb", "nodi_rete_ab",
                 {{"notes", T},         {"code_node", T},     {"peso", T},           {"barcode_nu", T},
                  {"idmarvesta", T},    {"installer", T},     {"gid", T},            {"dt_insta", T},
                  {"serial_num", T},    {"account_co", T},    {"descriptio", T},     {"dt_acc", T},
                  {"acceptan_1", T},    {"numero", I},        {"numero_por", I},     {"altezza", I},
                  {"profondita", I},    {"larghezza", I},     {"fk_tipo_apparato", I}, {"fk_bay", I},
                  {"fk_tipo_posa", I},  {"pta_enel", I},      {"ebw_log_na", T},     {"ebw_utenti", T},
                  {"ebw_strutt", T},    {"installed", T},     {"shp_id", T},         {"scheda", I},
                  {"fk_splice_method", I}, {"fk_splice_type", I}, {"fk_spec_id_splice", I}, {"ftth_1", I},
                  {"ftth_2", I},        {"ftth_3", I},        {"ftth_4", I},         {"cabine_1", I},
                  {"cabine_2", I},      {"cabine_3", I},      {"cabine_4", I},       {"man_1", I},
                  {"man_2", I},         {"man_3", I},         {"man_4", I},          {"fk_man_bh", I}}),
            {{0, "code_node"}, {2, "code_node"}});
        l.refresh = RefreshRun::AfterCommit;
        return l;
    }();
    return l;
}

const Layout& nodiSheath()
{
    static const Layout l = withQueues(make("ExchangeModel::updateNodiSheath", "nodi_sheath",
                                            {{"notes", T}, {"code_node", T}, {"code_rete", T}, {"code_sheath", T},
                                             {"scorta_cm", I}, {"salita_cm", I}, {"fk_scorta_tipo", I},
                                             {"fk_scorta_posa", I}}),
                                       {{2, "code_node"}});
    return l;
}

const Layout& roeCivici()
{
    static const Layout l = make("ExchangeModel::updateRoeCivici", "roe_civici",
                                 {{"notes", T}, {"etichetta_node", T}, {"topo", T}, {"strada", T}, {"civico", T},
                                  {"num_ui_res", I}, {"num_ui_bus", I}, {"esponente", T}});
    return l;
}

const Layout& sheath()
{
    static const Layout l = make("ExchangeModel::updateSheath", "sheath",
                                 {{"notes", T}, {"geom", Enc::GeomBox}, {"fk_sheath_id", I}, {"shp_id", T},
                                  {"label", T}, {"lun_cavo", I}, {"posato", I}, {"fk_man_bh", I}});
    return l;
}

const Layout& terminazione()
{
    static const Layout l = [] {
        Layout l = make("ExchangeModel::updateTerminazione", "terminazione",
                        {{"notes", T}, {"code_rete", T}, {"code_building", T}, {"distanza_acc_cm", I}, {"num_ui", I},
                         {"geom", Enc::Geom0}, {"geom_civico", Enc::Geom1}, {"geom_acc", Enc::Geom2},
                         {"idcivico", T}, {"fk_tipo_progettazione", I}});
        l.tree = NttSpatialIndex::Terminazione;
        l.indexedColumn = "geom_civico";
        l.indexesPointOnly = true;
        return l;
    }();
    return l;
}

const Layout& terminazioneDrop()
{
    static const Layout l = make("ExchangeModel::updateTerminazioneDrop", "terminazione_drop",
                                 {{"notes", T}, {"code_building", T}, {"nome", T}, {"fk_sheath_id", I},
                                  {"fk_impianto", I}, {"code_rete", T, 100}});
    return l;
}

const Layout& terminazioneNodi()
{
    static const Layout l = make("ExchangeModel::updateTerminazioneNodi", "terminazione_nodi",
                                 {{"notes", T}, {"code_drop", T}, {"code_node", T}, {"code_sheath", T},
                                  {"code_rete", T}, {"fk_term_tipo_nodo", I}, {"orderid", I}});
    return l;
}

const Layout& tratteCavo()
{
    static const Layout l = make("ExchangeModel::updateTratteCavo", "tratte_cavo",
                                 {{"notes", T}, {"code_tubo", T}, {"code_collcavo", T}, {"fk_stato", I},
                                  {"fk_tipo_progettazione", I}});
    return l;
}

const Layout& tratteInf()
{
    static const Layout l = make(
        "ExchangeModel::updateTratteInf", "tratte_inf",
        {{"notes", T},          {"code_tratta", T},     {"fk_proprietario", I}, {"fk_diritto", I},
         {"fk_categoria_inf", I}, {"fk_tipologia", I},  {"fk_segnalazione", I}, {"fk_lato", I},
         {"fk_sedeposa", I},    {"fk_superficieposa", I}, {"profondita_cm", I}, {"dist_centro_cm", I},
         {"fk_stato", I},       {"fk_materiale", I},    {"data_messa_esercizio", Enc::Date}, {"fk_fondo", I},
         {"num_tratti", I},     {"lun_tratto_cm", I},   {"ripristino_cm", I},   {"fk_tipo_progettazione", I},
         {"sondata", I},        {"utilizzabile", I},    {"rl_num_cavi", I},     {"rl_num_tubi", I},
         {"is_delivery", I}});
    return l;
}

const Layout& tratteInfAb()
{
    static const Layout l = [] {
        Layout l = withQueues(
            make("ExchangeModel::updateTratteInfAb", "tratte_inf_ab",
                 {{"notes", T},          {"code_tratta", T},     {"scheda", I},         {"lun_tratto_cm", I},
                  {"fk_ripristino", I},  {"fk_propri", I},       {"fk_core_mater", I},  {"fk_surface_mater", I},
                  {"fk_ebw_tipo_p", I},  {"core_mat_1", I},      {"larghezza", I},      {"shp_id", T},
                  {"fk_guy_type", I},    {"ripristino_cm", I},   {"fk_avanza", I},      {"fk_cantiere", I},
                  {"ripristino_lun_cm", I}, {"ripristino_acc", I}, {"ebw_flag_o", I},   {"flag_mt", I},
                  {"fk_man_bh", I},      {"sondata", I},         {"utilizzabile", I},   {"rl_num_cavi", I},
                  {"rl_num_tubi", I},    {"is_delivery", I}}),
            {{7, "code_tratta"}});
        l.sourceAlwaysAt2 = true;
        l.skipsOldPositions = true;
        return l;
    }();
    return l;
}

const Layout& tratteLn()
{
    static const Layout l = [] {
        Layout l = withQueues(make("ExchangeModel::updateTratteLn", "tratte_ln",
                                   {{"notes", T}, {"notes_on_map", I}, {"geom", Enc::GeomBox},
                                    {"lunghezza_cm", Enc::IntOrNull}}),
                              {{7, nullptr}});
        l.tree = NttSpatialIndex::TratteLn;
        l.indexedColumn = "geom";
        return l;
    }();
    return l;
}

const Layout& tratteSheath()
{
    static const Layout l = withQueues(make("ExchangeModel::updateTratteSheath", "tratte_sheath",
                                            {{"notes", T}, {"code_tratta", T}, {"code_sheath", T},
                                             {"fk_sheath_posato", I}}),
                                       {{7, "code_tratta"}});
    return l;
}

const Layout& tratteTubi()
{
    static const Layout l = make("ExchangeModel::updateTratteTubi", "tratte_tubi",
                                 {{"notes", T}, {"fk_fondo", I}, {"fk_proprietario", I}, {"fk_diritto", I},
                                  {"id_tubo", I}, {"fk_stato", I}, {"fk_materiale", I}, {"fk_tipo_progettazione", I},
                                  {"occupation", I}});
    return l;
}

const Layout& tratteTubiAb()
{
    static const Layout l = [] {
        Layout l = withQueues(make("ExchangeModel::updateTratteTubiAb", "tratte_tubi_ab",
                                   {{"notes", T}, {"code_tratta", T}, {"fk_spec_tubo", I}, {"num_tubi", I},
                                    {"len_cm", I}, {"fk_man_bh", I}, {"occupation", I}}),
                              {{6, "code_tratta"}, {7, "code_tratta"}}, QueueWhen::AfterExecution);
        l.refresh = RefreshRun::BeforeCommit;
        return l;
    }();
    return l;
}

const Layout& tubiInTratte()
{
    static const Layout l = make("ExchangeModel::updateTubiInTratte", "tubi_in_tratte",
                                 {{"notes", T}, {"code_tratta_inf", T}, {"code_tubo", T}, {"code_sotto_tubo", T},
                                  {"fk_tipo_progettazione", I}});
    return l;
}

bool isGeometry(Enc e)
{
    return e == Enc::GeomBox || e == Enc::Geom0 || e == Enc::Geom1 || e == Enc::Geom2;
}

// With a stamp, dt_master is the last placeholder. `rows` rows of values at once.
QString insertStatement(const Layout& layout, const QString& target, bool stamped, int rows = 1)
{
    QStringList names{QStringLiteral("code"), QStringLiteral("id_master"), QStringLiteral("source")};
    for (const Column& c : layout.columns) {
        names << QLatin1String(c.name);
        if (c.enc == Enc::GeomBox)
            names << QStringLiteral("xmin") << QStringLiteral("ymin") << QStringLiteral("xmax") << QStringLiteral("ymax");
    }
    if (layout.keepsFileState)
        names << QStringLiteral("photo_path") << QStringLiteral("bin_sent");
    names << QStringLiteral("created");
    if (stamped)
        names << QStringLiteral("dt_master");
    QStringList marks;
    for (int i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    const QString row = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    QStringList values;
    for (int i = 0; i < rows; ++i)
        values << row;
    return QStringLiteral("INSERT INTO %1(%2) VALUES%3").arg(target, names.join(QLatin1Char(',')),
                                                             values.join(QLatin1Char(',')));
}

// The wire position of each column under the binder's layout version; -1 when the
// version does not carry it.
std::vector<int> columnPositions(const Layout& layout, int version)
{
    int position = (layout.sourceAlwaysAt2 || version >= 100) ? 3 : 5;
    const bool skipOld = layout.skipsOldPositions && version < 104;
    std::vector<int> positions;
    for (const Column& c : layout.columns) {
        if (version < c.fromLayout) {
            positions.push_back(-1);
            continue;
        }
        while (skipOld && (position == 11 || position == 13))
            ++position;
        positions.push_back(position++);
    }
    return positions;
}

void logDbError(const char* who, const QString& text)
{
    qDebug() << who << "Db error:" << text;
    dbfailure::note(text);
}

// Marks every row of a duplicated link pair but the first as a local deletion to send.
bool cleanUpDuplicates(QSqlDatabase& db, const Layout& layout)
{
    const QString table = QLatin1String(layout.table);
    const QString a = QLatin1String(layout.cleanupPair[0]);
    const QString b = QLatin1String(layout.cleanupPair[1]);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select min(pkid),%2,%3 from %1 where source!=3 group by %2,%3 having count(*) >1")
                       .arg(table, a, b)))
        return true;
    qCDebug(vyk::lcAppliers) << "Bonifica in corso" << layout.applier;
    struct Pair
    {
        int pkid;
        QVariant first, second;
    };
    std::vector<Pair> pairs;
    if (q.exec()) {
        while (q.next())
            pairs.push_back({q.value(0).toInt(), q.value(1), q.value(2)});
    }
    bool ok = true;
    if (!pairs.empty()) {
        q.finish();
        ok = q.prepare(QStringLiteral("update %1 set source=3,dt_local=datetime('now'),id_master=null "
                                      "where %2 = ? and %3 = ? and pkid != ? and source != 3")
                           .arg(table, a, b));
        for (const Pair& p : pairs) {
            if (!ok)
                break;
            q.bindValue(0, p.first);
            q.bindValue(1, p.second);
            q.bindValue(2, p.pkid);
            ok = q.exec();
        }
    }
    if (q.lastError().isValid())
        logDbError(layout.applier, q.lastError().text());
    q.finish();
    return ok;
}

constexpr int kSourceDeleted = 3;
// Where every service's rows carry the server id and the code.
constexpr int kIdPosition = 0;
constexpr int kCodePosition = 1;
// Rows of a bulk load made ready for their inserts per chunk, on another thread: up to so
// many rows, and a chunk ends once its values hold so many bytes (large geometries).
constexpr int kPreparedRows = 2048;
constexpr int kPreparedBytes = 16 * 1024 * 1024;
// Rows of a bulk load inserted by one statement. Each execution of an INSERT into a table
// with AUTOINCREMENT reads and rewrites the table's sqlite_sequence row: once per row, that
// was more than the row's own insert.
constexpr int kRowsPerInsert = 32;

// Whether the table is empty and its code column keeps its own UNIQUE constraint (which no
// deferred index takes away): then a bulk load learns of a code listed twice from the insert.
bool canLoadInBulk(sqlite3* handle, const QString& table, bool& bulk)
{
    bulk = false;
    SqliteQuery rows(handle, QStringLiteral("select 1 from %1 limit 1").arg(table).toUtf8().constData());
    if (!rows.isValid() || !rows.exec())
        return false;
    const bool empty = !rows.next();
    if (!rows.lastError().isEmpty())
        return false;
    SqliteQuery unique(handle, R"(select 1 from pragma_index_list(?) l where l."unique" and l.origin='u'
                                  and (select group_concat(name) from pragma_index_info(l.name))='code')");
    unique.bindValue(0, table);
    if (!unique.isValid() || !unique.exec())
        return false;
    bulk = empty && unique.next();
    return unique.lastError().isEmpty();
}

// The table's own indexes as the schema made them (the automatic ones of its constraints
// excepted): dropped for a bulk load into the empty table and made again after it, which
// sorts each index once instead of growing it row by row.
class DeferredIndexes
{
public:
    bool drop(sqlite3* handle, const QString& table)
    {
        SqliteQuery q(handle, "select name,sql from sqlite_master where type='index' and tbl_name=? and sql is not null"
                              " order by rowid");
        q.bindValue(0, table);
        if (!q.isValid() || !q.exec())
            return false;
        while (q.next())
            m_indexes.push_back({q.value(0).toString().toUtf8(), q.value(1).toString().toUtf8()});
        if (!q.lastError().isEmpty())
            return false;
        q.finish();
        for (const auto& index : m_indexes) {
            if (!run(handle, "DROP INDEX \"" + index.first + '"'))
                return false;
        }
        return true;
    }

    bool restore(sqlite3* handle)
    {
        for (const auto& index : std::exchange(m_indexes, {})) {
            if (!run(handle, index.second))
                return false;
        }
        return true;
    }

private:
    static bool run(sqlite3* handle, const QByteArray& sql)
    {
        return sqlite3_exec(handle, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    std::vector<std::pair<QByteArray, QByteArray>> m_indexes; // name, CREATE statement
};

// The common frame of every replace-by-code applier.
class ReplaceByCode
{
public:
    ReplaceByCode(ExchangeModel& model, const Layout& layout, JsonRowBinder& binder)
        : m_model(model), m_layout(layout), m_binder(binder)
    {
    }

    bool run(const ReplyRows& rows, const QString& target, bool live, int created, const QString& localPath,
             bool keepUnsent)
    {
        DbLocker locker(m_model.workDb());
        QSqlDatabase& db = *m_model.getDb();
        const int tree = (live && m_layout.tree >= 0) ? m_layout.tree : kNoTree;

        // Per-row statements run on the SQLite handle: Qt's per-execution cost would
        // otherwise be most of a large reply's time.
        sqlite3* handle = sqliteHandle(db);
        if (!handle) {
            logDbError(m_layout.applier, QStringLiteral("database not open"));
            return false;
        }
        // The rows written remember when this device received them.
        m_stamp = live ? m_model.serverRowStampNoLock() : QString();
        const QByteArray insertSql = insertStatement(m_layout, target, !m_stamp.isEmpty()).toUtf8();
        const QByteArray lookupSql = QStringLiteral("select pkid from %1 where code=?").arg(target).toUtf8();
        const QByteArray removeSql = QStringLiteral("delete from %1 where pkid=?").arg(target).toUtf8();
        SqliteQuery insert(handle, insertSql.constData());
        SqliteQuery lookup(handle, lookupSql.constData());
        SqliteQuery remove(handle, removeSql.constData());
        if (!insert.isValid() || !lookup.isValid() || !remove.isValid()) {
            logDbError(m_layout.applier, QString::fromUtf8(sqlite3_errmsg(handle)));
            return false;
        }
        m_handle = handle;

        QHash<QString, QString> unsent; // code -> dt_master
        if (keepUnsent && !readUnsentCodes(db, target, unsent))
            return false;

        // Index changes wait in the model's journal and follow the commit in the order they
        // were made: a code listed twice ends with its last row's entry alone.
        Savepoint scope(db, "kv_applier", &m_model.scopeJournal());
        if (!scope.begin()) {
            logDbError(m_layout.applier, scope.errorText());
            return false;
        }
        // A first download into an empty table inserts without looking for the rows each
        // replaces: only a code listed twice in the reply replaces its own earlier row.
        bool bulk = false;
        if (m_binder.firstDownload && !keepUnsent && !canLoadInBulk(handle, target, bulk)) {
            logDbError(m_layout.applier, QString::fromUtf8(sqlite3_errmsg(handle)));
            scope.rollback();
            return false;
        }
        DeferredIndexes deferred;
        if (bulk && !deferred.drop(handle, target)) {
            logDbError(m_layout.applier, QString::fromUtf8(sqlite3_errmsg(handle)));
            scope.rollback();
            return false;
        }
        m_bulk = bulk;
        m_binder.setQuery(&insert);
        const std::vector<int> positions = columnPositions(m_layout, m_binder.layoutVersion);
        const int sourcePosition = (m_layout.sourceAlwaysAt2 || m_binder.layoutVersion >= 100) ? 2 : 4;
        // A row that ends before the last column its service reads would store the missing
        // columns empty, and a value of another type would be stored as 0 or NULL: the reply
        // is of another shape, not a row with empty values.
        const std::vector<replyfields::Kind> kinds = rowKinds(positions, sourcePosition, requiredColumns(db, target));
        const bool rowsOk = bulk && !m_layout.keepsFileState && rows.size() > kPreparedRows
            ? applyPrepared(rows, lookup, remove, insert, tree, positions, sourcePosition, kinds, target, created)
            : applyEach(rows, unsent, lookup, remove, insert, tree, positions, sourcePosition, kinds, target, created,
                        localPath);
        m_binder.clearQuery();
        bool ok = rowsOk;
        if (ok && bulk && !deferred.restore(handle)) {
            logDbError(m_layout.applier, QString::fromUtf8(sqlite3_errmsg(handle)));
            ok = false;
        }

        // Follow-ups run whatever the rows' outcome; they fail the reply only by their own writes.
        if (m_layout.queueWhen == QueueWhen::OncePerGroupAfterLoop) {
            for (const QString& code : m_groups)
                m_model.cacheHolder().appendNodo(3, code, false);
        }
        if (m_layout.cleanupPair[0] && !rows.isEmpty() && !cleanUpDuplicates(db, m_layout))
            ok = false;
        if (m_layout.refresh == RefreshRun::BeforeCommit)
            m_model.cacheHolder().updateAll();

        insert.finish();
        lookup.finish();
        remove.finish();
        if (ok) {
            ok = scope.release();
            if (!ok)
                logDbError(m_layout.applier, scope.errorText());
        } else {
            scope.rollback();
        }
        if (m_layout.refresh == RefreshRun::AfterCommit)
            refreshAfterCommit(db);
        return ok;
    }

private:
    // Columns of the table a row cannot be stored without: NOT NULL with no default (a
    // child's parent code, say).
    static QSet<QString> requiredColumns(QSqlDatabase& db, const QString& table)
    {
        QSet<QString> names;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("pragma table_info(%1)").arg(table))) {
            while (q.next()) {
                if (q.value(3).toInt() != 0 && q.value(4).isNull() && q.value(5).toInt() == 0)
                    names.insert(q.value(1).toString());
            }
        }
        return names;
    }

    // What each position of a row holds: the id, the code, the source and the columns. The
    // server id, the code, the source and the required columns must hold a value: a row with
    // a null or 0 id would be stored as an edit of this device that was never sent.
    std::vector<replyfields::Kind> rowKinds(const std::vector<int>& positions, int sourcePosition,
                                            const QSet<QString>& required) const
    {
        using replyfields::Kind;
        int length = sourcePosition + 1;
        for (const int position : positions)
            length = std::max(length, position + 1);
        std::vector<Kind> kinds(size_t(length), Kind::Any);
        kinds[0] = Kind::Key;
        kinds[1] = Kind::Code;
        kinds[size_t(sourcePosition)] = Kind::IntValue;
        for (size_t i = 0; i < m_layout.columns.size(); ++i) {
            if (positions[i] < 0)
                continue;
            const bool needed = required.contains(QLatin1String(m_layout.columns[i].name));
            switch (m_layout.columns[i].enc) {
            case Enc::Int:
            case Enc::IntOrNull: kinds[size_t(positions[i])] = needed ? Kind::IntValue : Kind::Int; break;
            case Enc::Date: kinds[size_t(positions[i])] = Kind::WireTimeOrEmpty; break;
            default: kinds[size_t(positions[i])] = needed ? Kind::Code : Kind::Text; break;
            }
        }
        return kinds;
    }

    // The refreshes write a row at a time, and everything queued so far in the download is
    // refreshed here: in a transaction of their own, not one commit (journal file and disk
    // flush) per row.
    void refreshAfterCommit(QSqlDatabase& db)
    {
        Savepoint scope(db, "kv_refresh");
        const bool open = scope.begin();
        m_model.cacheHolder().updateAll();
        if (open && !scope.release())
            logDbError(m_layout.applier, scope.errorText());
    }

    bool readUnsentCodes(QSqlDatabase& db, const QString& target, QHash<QString, QString>& codes) const
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("select code,dt_master from %1 where id_master is null or id_master=0").arg(target))) {
            while (q.next())
                codes.insert(q.value(0).toString(), q.value(1).toString());
        }
        return DBase::checkQueryError(QLatin1String(m_layout.applier), q, true);
    }

    bool replaceRow(SqliteQuery& lookup, SqliteQuery& remove, SqliteQuery& insert, int tree,
                    const std::vector<int>& positions, int sourcePosition, const QString& target, int created,
                    const QString& localPath)
    {
        const QString code = m_binder.code;
        DBase::PhotoSent fileState;
        if (m_layout.keepsFileState) {
            fileState = m_model.getPhotoSentNoLock(code, target);
            if (!localPath.isEmpty()) {
                fileState.photoPath = localPath;
                fileState.binSent = 0;
            }
        }

        // The stored row of this code goes, whatever its source. A bulk load looks only when
        // the insert finds the code taken: by a row of this same reply.
        if (!m_bulk && !removeStored(lookup, remove, tree, code))
            return false;

        const std::optional<vyk::GeoExtent> indexed =
            bindRow(m_binder, positions, sourcePosition, created, fileState,
                    [this](int kind, const QString& value) { queue(kind, value); });
        const bool deleted = JsonRowBinder::readInt(m_binder.currentRow().at(sourcePosition)) == kSourceDeleted;
        return writeRow(lookup, remove, insert, tree, code, indexed, deleted, m_binder.geometryFailed());
    }

    // The rows one at a time: unsent local rows kept (when `unsent` lists them), each other
    // row replacing the stored row of its code.
    bool applyEach(const ReplyRows& rows, const QHash<QString, QString>& unsent, SqliteQuery& lookup,
                   SqliteQuery& remove, SqliteQuery& insert, int tree, const std::vector<int>& positions,
                   int sourcePosition, const std::vector<replyfields::Kind>& kinds, const QString& target,
                   int created, const QString& localPath)
    {
        const int rowLength = int(kinds.size());
        for (int r = 0; r < rows.size(); ++r) {
            const ReplyRow row = rows.row(r);
            if (!replyfields::isRow(row, kinds, rowLength)) {
                refuseRow(target, rowLength);
                return false;
            }
            m_binder.loadRow(row, kIdPosition, kCodePosition);
            const auto kept = unsent.constFind(m_binder.code);
            if (kept != unsent.constEnd()) {
                // The local edit wins; it is posted in this synchronisation's upload, which
                // the run checks against the server's change.
                qDebug() << m_layout.applier << "kept the unsent local row over the server's" << target
                         << m_binder.code;
                m_model.keepLocalRowNoLock({target, m_binder.code, kept.value(),
                                            QJsonDocument(row.toJsonArray()).toJson(QJsonDocument::Compact)});
                continue;
            }
            if (!replaceRow(lookup, remove, insert, tree, positions, sourcePosition, target, created, localPath))
                return false;
        }
        return true;
    }

    void refuseRow(const QString& target, int rowLength) const
    {
        qDebug() << m_layout.applier << "a row of" << target << "is not an array of at least" << rowLength
                 << "positions of their types";
        replyfields::wrongShape(m_layout.applier, "data");
    }

    // Binds the loaded row's values to the binder's statement (or recorder) and hands each
    // value the layout queues for a cache refresh to `queued`; gives the entry of the row's
    // indexed geometry, when it has one. Reads nothing of the database.
    template <typename Queued>
    std::optional<vyk::GeoExtent> bindRow(JsonRowBinder& binder, const std::vector<int>& positions,
                                          int sourcePosition, int created, const DBase::PhotoSent& fileState,
                                          Queued&& queued) const
    {
        auto isQueued = [this](const char* column) {
            for (const Queue& q : m_layout.queues) {
                if (q.column && qstrcmp(q.column, column) == 0)
                    return true;
            }
            return false;
        };
        auto queueFor = [&](const char* column, const QString& value) {
            for (const Queue& q : m_layout.queues) {
                if ((q.column == nullptr && column == nullptr)
                    || (q.column && column && qstrcmp(q.column, column) == 0))
                    queued(q.kind, value);
            }
        };
        // The code's text only where it is queued: a bulk load has it as the reply's bytes.
        const bool codeQueued = std::any_of(m_layout.queues.begin(), m_layout.queues.end(),
                                            [](const Queue& q) { return q.column == nullptr; });
        const QString code = codeQueued ? binder.codeText() : QString();
        binder.bindString(kCodePosition);
        binder.appendInt(binder.idMaster);
        binder.bindInt(sourcePosition, true);
        std::optional<vyk::GeoExtent> indexed;
        for (size_t i = 0; i < m_layout.columns.size(); ++i) {
            const Column& c = m_layout.columns[i];
            const int position = positions[i];
            QString text;
            if (position < 0) {
                if (c.enc == Enc::Int)
                    binder.appendInt(0);
                else
                    binder.appendNull(binder.nullText);
            } else {
                switch (c.enc) {
                case Enc::Text:
                    if (isQueued(c.name))
                        text = binder.bindStringValue(position);
                    else
                        binder.bindString(position);
                    break;
                case Enc::Int: binder.bindInt(position, true); break;
                case Enc::IntOrNull: binder.bindInt(position, false); break;
                case Enc::Date: binder.bindDate(position); break;
                case Enc::GeomBox: binder.bindGeometry(position, true, 0); break;
                case Enc::Geom0: binder.bindGeometry(position, false, 0); break;
                case Enc::Geom1: binder.bindGeometry(position, false, 1); break;
                case Enc::Geom2: binder.bindGeometry(position, false, 2); break;
                }
            }
            if (isGeometry(c.enc) && m_layout.indexedColumn && qstrcmp(c.name, m_layout.indexedColumn) == 0)
                indexed = indexBox(binder);
            queueFor(c.name, text);
        }
        queueFor(nullptr, code);
        if (m_layout.keepsFileState) {
            binder.appendText(fileState.photoPath);
            binder.appendInt(fileState.binSent);
        }
        binder.appendInt(created);
        if (!m_stamp.isEmpty())
            binder.appendText(m_stamp);
        return indexed;
    }

    // True when a failed statement ended the transaction it ran in (a full disk or an I/O error
    // may undo the whole transaction, not only the statement): nothing may be written after it,
    // as it would be written outside the load's transaction.
    bool transactionEnded(bool wasInTransaction, const SqliteQuery& failed) const
    {
        if (!wasInTransaction || !sqlite3_get_autocommit(m_handle))
            return false;
        logDbError(m_layout.applier, failed.lastError());
        qWarning() << m_layout.applier << "the load's transaction ended with a failed statement";
        return true;
    }

    // Runs the insert of a row bound to it; a bulk load replaces a row of this reply with the
    // same code.
    static QString codeString(const QString& code) { return code; }
    static QString codeString(const ReplyValue& code) { return code.toString(); }

    // The code as text or as the reply's bytes: made a text only when it is needed.
    template<typename Code>
    bool writeRow(SqliteQuery& lookup, SqliteQuery& remove, SqliteQuery& insert, int tree, const Code& code,
                  const std::optional<vyk::GeoExtent>& indexed, bool deleted, bool geometryFailed)
    {
        if (geometryFailed) {
            qDebug() << m_layout.applier << "unreadable geometry in row" << codeString(code);
            replyfields::wrongShape(m_layout.applier, "data");
            flushAfterExecution();
            return false;
        }
        bool ok = insert.exec();
        if (!ok && m_bulk && insert.lastErrorCode() == SQLITE_CONSTRAINT_UNIQUE) {
            bool removed = false;
            ok = removeStored(lookup, remove, tree, codeString(code), &removed) && removed && insert.exec();
        }
        if (!ok)
            logDbError(m_layout.applier, insert.lastError());
        insert.finish();
        flushAfterExecution();
        if (ok && tree != kNoTree) {
            const int newKey = int(sqlite3_last_insert_rowid(m_handle));
            if (newKey <= 0)
                return false;
            // The entry is the one a rebuild of the index makes from the stored row; a deleted
            // row has none.
            if (indexed && !deleted)
                m_model.scopeJournal().insert(
                    tree, newKey, geos::geom::Envelope(indexed->minX, indexed->maxX, indexed->minY, indexed->maxY));
        }
        return ok;
    }

    // Rows of a bulk load made ready for their inserts: their values recorded in order, and
    // what each row queues for a cache refresh.
    struct PreparedRows
    {
        struct Row
        {
            bool shapeOk = false; // when false nothing else is set
            // A row not of the reply's shape or with an unreadable geometry ends its chunk.
            bool geometryFailed = false;
            bool deleted = false;
            ReplyValue code; // the reply's bytes
            std::optional<vyk::GeoExtent> indexed;
            int valuesEnd = 0;
            int queuedEnd = 0;
        };
        std::vector<Row> rows;
        RecordedValues values;
        std::vector<std::pair<int, QString>> queued;

        // Empties the chunk but keeps its storage for the next one.
        void clear()
        {
            rows.clear();
            values.clear();
            queued.clear();
        }
    };

    void prepareRows(JsonRowBinder& reader, const ReplyRows& rows, int begin, int end,
                     const std::vector<int>& positions, int sourcePosition,
                     const std::vector<replyfields::Kind>& kinds, int created, PreparedRows& out) const
    {
        reader.setQuery(&out.values);
        out.rows.reserve(size_t(end - begin));
        for (int r = begin; r < end; ++r) {
            PreparedRows::Row row;
            const ReplyRow value = rows.row(r);
            row.shapeOk = replyfields::isRow(value, kinds, int(kinds.size()));
            if (row.shapeOk) {
                reader.loadRow(value, kIdPosition, kCodePosition, false);
                row.code = value.at(kCodePosition);
                row.indexed = bindRow(reader, positions, sourcePosition, created, DBase::PhotoSent(),
                                      [&out](int kind, const QString& v) { out.queued.emplace_back(kind, v); });
                row.geometryFailed = reader.geometryFailed();
                row.deleted = JsonRowBinder::readInt(reader.currentRow().at(sourcePosition)) == kSourceDeleted;
            }
            row.valuesEnd = out.values.size();
            row.queuedEnd = int(out.queued.size());
            if (r == begin) { // the rows of a reply are alike: room for the chunk
                const qint64 bytes = qint64(out.values.byteSize()) * (end - begin) * 5 / 4;
                out.values.reserve(row.valuesEnd * (end - begin), int(std::min<qint64>(bytes, kPreparedBytes)));
            }
            const bool last = !row.shapeOk || row.geometryFailed || out.values.byteSize() >= kPreparedBytes;
            out.rows.push_back(std::move(row));
            if (last)
                break;
        }
        reader.clearQuery();
    }

    // A bulk load of many rows: the chunks of rows are read, converted and their geometries
    // encoded on one thread of the load's own while the chunk before is inserted here, in the
    // reply's order. The outcome, the messages and the rows written are those of the
    // row-by-row loop.
    bool applyPrepared(const ReplyRows& rows, SqliteQuery& lookup, SqliteQuery& remove, SqliteQuery& insert,
                       int tree, const std::vector<int>& positions, int sourcePosition,
                       const std::vector<replyfields::Kind>& kinds, const QString& target, int created)
    {
        // Geometries are made on the reading thread: with a factory of their own.
        const geos::geom::GeometryFactory* shared = m_binder.geometryFactory();
        const geos::geom::GeometryFactory::Ptr factory =
            geos::geom::GeometryFactory::create(shared->getPrecisionModel(), shared->getSRID());
        JsonRowBinder reader(factory.get());
        reader.takeSettingsOf(m_binder);
        const int n = rows.size();
        // Runs of rows go in one statement where what the rows queue for a cache refresh reads
        // nothing of the database, so that it may follow their insert.
        const bool queuesOnlyCodes =
            m_layout.queueWhen != QueueWhen::AfterExecution
            && std::none_of(m_layout.queues.begin(), m_layout.queues.end(), [this](const Queue& q) {
                   return q.kind == CacheHolder::QueueGruppo && m_layout.queueWhen == QueueWhen::AsBound;
               });
        std::optional<SqliteQuery> batch;
        if (queuesOnlyCodes) {
            batch.emplace(m_handle,
                          insertStatement(m_layout, target, !m_stamp.isEmpty(), kRowsPerInsert).toUtf8().constData());
            if (!batch->isValid())
                batch.reset(); // row by row, as ever
        }
        const int rowValues = insert.parameterCount();
        // Makes the chunk from `begin` ready; false when no chunk follows it (the reply's end,
        // or a row that ends the load).
        auto prepare = [&](int begin, PreparedRows& chunk) {
            chunk.clear();
            prepareRows(reader, rows, begin, std::min(n, begin + kPreparedRows), positions, sourcePosition, kinds,
                        created, chunk);
            const int end = begin + int(chunk.rows.size());
            return end < n && chunk.rows.back().shapeOk && !chunk.rows.back().geometryFailed;
        };
        // Two chunks take turns: one is inserted while the other is made ready in the storage
        // the chunk before it used. Fresh megabytes per chunk cost more in page faults and
        // allocator work than the rows they hold, and a thread per chunk costs the allocator
        // an arena that shrinks and grows again each time.
        ChunkPipeline pipeline;
        pipeline.free.resize(2);
        pipeline.start([&pipeline, &prepare] {
            for (int begin = 0;;) {
                PreparedRows chunk;
                if (!pipeline.takeFree(chunk))
                    return;
                const bool more = prepare(begin, chunk);
                begin += int(chunk.rows.size());
                pipeline.putReady(std::move(chunk));
                if (!more)
                    return;
            }
        });
        int nextBegin = 0; // where no thread could be started, each chunk is made ready when taken
        for (int begin = 0; begin < n;) {
            PreparedRows chunk;
            if (pipeline.running()) {
                chunk = pipeline.takeReady();
            } else {
                prepare(nextBegin, chunk);
                nextBegin += int(chunk.rows.size());
            }
            begin += int(chunk.rows.size());
            int value = 0;
            int queued = 0;
            for (size_t r = 0; r < chunk.rows.size(); ++r) {
                if (batch) {
                    const Run run = insertRun(*batch, chunk, r, rowValues, tree, value, queued);
                    if (run == Run::Failed)
                        return false;
                    if (run == Run::Inserted) {
                        r += kRowsPerInsert - 1;
                        continue;
                    }
                }
                const PreparedRows::Row& row = chunk.rows[r];
                if (!row.shapeOk) {
                    refuseRow(target, int(kinds.size()));
                    return false;
                }
                for (; queued < row.queuedEnd; ++queued)
                    queue(chunk.queued[size_t(queued)].first, chunk.queued[size_t(queued)].second);
                chunk.values.bindTo(insert, value, row.valuesEnd - value);
                value = row.valuesEnd;
                if (!writeRow(lookup, remove, insert, tree, row.code, row.indexed, row.deleted, row.geometryFailed))
                    return false;
            }
            pipeline.putFree(std::move(chunk));
        }
        return true;
    }

    enum class Run { NotRun, Inserted, Failed };

    // Inserts the kRowsPerInsert rows of the chunk from `first` with one statement, when each
    // of them is of the reply's shape with its geometry read; then queues what they queue and
    // enters them in the spatial index, in order, and moves `value` and `queued` past them
    // (Inserted). NotRun, with nothing written, when the rows are not such a run or the
    // statement fails (a code listed twice, a value the table refuses): the caller then
    // inserts them one by one, which replaces or reports as ever. Failed as a row's insert
    // fails when a key cannot be an index entry's, or when the failed statement ended the
    // load's transaction.
    Run insertRun(SqliteQuery& batch, const PreparedRows& chunk, size_t first, int rowValues, int tree, int& value,
                  int& queued)
    {
        if (chunk.rows.size() - first < size_t(kRowsPerInsert))
            return Run::NotRun;
        for (size_t r = first; r < first + kRowsPerInsert; ++r) {
            if (!chunk.rows[r].shapeOk || chunk.rows[r].geometryFailed)
                return Run::NotRun;
        }
        const PreparedRows::Row& last = chunk.rows[first + kRowsPerInsert - 1];
        const int count = last.valuesEnd - value;
        if (count != rowValues * kRowsPerInsert)
            return Run::NotRun;
        chunk.values.bindTo(batch, value, count);
        // The statement either inserts every row or, failing, none (its changes are undone).
        const bool inTransaction = !sqlite3_get_autocommit(m_handle);
        const bool inserted = batch.exec();
        if (!inserted && transactionEnded(inTransaction, batch)) {
            batch.finish();
            return Run::Failed;
        }
        batch.finish();
        if (!inserted)
            return Run::NotRun;
        value = last.valuesEnd;
        // AUTOINCREMENT gives the rows of one statement consecutive keys, in the order of its
        // values: the last row's key less the rows after it.
        const qint64 lastKey = sqlite3_last_insert_rowid(m_handle);
        for (size_t r = first; r < first + kRowsPerInsert; ++r) {
            const PreparedRows::Row& row = chunk.rows[r];
            for (; queued < row.queuedEnd; ++queued)
                queue(chunk.queued[size_t(queued)].first, chunk.queued[size_t(queued)].second);
            flushAfterExecution();
            if (tree != kNoTree) {
                const int key = int(lastKey - qint64(first + kRowsPerInsert - 1 - r));
                if (key <= 0)
                    return Run::Failed;
                if (row.indexed && !row.deleted)
                    m_model.scopeJournal().insert(tree, key,
                                                  geos::geom::Envelope(row.indexed->minX, row.indexed->maxX,
                                                                       row.indexed->minY, row.indexed->maxY));
            }
        }
        return Run::Inserted;
    }

    // The chunks between the preparing thread and the inserting one: free ones go to the
    // preparing thread, ready ones come back in order. Stopped and joined when it goes.
    struct ChunkPipeline
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<PreparedRows> free;
        std::deque<PreparedRows> ready;
        bool stopped = false;
        std::thread worker;

        ~ChunkPipeline()
        {
            {
                std::lock_guard<std::mutex> locked(lock);
                stopped = true;
            }
            changed.notify_all();
            if (worker.joinable())
                worker.join();
        }
        template<typename Work>
        void start(Work&& work)
        {
            try {
                worker = std::thread(std::forward<Work>(work));
            } catch (const std::system_error&) {
                // No thread: the caller prepares each chunk itself.
            }
        }
        bool running() const { return worker.joinable(); }
        // False when the pipeline stops first.
        bool takeFree(PreparedRows& chunk)
        {
            std::unique_lock<std::mutex> locked(lock);
            changed.wait(locked, [this] { return stopped || !free.empty(); });
            if (stopped)
                return false;
            chunk = std::move(free.back());
            free.pop_back();
            return true;
        }
        void putFree(PreparedRows&& chunk)
        {
            {
                std::lock_guard<std::mutex> locked(lock);
                free.push_back(std::move(chunk));
            }
            changed.notify_all();
        }
        PreparedRows takeReady()
        {
            std::unique_lock<std::mutex> locked(lock);
            changed.wait(locked, [this] { return !ready.empty(); });
            PreparedRows chunk = std::move(ready.front());
            ready.pop_front();
            return chunk;
        }
        void putReady(PreparedRows&& chunk)
        {
            {
                std::lock_guard<std::mutex> locked(lock);
                ready.push_back(std::move(chunk));
            }
            changed.notify_all();
        }
    };

    // Deletes the stored row of the code, if any, with its tree entry; `removed` tells
    // whether there was one.
    bool removeStored(SqliteQuery& lookup, SqliteQuery& remove, int tree, const QString& code,
                      bool* removed = nullptr)
    {
        qint64 oldKey = 0;
        lookup.bindText(0, code);
        bool looked = lookup.exec();
        if (looked && lookup.next())
            oldKey = lookup.value(0).toLongLong();
        looked = looked && lookup.lastError().isEmpty();
        lookup.finish();
        if (!looked) {
            logDbError("DBase::deleteNttCodeDone", lookup.lastError());
            return false;
        }
        if (removed)
            *removed = oldKey > 0;
        if (oldKey <= 0)
            return true;
        remove.bindInt64(0, oldKey);
        if (!remove.exec()) {
            logDbError("DBase::deleteNttCodeDone", remove.lastError());
            return false;
        }
        if (tree != kNoTree)
            m_model.scopeJournal().remove(tree, int(oldKey));
        return true;
    }

    // The tree entry of the row's indexed geometry, just bound: the row's integer box
    // columns, or for a tree of points the integer cell of the point; none for another
    // geometry there.
    std::optional<vyk::GeoExtent> indexBox(const JsonRowBinder& binder) const
    {
        if (m_layout.indexesPointOnly && !binder.boundPoint)
            return std::nullopt;
        return JsonRowBinder::integerBox(binder.envelope);
    }

    // A value for a cache refresh: queued as it is bound, or remembered for after the insert.
    void queue(int kind, const QString& value)
    {
        if (m_layout.queueWhen == QueueWhen::AsBound)
            m_model.cacheHolder().appendNodo(kind, value, false);
        else
            m_later.push_back({kind, value});
    }

    // Queues the values remembered for after the execution (or, per group, after the loop).
    void flushAfterExecution()
    {
        if (m_layout.queueWhen == QueueWhen::AfterExecution) {
            for (const auto& [kind, value] : m_later)
                m_model.cacheHolder().appendNodo(kind, value, false);
        } else if (m_layout.queueWhen == QueueWhen::OncePerGroupAfterLoop) {
            for (const auto& later : m_later)
                m_groups.insert(later.second);
        }
        m_later.clear();
    }

    ExchangeModel& m_model;
    const Layout& m_layout;
    JsonRowBinder& m_binder;
    sqlite3* m_handle = nullptr;
    QString m_stamp; // dt_master of the rows written, or none
    bool m_bulk = false;
    std::vector<std::pair<int, QString>> m_later;
    std::set<QString> m_groups;
};

bool apply(ExchangeModel& model, const Layout& layout, JsonRowBinder& binder, const ReplyRows& rows, bool orig,
           int created, bool keepUnsent, const QString& localPath = QString())
{
    const QString table = QLatin1String(layout.table);
    const QString target = orig ? table + QLatin1String("_orig") : table;
    ReplaceByCode applier(model, layout, binder);
    return applier.run(rows, target, !orig, created, localPath, keepUnsent);
}


} // namespace

bool ExchangeModel::updateAnagrafica(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, anagrafica(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateAnagraficaNodi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                    bool keepUnsent)
{
    return apply(*this, anagraficaNodi(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateCollCavo(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, collCavo(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateZaruruza(JsonRowBinder& binder, const ReplyRows& rows, bool /*orig*/, const QString& table,
                              int created, bool keepUnsent)
{
    if (!isServiceTable(table, "zaruruza_nodi", "zaruruza_tratte", "ExchangeModel::updateZaruruza"))
        return false;
    ReplaceByCode applier(*this, zaruruza(), binder);
    return applier.run(rows, table, true, created, QString(), keepUnsent);
}

bool ExchangeModel::updateDocStorage(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                const QString& localPath, bool keepUnsent)
{
    return apply(*this, docStorage(), binder, rows, orig, created, keepUnsent, localPath);
}

bool ExchangeModel::updateGrDoc(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, grDoc(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateGrMaster(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, grMaster(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateGrPermesso(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, grPermesso(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateGrTratteNodi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                  const QString& table, bool keepUnsent)
{
    if (!isServiceTable(table, "ntt_gr_tratte", "ntt_gr_nodi", "ExchangeModel::updateGrTratteNodi"))
        return false;
    ReplaceByCode applier(*this, grTratteNodi(), binder);
    return applier.run(rows, orig ? table + QLatin1String("_orig") : table, !orig, created, QString(), keepUnsent);
}

bool ExchangeModel::updateNodiInf(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiInf(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateNodiInfAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiInfAb(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateNodiItems(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiItems(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateNodiPt(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiPt(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateNodiRete(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiRete(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateNodiReteAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiReteAb(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateNodiSheath(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, nodiSheath(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateRoeCivici(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, roeCivici(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateSheath(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, sheath(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTerminazione(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                  bool keepUnsent)
{
    return apply(*this, terminazione(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTerminazioneDrop(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                      bool keepUnsent)
{
    return apply(*this, terminazioneDrop(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTerminazioneNodi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                      bool keepUnsent)
{
    return apply(*this, terminazioneNodi(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTratteCavo(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, tratteCavo(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTratteInf(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, tratteInf(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTratteInfAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                 bool keepUnsent)
{
    return apply(*this, tratteInfAb(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTratteLn(JsonRowBinder& binder, const ReplyRows& rows, bool orig, bool keepUnsent)
{
    return apply(*this, tratteLn(), binder, rows, orig, 0, keepUnsent);
}

bool ExchangeModel::updateTratteSheath(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                  bool keepUnsent)
{
    return apply(*this, tratteSheath(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTratteTubi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent)
{
    return apply(*this, tratteTubi(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTratteTubiAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                  bool keepUnsent)
{
    return apply(*this, tratteTubiAb(), binder, rows, orig, created, keepUnsent);
}

bool ExchangeModel::updateTubiInTratte(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                  bool keepUnsent)
{
    return apply(*this, tubiInTratte(), binder, rows, orig, created, keepUnsent);
}

void ExchangeModel::setServerRowStamp(const QString& storedTime)
{
    DbLocker locker(m_work);
    m_serverRowStamp = storedTime;
}

QVector<ExchangeModel::KeptLocalRow> ExchangeModel::takeKeptLocalRows()
{
    DbLocker locker(m_work);
    return std::exchange(m_keptLocalRows, {});
}
