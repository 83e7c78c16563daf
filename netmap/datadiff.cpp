/*
 * Compares the working tables of an SQLite project with their "_orig" copies and keeps, per slot,
 * a map from object code to its state, changes, parents and labels. enumerateTableObjects creates
 * the entries, fillParentCode adds parent, notes and label, and checkTableRecords turns the
 * uncompared ones into same or changed. The last two skip codes without an entry, so enumeration
 * has to come first. fillTheme runs this chain for one pair of tables and yields ids for the map,
 * while runReportPlan runs it over the tables of reportPlan. A failed statement is logged and ends
 * the run with false.
 */
#include "datadiff.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/Point.h>
#include <geos/io/WKBReader.h>

#include "decocache.h"
#include "nttcache.h"
#include "nttspatialindex.h"
#include "sqlitehandle.h"
#include "storedgeometry.h"

// Takes the node's pkid and gives its geometry and label. The join yields no row for a node
// without a nodi_inf record, and the source test also drops a NULL source, so such nodes can't
// name a route end.
const char* const DataDiff::kNodeLabelSql =
    "select a.geom,b.etichetta from nodi_pt a,nodi_inf b where a.pkid=?1 and a.code=b.code_node and a.source!=3";

namespace {

// An absolute tolerance, not one scaled to the values: around 1000 it absorbs rounding noise, but
// near 1e10 neighbouring doubles lie further apart than this, so there the values must be
// identical.
constexpr double kFloatEpsilon = 1.1920928955078125e-07;
// In coordinate units, which the point comparison prints as metres. It bounds point distance,
// length difference and centroid distance, with a strict less-than in each case.
constexpr double kSamePlace = 0.001;

// A positioned row's value; NULL reads as 0, 0.0 or the empty text.
QString fixed(double v, int decimals)
{
    // The 'f' format keeps large coordinates out of exponent notation: 1234567.891 with 2 decimals
    // gives 1234567.89.
    return QString::number(v, 'f', decimals);
}

} // namespace

// The reader builds its geometries with the given factory, so the factory must outlive this
// object. The database and index pointers are dereferenced later without a null test.
DataDiff::DataDiff(QSqlDatabase* db, const geos::geom::GeometryFactory* factory, NttSpatialIndex* index, int nodeTree,
                   int mode, int format)
    : m_db(db), m_factory(factory), m_index(index), m_nodeTree(nodeTree), m_mode(mode), m_format(format),
      m_deco(std::make_unique<DecoCache>(db)), m_reader(std::make_unique<geos::io::WKBReader>(*factory))
{
}

// Defined here because the unique_ptr members need the complete DecoCache and WKBReader types to
// delete them.
DataDiff::~DataDiff() = default;

// Gives null for an empty blob and for one the reader rejects by throwing, so one bad geometry
// doesn't stop the comparison; compareField then counts it as length 0.
std::unique_ptr<geos::geom::Geometry> DataDiff::readGeometry(const QByteArray& wkb)
{
    if (wkb.isEmpty())
        return nullptr;
    try {
        return vyk::usableStored(
            m_reader->read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size())),
            vyk::StoredRow());
    } catch (const std::exception&) {
        return nullptr;
    }
}

namespace {

// Returns false in every case so that callers can log and leave in one statement. Call it right
// after the failure: for a statement that didn't prepare, the text comes from the connection, and
// a later SQLite call may replace it.
bool failedStatement(const char* caller, sqlite3* db, const SqliteQuery& q)
{
    const QString text = q.isValid() ? q.lastError() : QString::fromUtf8(db ? sqlite3_errmsg(db) : "no connection");
    qDebug() << caller << "Db error:" << text;
    return false;
}

// Position of a row's code against the other copy's, as SQLite orders codes (BINARY on
// the UTF-8 bytes); NULL first and never equal to anything.
int compareCodes(const SqliteQuery& a, const SqliteQuery& b)
{
    const QVariant x = a.value(0);
    const QVariant y = b.value(0);
    // Two NULL codes also give -1, so the working row moves on alone and the pair never reaches
    // the branch for objects present in both copies.
    if (x.isNull() || y.isNull())
        return x.isNull() ? -1 : 1;
    // Comparing the QStrings directly would order by UTF-16 units, which differs from UTF-8 byte
    // order for characters outside the basic plane, and the merge would then lose step with the
    // sorted rows.
    const QByteArray p = x.toString().toUtf8();
    const QByteArray q = y.toString().toUtf8();
    // Compares the common prefix, then lets the shorter code come first: "AB" against "ABC" ties
    // on two bytes and then gives 0 - 1 = -1.
    const int c = std::memcmp(p.constData(), q.constData(), size_t(std::min(p.size(), q.size())));
    return c != 0 ? c : (p.size() > q.size()) - (p.size() < q.size());
}

} // namespace

// The working rows and the original rows are read once each, both in code order (the
// unique index on code), and merged: live in both copies common, live only here new, in
// the original copy without a live row here deleted. Objects are appended in code order.
bool DataDiff::enumerateTableObjects(const QString& table, DiffSlot slot)
{
    const char* caller = "DataDiff::enumerateTableObjects";
    const bool routes = slot == SlotRoutes;
    // The length goes last in both selects, so for routes it is column 2 of the working row, after
    // code and source, but column 1 of the original row.
    const QByteArray len = routes ? QByteArray(",lunghezza_cm") : QByteArray();
    sqlite3* db = sqliteHandle(*m_db);
    // Table names come from the comparison plans of this class, never from outside.
    const QByteArray name = table.toUtf8();
    SqliteQuery work(db, "select code,source" + len + " from " + name + " order by code");
    if (!work.isValid())
        return failedStatement(caller, db, work);
    SqliteQuery orig(db, "select code" + len + " from " + name + "_orig order by code");
    if (!orig.isValid())
        return failedStatement(caller, db, orig);
    // Both statements are prepared before either runs, so a missing "_orig" table is reported
    // before any entry is made.
    if (!work.exec())
        return failedStatement(caller, db, work);
    if (!orig.exec())
        return failedStatement(caller, db, orig);

    QMap<QString, DiffEntry>& map = m_slots[slot];
    // Decided once, before the first insert. With an empty map the codes arrive in order and can
    // be appended at the end without a search. With a filled map an existing entry is reused: its
    // state is overwritten, and its other fields stay unless set below.
    const bool appending = map.isEmpty();
    auto entry = [&](const SqliteQuery& q) -> DiffEntry& {
        const QString code = q.value(0).toString();
        return appending ? *map.insert(map.cend(), code, DiffEntry()) : map[code];
    };
    bool haveWork = work.next();
    bool haveOrig = orig.next();
    while (haveWork || haveOrig) {
        // A side that has run out counts as the larger one, so the rest of the other side drains.
        // With working codes A, C and original codes B, C, all live, A comes out new, B deleted,
        // and C is left for comparison.
        const int cmp = !haveWork ? 1 : !haveOrig ? -1 : compareCodes(work, orig);
        // As SQL's "source != 3": a NULL source is not live either.
        const QVariant source = cmp <= 0 ? work.value(1) : QVariant();
        const bool live = !source.isNull() && source.toLongLong() != 3;
        if (cmp < 0) {
            // A row that is not live and has no original was added and removed again within the
            // working copy, so it gets no entry.
            if (live) {
                DiffEntry& e = entry(work);
                e.state = DiffNew;
                if (routes)
                    e.measuredLength = work.value(2).toLongLong();
            }
        } else if (cmp > 0 || !live) {
            // Covers both a code missing from the working table and one whose working row is still
            // there but not live. The length therefore comes from the original row.
            DiffEntry& e = entry(orig);
            e.state = DiffDeleted;
            if (routes)
                e.asBuiltLength = orig.value(1).toLongLong();
        } else {
            DiffEntry& e = entry(work);
            // Provisional: checkTableRecords replaces it with same or changed. In a run that
            // doesn't compare, it remains as the mark of an object live in both copies.
            e.state = DiffNotCompared;
            if (routes) {
                e.measuredLength = work.value(2).toLongLong();
                e.asBuiltLength = orig.value(1).toLongLong();
            }
        }
        // The row with the smaller code advances; on equal codes both do, since cmp is 0 and
        // passes both tests.
        if (cmp <= 0)
            haveWork = work.next();
        if (cmp >= 0)
            haveOrig = orig.next();
    }
    // next() gives false at the end of the rows and on an error alike, so the error text is what
    // tells a complete read from a broken one. Entries made before the error stay in the map.
    if (!work.lastError().isEmpty())
        return failedStatement(caller, db, work);
    if (!orig.lastError().isEmpty())
        return failedStatement(caller, db, orig);
    return true;
}

// Runs the query and calls row for the entries whose code is in column 0; rows without an entry
// are skipped. The callback receives just the entry and reads the other columns from the same
// query, which it must capture. Order the query by code, or nearly every row costs a search.
template <class Row>
bool DataDiff::forEachObjectRow(DiffSlot slot, SqliteQuery& q, const char* caller, Row row)
{
    sqlite3* db = sqliteHandle(*m_db);
    if (!q.isValid() || !q.exec())
        return failedStatement(caller, db, q);
    QMap<QString, DiffEntry>& map = m_slots[slot];
    auto hint = map.begin();
    while (q.next()) {
        const QString code = q.value(0).toString();
        // The entry at the hint or the one after it, else a search.
        auto it = hint;
        // Joined rows repeating a code match at the hint itself, and the next code usually matches
        // one step on. With entries A, B, D and rows A, B, C, D, the search for C fails and leaves
        // the hint at B, so D is again found one step on.
        if (it != map.end() && it.key() != code && ++it != map.end() && it.key() != code)
            it = map.end();
        if (it == map.end())
            it = map.find(code);
        if (it == map.end())
            continue;
        hint = it;
        row(*it);
    }
    if (!q.lastError().isEmpty())
        return failedStatement(caller, db, q);
    return true;
}

// Settles the entries that enumeration left uncompared and fills their changes. The column names
// go into the SQL as they are, so each must exist in both the table and its "_orig" copy.
bool DataDiff::checkTableRecords(const QString& table, DiffSlot slot, const QList<DiffColumn>& columns)
{
    const char* caller = "DataDiff::checkTableRecords";
    QByteArray work;
    QByteArray orig;
    for (const DiffColumn& c : columns) {
        work += ",a." + c.name.toUtf8();
        orig += ",b." + c.name.toUtf8();
    }
    // Both copies in one pass, joined on their unique code, rather than two bound lookups
    // per object. An object whose row went missing on either side is not in the join and
    // stays uncompared.
    sqlite3* db = sqliteHandle(*m_db);
    const QByteArray name = table.toUtf8();
    SqliteQuery q(db, "select a.code" + work + orig + " from " + name + " a join " + name + "_orig b on b.code=a.code"
                      " order by a.code");
    const int n = columns.size();
    return forEachObjectRow(slot, q, caller, [&](DiffEntry& e) {
        // A deleted object can still have its non-live row in the working table and so turn up in
        // the join; without this test its state would be overwritten.
        if (e.state != DiffNotCompared)
            return;
        bool same = true;
        // Values 1 to n are the working columns and n+1 to 2n the original ones: with three
        // columns, the first pair is 1 and 4. compareField stands before "&& same" so that it runs
        // for every column and the changes are complete, not cut off at the first difference.
        for (int i = 0; i < n; ++i)
            same = compareField(q.value(1 + i), q.value(1 + n + i), columns.at(i), e.changes) && same;
        e.state = same ? DiffSame : DiffChanged;
    });
}

// Returns true for equal values; otherwise stores two texts under the column name, the working
// value first except for points. NULL takes part as 0 or empty text, so NULL against 0 in an
// integer column is no change.
bool DataDiff::compareField(const QVariant& a, const QVariant& b, const DiffColumn& column,
                            QMap<QString, QPair<QString, QString>>& changes)
{
    switch (column.kind) {
    case DiffInteger: {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        if (x == y)
            return true;
        changes.insert(column.name, {QString::number(x), QString::number(y)});
        return false;
    }
    case DiffReal: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        if (std::fabs(x - y) < kFloatEpsilon)
            return true;
        changes.insert(column.name, {fixed(x, 2), fixed(y, 2)});
        return false;
    }
    case DiffText: {
        const QString x = a.toString();
        const QString y = b.toString();
        // Blanks at either end don't count as a change, yet the texts are stored untrimmed when
        // the rest differs.
        if (x.trimmed() == y.trimmed())
            return true;
        changes.insert(column.name, {x, y});
        return false;
    }
    case DiffPoint: {
        vyk::GPoint p;
        vyk::GPoint q;
        if (!vyk::wkbToPoint(p, a.toByteArray()))
            p = vyk::GPoint();
        if (!vyk::wkbToPoint(q, b.toByteArray()))
            q = vyk::GPoint();
        const double d = std::hypot(p.x - q.x, p.y - q.y);
        if (d < kSamePlace)
            return true;
        // Unlike the other kinds, the pair is not working and original value but the distance
        // moved and the original position: from 0,0 to 3,4 it reads "5.0 m" and "0.00,0.00".
        changes.insert(column.name,
                       {QStringLiteral("%1 m").arg(fixed(d, 1)), QStringLiteral("%1,%2").arg(fixed(q.x, 2), fixed(q.y, 2))});
        return false;
    }
    case DiffGeometry: {
        // NULL or unreadable: an empty geometry, length 0 and no centroid.
        const std::unique_ptr<geos::geom::Geometry> g = readGeometry(a.toByteArray());
        const std::unique_ptr<geos::geom::Geometry> h = readGeometry(b.toByteArray());
        const double lg = g ? g->getLength() : 0;
        const double lh = h ? h->getLength() : 0;
        // Length is tested first; the centroid then catches a line shifted without changing
        // length. The same line drawn in the opposite direction passes both tests and counts as
        // unchanged.
        bool same = std::fabs(lg - lh) < kSamePlace;
        if (same && g && h && !g->isEmpty() && !h->isEmpty()) {
            const std::unique_ptr<geos::geom::Point> cg = g->getCentroid();
            const std::unique_ptr<geos::geom::Point> ch = h->getCentroid();
            if (cg && ch && !cg->isEmpty() && !ch->isEmpty())
                same = std::hypot(cg->getX() - ch->getX(), cg->getY() - ch->getY()) < kSamePlace;
        }
        if (same)
            return true;
        changes.insert(column.name, {fixed(lg, 2), fixed(lh, 2)});
        return false;
    }
    }
    return false;
}

// Label of the nearest live node within 1 unit of the point. ANONIMO stands for a node found with
// an empty label, ASSENTE for no node in reach.
QString DataDiff::nearestNodeLabel(const vyk::GPoint& point, SqliteQuery& nodeLabel)
{
    std::vector<int> ids;
    // The search box is a square, so its corners reach beyond the radius: a node 0.9 off in both
    // directions has s = 1.62 and is dropped below.
    m_index->search(m_nodeTree, vyk::GeoExtent(point.x - 1, point.y - 1, point.x + 1, point.y + 1), ids);
    QString label;
    bool taken = false;
    double best = 999999;
    for (const int id : ids) {
        nodeLabel.bindValue(0, id);
        if (!nodeLabel.exec() || !nodeLabel.next()) {
            // The statement is shared by all ids and SQLite refuses to bind while it is still
            // active, so each path through the loop must finish it.
            nodeLabel.finish();
            continue;
        }
        vyk::GPoint node;
        vyk::wkbToPoint(node, nodeLabel.rawValue(0), {"nodi_pt", id});
        const double s = (node.x - point.x) * (node.x - point.x) + (node.y - point.y) * (node.y - point.y);
        // s is the squared distance, which needs no root because the limit 1 is its own square. Of
        // two equally near nodes the first one found stays.
        if (s <= 1 && (!taken || s < best)) {
            const QString text = nodeLabel.value(1).toString();
            label = text.isEmpty() ? QStringLiteral("ANONIMO") : text;
            best = s;
            taken = true;
        }
        nodeLabel.finish();
    }
    return taken ? label : QStringLiteral("ASSENTE");
}

// Joins the labels at the first and last vertex, for instance "P1-ASSENTE" when no node lies near
// the end. Geometry that can't be read or has no vertices gives ANONIMA.
QString DataDiff::routeEndsLabel(const QByteArray& wkb, SqliteQuery& nodeLabel)
{
    std::vector<vyk::GPoint> vertices;
    if (!vyk::wkbToVertices(wkb, vertices) || vertices.empty())
        return QStringLiteral("ANONIMA");
    return nearestNodeLabel(vertices.front(), nodeLabel) + QLatin1Char('-')
        + nearestNodeLabel(vertices.back(), nodeLabel);
}

namespace {

// One slot's parents as one join over all its rows: the object's code, its parent, its notes
// and, for nodes and routes of the base format, what their first row carries. Rows come in
// code order and, for an object with several joined rows, in the order of those rows' keys,
// as the index lookup of one object gives them: the last row's values stay.
struct ParentJoin
{
    DiffSlot slot;
    const char* base;  // format 0
    const char* other; // any other format
    // Table whose flags fillInspections reads for this slot; null where there are none.
    const char* inspection;
};

// Nodes and routes name themselves as parent. Columns 0 to 2 must stay code, parent and notes,
// since fillParentCode reads them by position. The joins are inner ones: an object without the
// joined record gets no row, and so no parent, notes or label from here.
const ParentJoin kParentJoins[] = {
    {SlotNodes,
     "select a.code,a.code,a.notes,b.fk_categoria_nodo,b.etichetta from nodi_pt a join nodi_inf b "
     "on b.code_node=a.code order by a.code,b.pkid",
     "select a.code,a.code,a.notes from nodi_pt a join nodi_inf_ab b on b.code_node=a.code order by a.code,b.pkid",
     "zaruruza_nodi"},
    {SlotRoutes,
     "select a.code,a.code,a.notes,b.fk_categoria_inf,b.fk_tipologia,a.geom from tratte_ln a join tratte_inf b "
     "on b.code_tratta=a.code order by a.code,b.pkid",
     "select a.code,a.code,a.notes from tratte_ln a join tratte_inf_ab b on b.code_tratta=a.code "
     "order by a.code,b.pkid",
     "zaruruza_tratte"},
    {SlotNodiInf, "select code,code_node,notes from nodi_inf order by code",
     "select code,code_node,notes from nodi_inf_ab order by code", nullptr},
    {SlotNodiRete, "select code,code_node,notes from nodi_rete order by code", nullptr, nullptr},
    // The projects of the other format keep their route infrastructure in tratte_inf_ab.
    {SlotTratteInf, "select code,code_tratta,notes from tratte_inf order by code",
     "select code,code_tratta,notes from tratte_inf_ab order by code", nullptr},
    {SlotTubiInTratte,
     "select a.code,b.code_tratta,a.notes from tubi_in_tratte a join tratte_inf b on b.code=a.code_tratta_inf "
     "order by a.code",
     nullptr, nullptr},
    {SlotTratteTubi,
     "select t.code,b.code_tratta,t.notes from tratte_tubi t join tubi_in_tratte a on a.code_tubo=t.code "
     "join tratte_inf b on b.code=a.code_tratta_inf order by t.code,a.pkid",
     nullptr, nullptr},
    {SlotTerminazione,
     "select a.code,b.code_node,a.notes from terminazione a join nodi_rete b on b.code=a.code_rete order by a.code",
     nullptr, nullptr},
};

} // namespace

bool DataDiff::fillParentCode()
{
    const char* caller = "DataDiff::fillParentCode";
    const bool base = m_format == 0;
    sqlite3* db = sqliteHandle(*m_db);
    SqliteQuery nodeLabel(db, kNodeLabelSql);
    // Just the base format uses the label statement, so for other formats a failure to prepare it
    // doesn't matter.
    if (base && !nodeLabel.isValid())
        return failedStatement(caller, db, nodeLabel);

    for (const ParentJoin& step : kParentJoins) {
        QMap<QString, DiffEntry>& map = m_slots[step.slot];
        // Slots that were not enumerated, or have no objects, are passed over, so their queries
        // are never run.
        if (map.isEmpty())
            continue;
        // A step without a query for the other format falls back to the base one.
        SqliteQuery parent(db, base || !step.other ? step.base : step.other);
        const bool read = forEachObjectRow(step.slot, parent, caller, [&](DiffEntry& e) {
            // Parents accumulate over the joined rows, whereas notes, category and label are
            // overwritten by each row, leaving the last.
            e.parents.insert(parent.value(1).toString());
            e.notes = parent.value(2).toString();
            // The queries for other formats may end at column 2, so nothing beyond it is read.
            if (!base)
                return;
            if (step.slot == SlotNodes) {
                e.category = parent.value(3).toInt();
                const QString label = parent.value(4).toString();
                e.label = label.isEmpty() ? QStringLiteral("ANONIMO") : label;
            } else if (step.slot == SlotRoutes) {
                e.category = parent.value(3).toInt();
                // The typology is kept for category 1 alone; a route of category 2 with typology 4
                // is stored with 0.
                e.typology = e.category == 1 ? parent.value(4).toInt() : 0;
                e.label = routeEndsLabel(parent.rawValue(5), nodeLabel);
            }
        });
        if (!read)
            return false;
        if (step.inspection && !fillInspections(step.slot, step.inspection))
            return false;
    }
    return true;
}

// The inspection flags of a slot's objects from the live rows of their table, one read.
bool DataDiff::fillInspections(DiffSlot slot, const char* table)
{
    // The table name is one of this file's two.
    SqliteQuery q(sqliteHandle(*m_db), QByteArray("select code,fl_da_coll,fl_zaruruza,fl_anomalia from ") + table
                                           + " where source != 3 order by code");
    // Deleted objects match no live row here, so this read leaves their flags untouched. Errors
    // are logged under the name of the calling method.
    return forEachObjectRow(slot, q, "DataDiff::fillParentCode", [&](DiffEntry& e) {
        e.inspection = inspectionFlags(q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt());
    });
}

// Fills out with the ids of main objects that changed themselves or whose infrastructure record
// changed. It is cleared first and assigned at the end, so after a failure it is empty, not
// partial. In other modes it stays empty and the call succeeds.
bool DataDiff::fillTheme(DiffSlot mainSlot, const QString& mainTable, DiffSlot infSlot,
                         const QString& infTable, const QList<DiffColumn>& mainColumns,
                         const QList<DiffColumn>& infColumns, QMap<int, int>& out)
{
    out.clear();
    if (m_mode != Differences)
        return true;
    // The chain stops at the first failure, and its order matters: both slots need their entries
    // before parents are attached and records compared.
    if (!enumerateTableObjects(mainTable, mainSlot) || !enumerateTableObjects(infTable, infSlot) || !fillParentCode()
        || !checkTableRecords(mainTable, mainSlot, mainColumns) || !checkTableRecords(infTable, infSlot, infColumns))
        return false;
    NttCache pkids(*m_db, mainTable);
    QMap<int, int> result;
    auto mark = [&](const QString& code) {
        // An id of 0 means there is nothing to mark, so the code is left out.
        if (const int id = pkids.getId(code))
            result.insert(id, 3);
    };
    for (auto it = m_slots[mainSlot].cbegin(); it != m_slots[mainSlot].cend(); ++it) {
        if (it->state == DiffChanged)
            mark(it.key());
    }
    // A change in the infrastructure shows on the object it belongs to: a changed record whose
    // parent is N7 marks N7. If N7 changed as well, the map still holds its id once.
    for (const DiffEntry& e : m_slots[infSlot]) {
        if (e.state == DiffChanged && !e.parents.isEmpty())
            mark(*e.parents.cbegin());
    }
    out = result;
    return true;
}

// Marks a node when its point moved by at least kSamePlace or one of the listed infrastructure
// columns differs. The infrastructure slot is filled from nodi_inf_ab here, but from nodi_inf by
// the report plan.
bool DataDiff::fillThemeNodi(QMap<int, int>& out)
{
    return fillTheme(SlotNodes, QStringLiteral("nodi_pt"), SlotNodiInf,
                     QStringLiteral("nodi_inf_ab"), {{QStringLiteral("geom"), DiffPoint}},
                     {{QStringLiteral("code_node"), DiffText},
                      {QStringLiteral("scheda"), DiffInteger},
                      {QStringLiteral("fk_propri"), DiffInteger},
                      {QStringLiteral("fk_spec_id"), DiffInteger}},
                     out);
}

// The same for routes, with length and centroid deciding whether the line itself changed.
bool DataDiff::fillThemeTratte(QMap<int, int>& out)
{
    return fillTheme(SlotRoutes, QStringLiteral("tratte_ln"), SlotTratteInf,
                     QStringLiteral("tratte_inf_ab"), {{QStringLiteral("geom"), DiffGeometry}},
                     {{QStringLiteral("code_tratta"), DiffText},
                      {QStringLiteral("scheda"), DiffInteger},
                      {QStringLiteral("fk_propri"), DiffInteger},
                      {QStringLiteral("fk_ebw_tipo_p"), DiffInteger},
                      {QStringLiteral("fk_guy_type"), DiffInteger}},
                     out);
}

// Tables and columns of the full report, built on the first call and shared afterwards. A table
// added here needs a slot of its own and an "_orig" copy with the same columns.
const QList<DiffTablePlan>& DataDiff::reportPlan()
{
    auto ints = [](std::initializer_list<const char*> names) {
        QList<DiffColumn> list;
        for (const char* n : names)
            list.append({QLatin1String(n), DiffInteger});
        return list;
    };
    auto text = [](const char* n) { return DiffColumn{QLatin1String(n), DiffText}; };
    auto point = [](const char* n) { return DiffColumn{QLatin1String(n), DiffPoint}; };
    static const QList<DiffTablePlan> plan = {
        {QStringLiteral("nodi_pt"), SlotNodes, {point("geom"), text("indirizzo"), text("civico")}},
        {QStringLiteral("nodi_inf"), SlotNodiInf,
         QList<DiffColumn>{text("code_node"), text("etichetta")}
             + ints({"fk_proprietario", "fk_categoria_nodo", "fk_tipoposa", "fk_tipochiusino", "fk_materiale",
                     "fk_sedeposa", "fk_superficieposa", "fk_lato", "profondita_cm", "dist_centro_cm",
                     "fk_logochiusino", "fk_diritto", "fk_stato", "fk_fondo"})},
        {QStringLiteral("nodi_rete"), SlotNodiRete,
         QList<DiffColumn>{text("code_node"), text("parent_code"), text("etichetta")}
             + ints({"fk_proprietario", "fk_funzione", "scorta", "fk_stato", "fk_fondo"})},
        {QStringLiteral("terminazione"), SlotTerminazione,
         QList<DiffColumn>{text("code_rete"), text("code_building"), point("geom"), point("geom_civico"),
                           point("geom_acc")}
             + ints({"distanza_acc_cm", "num_ui"})},
        {QStringLiteral("tratte_ln"), SlotRoutes,
         {{QStringLiteral("geom"), DiffGeometry}, {QStringLiteral("lunghezza_cm"), DiffInteger}}},
        {QStringLiteral("tratte_inf"), SlotTratteInf,
         QList<DiffColumn>{text("code_tratta")}
             + ints({"fk_proprietario", "fk_diritto", "fk_categoria_inf", "fk_tipologia", "fk_segnalazione",
                     "fk_lato", "fk_sedeposa", "fk_superficieposa", "profondita_cm", "dist_centro_cm", "fk_stato",
                     "fk_materiale"})
             + QList<DiffColumn>{text("data_messa_esercizio")}
             + ints({"fk_fondo", "num_tratti", "lun_tratto_cm", "ripristino_cm"})},
        {QStringLiteral("tratte_tubi"), SlotTratteTubi,
         ints({"fk_fondo", "fk_proprietario", "fk_diritto", "id_tubo", "fk_stato", "fk_materiale"})},
        {QStringLiteral("tubi_in_tratte"), SlotTubiInTratte,
         {text("code_tratta_inf"), text("code_tubo"), text("code_sotto_tubo")}},
    };
    return plan;
}

// Enumerates, attaches parents, then compares. Outside Differences mode it stops after the
// parents, so objects keep the state new, deleted or not compared.
bool DataDiff::runReportPlan()
{
    const bool differences = m_mode == Differences;
    // Nodes, their children, routes, their children; the lists need nodes and routes only.
    for (const DiffTablePlan& step : reportPlan()) {
        const bool always = step.slot == SlotNodes || step.slot == SlotRoutes;
        if ((always || differences) && !enumerateTableObjects(step.table, step.slot))
            return false;
    }
    // Has to wait until the whole plan is enumerated, because it passes over slots that are still
    // empty.
    if (!fillParentCode())
        return false;
    if (!differences)
        return true;
    for (const DiffTablePlan& step : reportPlan()) {
        if (!checkTableRecords(step.table, step.slot, step.columns))
            return false;
    }
    return true;
}
