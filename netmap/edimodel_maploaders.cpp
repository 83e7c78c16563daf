// Loaders of the project map's node and route sources: the rows of the envelope read by
// theme through the loader thread's own connection, with their theme values and labels.
#include "edimodel.h"

#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <atomic>
#include <cmath>

#include <geos/geom/Geometry.h>

#include "geometryhelpers.h"
#include "maploaderrun.h"
#include "vykproj.h"
#include "source.h"
#include "workdbcontext.h"

namespace {

// Indexes of the decode tables in the map filter.
enum FilterIndex { FAvanza = 0, FPropri = 1, FGuyType = 2, FEbwTipoP = 3, FSpecId = 4, FCatNodo = 5, FCatInf = 6 };

bool filteredOut(const CacheHolder::MapFilter& filter, int index, int value)
{
    return filter.active[index] && !filter.keys[index].contains(value);
}

int inspectionValue(const MapLoaderRows& q, int zaruruza, int daColl, int anomalia)
{
    if (q.intValue(anomalia) != 0)
        return 3;
    if (q.intValue(zaruruza) != 0)
        return 2;
    return q.intValue(daColl) != 0 ? 1 : 0;
}

// Metres rounded up, as a plain number.
QString metresUp(qint64 cm)
{
    return QString::number(qint64(std::ceil(double(cm) / 100.0)));
}

// The ids of the tree's entries that meet the envelope, in the tree's order.
std::vector<int> idsIn(const NttSpatialIndex& index, int tree, const geos::geom::Envelope& envelope)
{
    std::vector<int> ids;
    index.search(tree, envelope, ids);
    return ids;
}

// Hands the run's legend to the legend rows of its layer (added to them when the run
// extends the load they came from).
void keepLegend(QMutex& mutex, QSet<QPair<int, int>>& legend, const MapLoaderRun& run)
{
    QMutexLocker locker(&mutex);
    if (run.extends())
        legend.unite(run.legend());
    else
        legend = run.legend();
}

// What a node shows on the map: its theme value, sub-theme and the text beside it (its
// notes when empty).
struct NodeLook
{
    int value = 0;
    int subtheme = 0;
    QString nnear;
};

// The statement of a format-0 node theme; empty for a theme without one. The network items'
// functions (theme 0) and the photo count (theme 1) come with the row: the highest function
// rank among the node's items, 3 for 1, 2, 3 or 5, 2 for 20, 1 for 12, 17 or 18.
QString nodeSqlNt2(int theme)
{
    const QString base = QStringLiteral("select a.pkid,a.geom,a.notes,a.notes_on_map,a.id_master,a.source,a.code,"
                                        "%1,j.key from @ids nodi_pt a %2 where a.pkid=j.value and a.source!=3");
    const QString infJoin = QStringLiteral("left join nodi_inf b on a.code=b.code_node and b.source!=3");
    switch (theme) {
    case 0:
        return base.arg(QStringLiteral("b.fk_categoria_nodo,b.fk_proprietario,b.etichetta,"
                                       "(select max(case when r.fk_funzione in (1,2,3,5) then 3 when r.fk_funzione=20 "
                                       "then 2 when r.fk_funzione in (12,17,18) then 1 else 0 end) "
                                       "from nodi_rete r where r.code_node=a.code and r.source!=3)"),
                        infJoin);
    case 1:
        return base.arg(QStringLiteral("b.fk_categoria_nodo,b.id_master,"
                                       "(select count(*) from node_photos p where p.code_node=a.code and p.source!=3)"),
                        infJoin);
    case 2:
        return base.arg(QStringLiteral("b.fk_categoria_nodo,b.source,b.fk_stato"), infJoin);
    case 3:
        return base.arg(QStringLiteral("nf.fk_categoria_nodo,b.fl_zaruruza,b.fl_da_coll,b.fl_anomalia"),
                        QStringLiteral("inner join nodi_inf nf on nf.code_node=a.code and nf.source!=3 "
                                       "left join zaruruza_nodi b on a.code=b.code and b.source!=3"));
    case 4:
    case 5:
        return base.arg(QStringLiteral("b.fk_categoria_nodo"), QStringLiteral("inner join nodi_inf b on a.code=b.code_node and b.source!=3"));
    default:
        return QString();
    }
}

// A format-0 node's look in the theme, from a row of nodeSqlNt2.
NodeLook nodeLookNt2(int theme, const MapLoaderRows& q, int category, const QMap<int, int>& precalc, int id)
{
    NodeLook look;
    switch (theme) {
    case 0: {
        look.value = category;
        const int rank = q.intValue(10);
        look.subtheme = rank == 3 ? 1 : rank == 2 ? 2 : rank == 1 ? 3 : 0;
        if (category != 20 && category != 21 && category != 25 && category != 26)
            look.nnear = q.value(9).toString();
        break;
    }
    case 1:
        if (q.intValue(4) != 0 && q.intValue(8) != 0)
            look.value = 0;
        else
            look.value = q.intValue(9) > 0 ? 2 : 1;
        break;
    case 2:
        look.value = q.intValue(9) >= 2 ? 1 : 0;
        break;
    case 3:
        look.value = inspectionValue(q, 8, 9, 10);
        break;
    default:
        look.value = precalc.value(id, 0);
        break;
    }
    return look;
}

} // namespace

// --- category tables

bool EdiModel::fillMapSchedaNodiNt2()
{
    QMap<int, int> layers;
    {
        DbLocker locker(this);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select f.pkid,f.sigla from idcategoria_nodo f"))) {
            qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("EdiModel::fillMapSchedaNodiNt2"),
                                                               q.lastError().text());
            return false;
        }
        static const QStringList sigle = {QStringLiteral("EDI"), QStringLiteral("POZ"), QStringLiteral("DEL"),
                                          QStringLiteral("ACC")};
        while (q.next()) {
            const int index = sigle.indexOf(q.value(1).toString());
            layers.insert(q.value(0).toInt(), index < 0 ? 4 : index);
        }
    }
    QMutexLocker locker(&loaderStateMutex);
    for (auto it = layers.cbegin(); it != layers.cend(); ++it)
        m_mapSchedaNodi.insert(it.key(), it.value());
    return true;
}

bool EdiModel::fillMapSchedaTratteNt2()
{
    QMap<int, int> layers;
    {
        DbLocker locker(this);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select f.pkid,f.sigla from idcategoria_inf f"))) {
            qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("EdiModel::fillMapSchedaTratteNt2"),
                                                               q.lastError().text());
            return false;
        }
        while (q.next()) {
            const QString sigla = q.value(1).toString();
            layers.insert(q.value(0).toInt(), sigla == QLatin1String("INT") ? 0 : sigla == QLatin1String("AER") ? 1 : 2);
        }
    }
    QMutexLocker locker(&loaderStateMutex);
    for (auto it = layers.cbegin(); it != layers.cend(); ++it)
        m_mapSchedaTratte.insert(it.key(), it.value());
    return true;
}

QSet<QPair<int, int>> EdiModel::legendValues(int layer)
{
    QMutexLocker locker(&loaderStateMutex);
    return layer == 0 ? m_legendValuesNodi : m_legendValuesTratte;
}

void EdiModel::setPrecalcTheme(int layer, const QMap<int, int>& values)
{
    QMutexLocker locker(&loaderStateMutex);
    (layer == 0 ? m_precalcThemeNodi : m_precalcThemeTratte) = values;
}

EdiModel::LoaderState EdiModel::loaderState(bool routes)
{
    QMutexLocker locker(&loaderStateMutex);
    return {m_currentFormat, routes ? m_mapSchedaTratte : m_mapSchedaNodi,
            routes ? m_precalcThemeTratte : m_precalcThemeNodi};
}

bool EdiModel::isWorkZoneThemeActive()
{
    QMutexLocker locker(&loaderStateMutex);
    return m_workZoneThemeActive;
}

// --- nodes

bool EdiModel::loadNodes(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                         const geos::geom::Envelope& envelope, QString& error)
{
    return loaderState(false).format == 0 ? loadNodesNt2(context, source, envelope, error)
                       : loadNodesCab(context, source, envelope, error);
}

bool EdiModel::loadNodesNt2(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                            const geos::geom::Envelope& envelope, QString& error)
{
    MapLoaderRun run(context, source, QStringLiteral("EdiModel::loadNodesNt2"));
    if (!run.hasContext())
        return run.finish(error);
    const int theme = run.intParameter("theme");
    const bool notesMode = run.intParameter("notes_mode") == 1;
    const bool hideBuildings = run.intParameter("filter") == 1;
    run.startLayers(QStringLiteral("nodes_"), 5);

    const CacheHolder::MapFilter filter = m_cacheHolder.mapFilter();
    const LoaderState state = loaderState(false);
    const QMap<int, int>& scheda = state.scheda;
    const QMap<int, int>& precalc = state.precalc;

    const QString sql = nodeSqlNt2(theme);
    if (!sql.isEmpty()) {
        run.forEachRow(idsIn(m_spatialIndex, NttSpatialIndex::NodiPt, envelope), sql, {}, [&](MapLoaderRows& q, int id) {
            const int category = q.intValue(7);
            if (theme == 5) {
                if (!precalc.contains(id))
                    return;
            } else if (filteredOut(filter, FCatNodo, category) ||
                       (hideBuildings && (category == 13 || category == 27))) {
                return;
            }
            auto geometry = q.readGeometry(1, id);
            if (!geometry)
                return;
            NodeLook look = nodeLookNt2(theme, q, category, precalc, id);
            const QString notes =
                notesMode || q.intValue(3) > 0 ? q.value(2).toString() : QString();
            if (look.nnear.isEmpty())
                look.nnear = notes;
            q.addFeature(id, std::move(geometry), look.value, look.subtheme, notes, look.nnear,
                         scheda.value(category, 0));
        });
    }
    keepLegend(loaderStateMutex, m_legendValuesNodi, run);
    return run.finish(error);
}

namespace {

// Theme 0 value of a format-1 node other than a building.
int nodeTypeValueAb(int s, int k, int p)
{
    if (s == 5)
        return 6;
    if (s == 3)
        return 61;
    if (s == 4)
        return 62;
    int value = 0;
    bool owner = true;
    switch (k) {
    case 2: value = 60, owner = false; break;
    case 3: value = 3; break;
    case 4: value = 7; break;
    case 5:
    case 12: value = 63; break;
    case 6: value = 5; break;
    case 7:
    case 13:
    case 14: value = 8; break;
    case 8: value = 18, owner = false; break;
    case 9: value = 16, owner = false; break;
    case 10:
    case 21: value = 11, owner = false; break;
    case 11: value = 1, owner = false; break;
    default:
        value = s == 1 ? 22 : 0;
        owner = s == 1;
        break;
    }
    if (!owner)
        return value;
    switch (p) {
    case 6:
    case 14: return value + 2000;
    case 2: return value + 3000;
    case 5: return value + 4000;
    case 7: return value + 5000;
    default: return value + 1000;
    }
}

// The statement of a format-1 node theme (themes 0 to 8).
QString nodeSqlCab(int theme)
{
    QString extra, join;
    switch (theme) {
    case 0: extra = QStringLiteral(",b.ebw_totale,a.cache_num_giunti,a.cache_num_anag,a.civico"); break;
    case 1: extra = QStringLiteral(",a.cache_modi"); break;
    case 2: extra = QStringLiteral(",b.fk_cantiere"); break;
    case 3:
        extra = QStringLiteral(",c.fl_zaruruza,c.fl_da_coll,c.fl_anomalia");
        join = QStringLiteral(" left join zaruruza_nodi c on a.code=c.code and c.source!=3");
        break;
    case 8:
        extra = QStringLiteral(",c.code_gr_master");
        join = QStringLiteral(" inner join ntt_gr_nodi c on c.code_ntt=a.code and c.source!=3"
                              " inner join ntt_gr_master d on c.code_gr_master=d.code and d.gr_type=1 and d.source!=3");
        break;
    default: break;
    }
    return QStringLiteral("select a.geom,a.notes,b.scheda,a.code,b.fk_spec_id,b.fk_propri,"
                          "b.fk_avanza%1,j.key from @ids nodi_pt a inner join nodi_inf_ab b on "
                          "a.code=b.code_node and b.source!=3%2 where a.pkid=j.value and a.source!=3")
        .arg(extra, join);
}

// A format-1 node's look in the theme, from a row of nodeSqlCab: s is its sheet, k its
// type (fk_spec_id), p its owner.
NodeLook nodeLookCab(EdiModel& model, int theme, const MapLoaderRows& q, int s, int k, int p, int avanza,
                     const QMap<int, int>& precalc, int id)
{
    NodeLook look;
    switch (theme) {
    case 0: {
        const int e = q.intValue(7);
        const int g = q.intValue(8);
        const int n = q.intValue(9);
        if (s == 0) {
            look.value = e <= 0 ? 50 : e <= 3 ? 51 : e <= 7 ? 52 : e <= 11 ? 53 : 54;
            look.subtheme = g > 0 && e > 3 && n == 0 ? 7 : g > 0 ? 6 : n == 0 && e > 3 ? 4 : 0;
            look.nnear = q.value(10).toString();
        } else {
            look.value = nodeTypeValueAb(s, k, p);
            look.subtheme = g == 1 ? 6 : g == 2 ? 8 : 0;
        }
        break;
    }
    case 1: look.value = q.intValue(7); break;
    case 2:
        look.value = avanza;
        if (avanza == 0 || (avanza >= 3 && avanza <= 9))
            look.subtheme = q.intValue(7);
        break;
    case 3: look.value = inspectionValue(q, 7, 8, 9); break;
    case 8: look.value = model.getWorkSiteColorSlot(q.value(7).toString()); break;
    default: look.value = precalc.value(id, 0); break;
    }
    return look;
}

} // namespace

bool EdiModel::loadNodesCab(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                            const geos::geom::Envelope& envelope, QString& error)
{
    MapLoaderRun run(context, source, QStringLiteral("EdiModel::loadNodesCab"));
    if (!run.hasContext())
        return run.finish(error);
    const int theme = run.intParameter("theme");
    const bool notesMode = run.intParameter("notes_mode") == 1;
    const QString anag = run.textParameter("anag");
    run.startLayers(QStringLiteral("nodes_"), 6);

    const CacheHolder::MapFilter filter = m_cacheHolder.mapFilter();
    const QMap<int, int> precalc = loaderState(false).precalc;

    const bool handled = theme >= 0 && theme <= 8;
    const QString sql = nodeSqlCab(theme);
    // With an owner to match, statement 1 looks the node up in the owner's list.
    QStringList linkSql;
    if (!anag.isEmpty())
        linkSql << QStringLiteral("select 1 from anagrafica_nodi where source!=3 and code_anagrafica=:1 and "
                                  "code_ntt=:2 LIMIT 1");
    {
        QMutexLocker locker(&loaderStateMutex);
        m_workZoneThemeActive = theme == 8;
    }

    if (handled) {
        run.forEachRow(idsIn(m_spatialIndex, NttSpatialIndex::NodiPt, envelope), sql, linkSql,
                       [&](MapLoaderRows& q, int id) {
            const int s = q.intValue(2);
            const QString code = q.value(3).toString();
            const int k = q.intValue(4);
            const int p = q.intValue(5);
            const int avanza = q.intValue(6);
            if (filteredOut(filter, FAvanza, avanza) || (s > 0 && filteredOut(filter, FPropri, p)) ||
                (s > 0 && filteredOut(filter, FSpecId, k)))
                return;
            if (!anag.isEmpty() &&
                !(q.exec(q.statement(1), {anag, code}) && q.statement(1).next() && q.statement(1).value(0).toInt() > 0))
                return;
            if (theme == 5 && !precalc.contains(id))
                return;
            auto geometry = q.readGeometry(0, id);
            if (!geometry)
                return;
            NodeLook look = nodeLookCab(*this, theme, q, s, k, p, avanza, precalc, id);
            const QString notes = notesMode ? q.value(1).toString() : QString();
            if (look.nnear.isEmpty())
                look.nnear = notes;
            q.addFeature(id, std::move(geometry), look.value, look.subtheme, notes, look.nnear, s);
        });
    }
    keepLegend(loaderStateMutex, m_legendValuesNodi, run);
    return run.finish(error);
}

// --- routes

namespace {

// Length of a line in EPSG:3857 measured in EPSG:32632, in centimetres rounded up; 0 when
// it cannot be measured. vyk::Proj makes the transformation per thread.
qint64 measuredLengthCm(const geos::geom::Geometry& line, vyk::Proj& proj)
{
    try {
        const vyk::ProjEntry& from = proj.getProjection(3857);
        const vyk::ProjEntry& to = proj.getProjection(32632);
        auto copy = line.clone();
        vyk::GeosProjector projector(proj, from, to);
        copy->apply_rw(projector);
        if (!projector.ok)
            return 0;
        return vyk::saturatedInt64(std::ceil(copy->getLength() * 100.0));
    } catch (const std::exception& e) {
        qDebug() << "route length" << e.what();
        return 0;
    }
}

int routeTypeValueNt2(int c, int t, int s, int p)
{
    if (c == 1) {
        switch (t) {
        case 1: return s == 2 || s == 5 ? 3 : 1;
        case 6: return 2;
        case 2: return 4;
        case 3:
        case 4: return 5;
        default: return 0;
        }
    }
    const bool c2 = c == 2 || c == 13 || c == 23;
    if (p == 8232)
        return c2 ? 6 : 11;
    if (p == 8224)
        return c2 ? 7 : 12;
    if (p == 1)
        return c2 ? 9 : 13;
    if (p == 8243)
        return 8;
    const bool ownedRange = p >= 2 && p <= 7996;
    if (c == 2 || c == 13 || c == 24)
        return ownedRange ? 10 : c == 24 ? 17 : 0;
    if (c == 3 || c == 25)
        return ownedRange ? 14 : 15;
    if (c == 4 || c == 5 || c == 7 || c == 11)
        return 16;
    return c == 23 ? 18 : 0;
}

int routeTypeValueAb(int s, int p, int e, int g, int m)
{
    if (p == 4 || e == 6)
        return 19;
    if (s == 0) {
        if (e == 3 || e == 10 || e == 11) {
            switch (p) {
            case 6:
            case 14: return 8;
            case 2: return 9;
            case 5: return 10;
            case 7: return 11;
            default: break;
            }
            switch (m) {
            case 4: return 1;
            case 2: return 2;
            case 6: return 3;
            case 5:
            case 8: return 4;
            default: return 12;
            }
        }
        if (e == 2 || e == 5 || e == 7)
            return e == 2 ? 5 : e == 5 ? 6 : 7;
        return e == 1 || e == 8 || e == 9 ? 18 : 0;
    }
    if (s == 1) {
        switch (p) {
        case 6:
        case 14: return 13;
        case 2: return 14;
        case 5: return 15;
        case 7: return 16;
        case 1: return g == 1 ? 17 : 0;
        default: return 0;
        }
    }
    return 0;
}

const char* const kFibreSql =
    "select e.nfibre from tratte_inf a, tubi_in_tratte b, tratte_cavo c, collcavo d, idcavo e "
    "where a.code_tratta=:1 and a.source!=3 and b.code_tratta_inf=a.code and b.source!=3 "
    "and c.code_tubo=b.code_tubo and c.source!=3 "
    "and d.code=c.code_collcavo and d.source!=3 and d.id_cavo=e.pkid";

// ASCII letters in lower case: LIKE compares them without case, every other character as it is.
QString likeFolded(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

// The lengths of the live sub-routes of every route, read in one pass the first time a
// route of the run asks. A sub-route's code is its route's code, then "_SUB_", then
// anything; codes compare as LIKE compares them, so a code holding "_SUB_" twice belongs to
// two route codes. A route's lengths keep the table's order.
// Reading the whole table costs more than a load of a street's routes, so the lengths stay
// with the loader's connection until another connection writes to the database. The rows
// of a run are read on several threads: the first to ask reads, the others wait for it.
class SubRouteLengths
{
public:
    // The data version is read on the loader's own connection, before the table: a write
    // in between only makes the next run read it again.
    explicit SubRouteLengths(MapLoaderRun& run)
        : m_kept(run.context()->subRouteLengths), m_version(run.context()->dataVersion())
    {
    }

    // Null when the table could not be read (the run's error then says why).
    const QVector<qint64>* of(MapLoaderRows& rows, const QString& route)
    {
        // Asked for nearly every route: the lock is taken only until the lengths are read.
        if (!m_read.load(std::memory_order_acquire)) {
            QMutexLocker lock(&m_mutex);
            if (!m_read.load(std::memory_order_relaxed)) {
                m_ok = read(rows);
                m_read.store(true, std::memory_order_release);
            }
        }
        if (!m_ok)
            return nullptr;
        const auto it = m_kept.lengths.constFind(likeFolded(route));
        return it == m_kept.lengths.cend() ? &m_none : &it.value();
    }

private:
    bool read(MapLoaderRows& rows)
    {
        if (m_version >= 0 && m_version == m_kept.version)
            return true;
        m_kept.version = -1;
        m_kept.lengths.clear();
        // The codes are matched in the code index, far smaller than the table.
        const std::unique_ptr<SqliteQuery> q =
            rows.query(QStringLiteral("select code_tratta,lun_tratto_cm from tratte_inf where pkid in "
                                      "(select pkid from tratte_inf where code_tratta like '%/_SUB/_%' escape '/') "
                                      "and source!=3 order by pkid"));
        if (!q || !rows.exec(*q, {}))
            return false;
        const QString marker = QStringLiteral("_sub_");
        while (q->next()) {
            const QString code = likeFolded(q->value(0).toString());
            const qint64 cm = q->value(1).toLongLong();
            for (int at = code.indexOf(marker); at >= 0; at = code.indexOf(marker, at + 1))
                m_kept.lengths[code.left(at)].append(cm);
        }
        if (q->lastError().isEmpty()) // a read broken off is used once, never kept
            m_kept.version = m_version;
        return true;
    }

    WorkDbContext::SubRouteLengths& m_kept;
    const qint64 m_version;
    QMutex m_mutex;
    std::atomic<bool> m_read{false}; // set under the mutex once m_ok and the lengths are written
    bool m_ok = false;
    const QVector<qint64> m_none;
};

// The statement of a format-0 route theme; empty for a theme without one.
QString routeSqlNt2(int theme)
{
    const QString base = QStringLiteral("select a.pkid,a.geom,a.notes,a.notes_on_map,a.source,a.code,%1,j.key "
                                        "from @ids tratte_ln a %2 where a.pkid=j.value");
    const QString infJoin = QStringLiteral("left join tratte_inf b on b.code_tratta=a.code and b.source!=3");
    switch (theme) {
    case 0:
        return base.arg(QStringLiteral("b.fk_categoria_inf,a.lunghezza_cm,b.fk_tipologia,b.fk_superficieposa,"
                                       "b.fk_proprietario,b.num_tratti,b.lun_tratto_cm"),
                        infJoin);
    case 1: // the photo count comes with the row
        return base.arg(QStringLiteral("b.fk_categoria_inf,a.lunghezza_cm,a.id_master,b.id_master,"
                                       "(select count(*) from segment_photos p where p.code_segment=a.code and p.source!=3)"),
                        infJoin);
    case 2:
        return base.arg(QStringLiteral("b.fk_categoria_inf,a.lunghezza_cm,b.fk_stato,b.source"), infJoin);
    case 3:
        return base.arg(QStringLiteral("ti.fk_categoria_inf,a.lunghezza_cm,b.fl_zaruruza,b.fl_da_coll,b.fl_anomalia"),
                        QStringLiteral("inner join tratte_inf ti on ti.code_tratta=a.code and ti.source!=3 "
                                       "left join zaruruza_tratte b on b.code=a.code and b.source!=3"));
    case 4:
    case 5:
        return base.arg(QStringLiteral("b.fk_categoria_inf,a.lunghezza_cm"), infJoin) +
               QStringLiteral(" and a.source!=3");
    default:
        return QString();
    }
}

// A format-0 route's theme value, from a row of routeSqlNt2.
int routeValueNt2(int theme, const MapLoaderRows& q, int category, const QMap<int, int>& precalc, int id)
{
    switch (theme) {
    case 0:
        return routeTypeValueNt2(category, q.intValue(8), q.intValue(9), q.intValue(10));
    case 1:
        if (q.intValue(8) != 0 && q.intValue(9) != 0)
            return 0;
        return q.intValue(10) > 0 ? 2 : 1;
    case 2: return q.intValue(8) >= 2 ? 1 : 0;
    case 3: return inspectionValue(q, 8, 9, 10);
    default: return precalc.value(id, 0);
    }
}

// The stored length of the row's route, measured on its line when none is stored.
qint64 routeLengthCm(const MapLoaderRows& q, int column, const geos::geom::Geometry& line, vyk::Proj& proj)
{
    const qint64 cm = q.int64Value(column);
    return cm == 0 ? measuredLengthCm(line, proj) : cm;
}

// The text a format-0 route adds below its length: the lengths of its main piece and
// sub-routes in metres, when it has stretches, then one line per fibre count of its cables.
QString stretchesAndFibres(MapLoaderRows& q, int stretches, const QString& code, SubRouteLengths& subRoutes)
{
    QString text;
    if (stretches > 0) {
        if (const QVector<qint64>* lengths = subRoutes.of(q, code)) {
            QStringList parts{metresUp(q.int64Value(12))};
            for (int i = 0; i < stretches && i < lengths->size(); ++i)
                parts << metresUp(lengths->at(i));
            if (parts.size() > 1)
                text += QStringLiteral(" (") + parts.join(QLatin1Char(';')) + QLatin1Char(')');
        }
    }
    SqliteQuery& fibres = q.statement(1);
    fibres.bindValue(0, code);
    if (fibres.exec()) // the fibre lines are a detail: a failure only leaves them out
        while (fibres.next())
            text += QLatin1Char('\n') + fibres.value(0).toString();
    return text;
}

// The statement of a format-1 route theme (themes 0 to 8).
QString routeSqlCab(int theme)
{
    QString extra, join;
    switch (theme) {
    case 0: extra = QStringLiteral(",b.fk_surface_mater,a.cache_tubi"); break;
    case 1: extra = QStringLiteral(",a.code,a.cache_modi"); break;
    case 2: extra = QStringLiteral(",b.fk_cantiere"); break;
    case 3:
        extra = QStringLiteral(",c.fl_zaruruza,c.fl_da_coll,c.fl_anomalia");
        join = QStringLiteral(" left join zaruruza_tratte c on c.code=a.code and c.source!=3");
        break;
    case 8:
        extra = QStringLiteral(",c.code_gr_master");
        join = QStringLiteral(" inner join ntt_gr_tratte c on c.code_ntt=a.code and c.source!=3"
                              " inner join ntt_gr_master d on c.code_gr_master=d.code and d.gr_type=1 and d.source!=3");
        break;
    default: break;
    }
    return QStringLiteral("select a.geom,a.notes,b.scheda,a.lunghezza_cm,b.fk_propri,"
                          "b.fk_ebw_tipo_p,b.fk_guy_type,b.fk_avanza%1,j.key "
                          "from @ids tratte_ln a "
                          "inner join tratte_inf_ab b on b.code_tratta=a.code and b.source!=3%2 "
                          "where a.pkid=j.value and a.source!=3")
        .arg(extra, join);
}

// A format-1 route's theme value, from a row of routeSqlCab, with its sub-theme and, for a
// duct route of theme 0, its ducts.
int routeLookCab(EdiModel& model, int theme, const MapLoaderRows& q, int s, int p, int e, int g, int avanza,
                 const QMap<int, int>& precalc, int id, int& subtheme, QString& ducts)
{
    switch (theme) {
    case 0: {
        const int value = routeTypeValueAb(s, p, e, g, q.intValue(8));
        if (s == 0 && value != 19)
            ducts = q.value(9).toString();
        return value;
    }
    case 1: return q.intValue(9);
    case 2:
        if (avanza == 0 || (avanza >= 3 && avanza <= 9))
            subtheme = q.intValue(8);
        return avanza;
    case 3: return inspectionValue(q, 8, 9, 10);
    case 8: return model.getWorkSiteColorSlot(q.value(8).toString());
    default: return precalc.value(id, 0);
    }
}

} // namespace

bool EdiModel::loadRoutes(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                          const geos::geom::Envelope& envelope, QString& error)
{
    return loaderState(true).format == 0 ? loadRoutesNt2(context, source, envelope, error)
                       : loadRoutesCab(context, source, envelope, error);
}

bool EdiModel::loadRoutesNt2(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                             const geos::geom::Envelope& envelope, QString& error)
{
    MapLoaderRun run(context, source, QStringLiteral("EdiModel::loadRoutesNt2"));
    if (!run.hasContext())
        return run.finish(error);
    const int theme = run.intParameter("theme");
    const bool notesMode = run.intParameter("notes_mode") == 1;
    run.startLayers(QStringLiteral("routes_"), 3);

    const CacheHolder::MapFilter filter = m_cacheHolder.mapFilter();
    const LoaderState state = loaderState(true);
    const QMap<int, int>& scheda = state.scheda;
    const QMap<int, int>& precalc = state.precalc;

    const QString sql = routeSqlNt2(theme);
    SubRouteLengths subRoutes(run);
    // The sub-route lengths and fibres go only into the text of views close enough to show it.
    const bool nearText = source->loadsDetail();
    if (!sql.isEmpty()) {
        run.forEachRow(idsIn(m_spatialIndex, NttSpatialIndex::TratteLn, envelope), sql,
                       nearText ? QStringList{QLatin1String(kFibreSql)} : QStringList(),
                       [&](MapLoaderRows& q, int id) {
            if (q.intValue(4) == 3)
                return;
            const int category = q.intValue(6);
            if ((theme == 5 && !precalc.contains(id)) || filteredOut(filter, FCatInf, category))
                return;
            auto geometry = q.readGeometry(1, id);
            if (!geometry)
                return;
            const int value = routeValueNt2(theme, q, category, precalc, id);

            QString notes = notesMode || q.intValue(3) > 0 ? q.value(2).toString() : QString();
            QString nnear = notes;
            if (notes.isEmpty()) {
                notes = nnear = formatDistance(vyk::saturatedInt(double(routeLengthCm(q, 7, *geometry, m_proj))));
                if (nearText)
                    nnear += stretchesAndFibres(q, theme == 0 ? q.intValue(11) : 0, q.value(5).toString(),
                                                subRoutes);
            }
            q.addFeature(id, std::move(geometry), value, 0, notes, nnear, scheda.value(category, 0));
        });
    }
    keepLegend(loaderStateMutex, m_legendValuesTratte, run);
    return run.finish(error);
}

bool EdiModel::loadRoutesCab(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                             const geos::geom::Envelope& envelope, QString& error)
{
    MapLoaderRun run(context, source, QStringLiteral("EdiModel::loadRoutesCab"));
    if (!run.hasContext())
        return run.finish(error);
    const int theme = run.intParameter("theme");
    const bool notesMode = run.intParameter("notes_mode") == 1;
    run.startLayers(QStringLiteral("routes_"), 2);

    const CacheHolder::MapFilter filter = m_cacheHolder.mapFilter();
    const QMap<int, int> precalc = loaderState(true).precalc;

    const bool handled = theme >= 0 && theme <= 8;
    const QString sql = routeSqlCab(theme);
    {
        QMutexLocker locker(&loaderStateMutex);
        m_workZoneThemeActive = theme == 8;
    }

    if (handled) {
        run.forEachRow(idsIn(m_spatialIndex, NttSpatialIndex::TratteLn, envelope), sql, {},
                       [&](MapLoaderRows& q, int id) {
            const int s = q.intValue(2);
            const int p = q.intValue(4);
            const int e = q.intValue(5);
            const int g = q.intValue(6);
            const int avanza = q.intValue(7);
            if (filteredOut(filter, FAvanza, avanza) || filteredOut(filter, FPropri, p) ||
                (s == 1 && filteredOut(filter, FGuyType, g)) || (s == 0 && filteredOut(filter, FEbwTipoP, e)) ||
                (theme == 5 && !precalc.contains(id)))
                return;
            auto geometry = q.readGeometry(0, id);
            if (!geometry)
                return;
            int subtheme = 0;
            QString ducts;
            const int value = routeLookCab(*this, theme, q, s, p, e, g, avanza, precalc, id, subtheme, ducts);
            QString notes = notesMode ? q.value(1).toString() : QString();
            QString nnear = notes;
            if (notes.isEmpty() && value != 19)
                notes = nnear = formatDistance(vyk::saturatedInt(double(routeLengthCm(q, 3, *geometry, m_proj))));
            if (!ducts.isEmpty())
                nnear += QLatin1Char('\n') + ducts;
            q.addFeature(id, std::move(geometry), value, subtheme, notes, nnear, s);
        });
    }
    keepLegend(loaderStateMutex, m_legendValuesTratte, run);
    return run.finish(error);
}
