/*
 * Builds the rows of a bill from the work database, orders them along each cable, and evaluates
 * price scripts against them. `fillTratte` makes a row per infrastructure record through
 * `fillTratta`, reads the cables, has `assignCavi` order each cable's rows and, for filter 2, has
 * `assignCNO` give each row an area. `evaluateVoci` then copies row values into calls for the
 * script evaluator, so a fill must come first. Cables, keys and calls refer to rows by index in
 * `m_rows`, which holds until the next fill. Prepared statements and read caches are released when
 * `fillTratte` ends, while virtual nodes and areas stay for later fills.
 */
#include "calccomputo.h"

#include <QDebug>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <geos/geom/Envelope.h>
#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBReader.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "edimodel.h"
#include "geometryhelpers.h"
#include "nodegeomstatement.h"
#include "repeatedkeys.h"
#include "routegraph.h"
#include "scriptevaluator.h"
#include "sqlitehandle.h"
#include "storedgeometry.h"
#include "subroutes.h"

// Stands for "no cable": `getNumCavi` puts it on a row without cables, an unfiltered fill lists it
// as the last cable, and `walkCavo` looks for no path for it.
const QString CalcComputo::kNoCable = QStringLiteral("0000");

// Defined here, where the geometry header is included, because destroying or moving over an owned
// geometry needs its complete type.
CnoArea::CnoArea() = default;
CnoArea::~CnoArea() = default;
CnoArea::CnoArea(CnoArea&&) noexcept = default;
CnoArea& CnoArea::operator=(CnoArea&&) noexcept = default;

namespace {

// `fillTratte` builds codes such as "R12_SUB_3" and "R12_ADDU" with these markers, `fillTratta`
// looks for them to tell whether a row is drawn, and `assignCNO` cuts a code at them to find the
// parent route.
const char* const kSub = "_SUB_";
const char* const kAddu = "_ADDU";

void logStatementError(const char* operation, const QSqlQuery& q)
{
    qDebug().noquote() << QStringLiteral("Error on %1: %2").arg(QLatin1String(operation), q.lastError().text());
}

// The query keeps its last error, so one test after a loop covers preparing, running and stepping.
bool failed(const QSqlQuery& q)
{
    return q.lastError().isValid();
}

// A statement that cannot be prepared is returned all the same; callers find out from `exec` or
// from `failed`.
QSqlQuery prepared(QSqlDatabase& db, const char* sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QString::fromUtf8(sql));
    return q;
}

// Null for empty bytes and for bytes that cannot be read; the reader's exceptions end here, so one
// bad record does not stop a fill. A geometry keeps a pointer to its factory, which must therefore
// outlive it.
std::unique_ptr<geos::geom::Geometry> readGeometry(const QByteArray& wkb, const geos::geom::GeometryFactory* factory)
{
    if (wkb.isEmpty())
        return nullptr;
    try {
        geos::io::WKBReader reader(factory ? *factory : *geos::geom::GeometryFactory::getDefaultInstance());
        return reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
    } catch (const std::exception& e) {
        qDebug().noquote() << "CalcComputo: geometry not readable:" << e.what();
        return nullptr;
    }
}

} // namespace

namespace {

// One statement of a fill, stepped on the SQLite handle and read column by column: Qt's
// per-query bookkeeping (a record of fields per run, a variant per value) cost more than
// SQLite's own work on a large project.
class FillStatement
{
public:
    // The prepare error is kept apart from the run error so that each later `start` can report it
    // again.
    FillStatement(sqlite3* db, const char* sql) : m_statement(db, sql)
    {
        if (!m_statement)
            m_prepareError = db ? m_statement.errorText() : QStringLiteral("no SQLite connection");
    }

    // Rewinds; false when the statement could not be prepared (then failed()).
    bool start()
    {
        // Drops the error of an earlier run but keeps a failed prepare visible, so `failed()`
        // speaks of the present run only.
        m_error = m_prepareError;
        if (!m_statement)
            return false;
        // SQLite refuses to bind a value to a statement that is still being stepped, so the rewind
        // has to come before the bind in `run`.
        sqlite3_reset(m_statement.get());
        return true;
    }
    // Rewinds and binds the value to the first parameter.
    bool run(int value)
    {
        if (!start())
            return false;
        // SQLite counts parameters from 1, while the Qt queries in this code bind from position 0.
        sqlite3_bind_int(m_statement.get(), 1, value);
        return true;
    }
    bool run(const QString& value)
    {
        if (!start())
            return false;
        const QByteArray utf8 = value.toUtf8();
        // `utf8` ends with this function, before the first step, so SQLite is told to take its own
        // copy.
        sqlite3_bind_text(m_statement.get(), 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        return true;
    }
    // The next row; false at the end and on an error (then failed()).
    bool next()
    {
        if (!m_statement)
            return false;
        const int rc = sqlite3_step(m_statement.get());
        if (rc == SQLITE_ROW)
            return true;
        // An error ends the caller's loop just as the last row does, so callers test `failed()`
        // after the loop to tell a short result from a complete one.
        if (rc != SQLITE_DONE)
            m_error = m_statement.errorText();
        return false;
    }
    // Ends a run that was not read to its last row, so that the statement holds no read open
    // between uses. The recorded error survives until the next `start`, which lets callers call
    // this first and test afterwards.
    void finish()
    {
        if (m_statement)
            sqlite3_reset(m_statement.get());
    }
    bool failed() const { return !m_error.isEmpty(); }
    const QString& errorText() const { return m_error; }

    // As a Qt query's value would convert it: a real rounded, a text only when it is a
    // whole number, anything else 0.
    int integer(int column) const
    {
        sqlite3_stmt* st = m_statement.get();
        switch (sqlite3_column_type(st, column)) {
        case SQLITE_INTEGER: return int(sqlite3_column_int64(st, column));
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(st, column);
            // Rounded as Qt rounds; a real beyond int's range (or NaN) saturates instead.
            return std::fabs(d) < 2e9 ? int(qRound64(d)) : vyk::saturatedInt(d);
        }
        case SQLITE_TEXT: return text(column).toInt();
        default: return 0;
        }
    }
    QString text(int column) const
    {
        sqlite3_stmt* st = m_statement.get();
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                                 sqlite3_column_bytes(st, column));
    }
    QByteArray blob(int column) const
    {
        // The bytes are copied because SQLite's own buffer is good only until the next step or
        // reset.
        sqlite3_stmt* st = m_statement.get();
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, column)), sqlite3_column_bytes(st, column));
    }

private:
    SqliteStatement m_statement;
    QString m_prepareError;
    QString m_error;
};

void logStatementError(const char* operation, const FillStatement& q)
{
    qDebug().noquote() << QStringLiteral("Error on %1: %2").arg(QLatin1String(operation), q.errorText());
}

} // namespace

// A node as the rows ending at it see it: its record (when found) and its network functions.
struct CalcComputo::NodeEnd
{
    // Stays false for a virtual node and for a node without an infrastructure record; label and
    // code are then empty, while the network values below may still be filled.
    bool found = false;
    QString label, code;
    int category = 0, coverType = 0, material = 0;
    int spare = 0, joints = 0;
    // A set, so a function met twice counts once here, although both of its records add to `spare`
    // and `joints`.
    std::set<int> functions;
};

// The statements of one fill, prepared once and run again with new bound values.
struct CalcComputo::FillStatements
{
    // All the statements run on the one connection of the fill. `infraOf` and `infra` read the
    // same table but are separate, since `fillTratta` runs `infra` while `fillTratte` is still
    // stepping through `infraOf`.
    explicit FillStatements(const QSqlDatabase& db)
        : routes(sqliteHandle(db), "select code,geom from tratte_ln where source != 3 order by code"),
          infraOf(sqliteHandle(db), "select code,num_tratti from tratte_inf where source != 3 and code_tratta = ?"),
          node(sqliteHandle(db), R"(select a.etichetta,a.fk_categoria_nodo,a.fk_tipochiusino,a.fk_materiale,b.code
              from nodi_inf a,nodi_pt b where a.code_node=b.code and b.pkid=?)"),
          rete(sqliteHandle(db), R"(select a.fk_funzione,a.scorta,c.descr from nodi_rete a,nodi_pt b, idfunzione c
              where a.code_node=b.code and b.pkid=? and a.fk_funzione=c.pkid and a.source != 3)"),
          infra(sqliteHandle(db), R"(select fk_tipologia,fk_categoria_inf,fk_superficieposa,lun_tratto_cm,ripristino_cm,
              code_tratta,fk_sedeposa,fk_proprietario from tratte_inf where code=?)"),
          tubi(sqliteHandle(db), R"(select b.id_tubo from tubi_in_tratte a, tratte_tubi b
              where a.code_tratta_inf=? and a.code_tubo=b.code and a.source!=3 and b.source!=3)"),
          cavi(sqliteHandle(db), R"(select d.id_cavo,d.code from tubi_in_tratte a, tratte_tubi b, tratte_cavo c, collcavo d
              where a.code_tratta_inf=? and b.code=a.code_tubo and c.code_tubo=b.code and d.code=c.code_collcavo
              and a.source!=3 and b.source!=3 and c.source!=3 and d.source!=3)"),
          fibre(sqliteHandle(db), R"(select sum(e.nfibre) from tubi_in_tratte a, tratte_tubi b, tratte_cavo c,
              collcavo d, idcavo e
              where a.code_tratta_inf=? and b.code=a.code_tubo and c.code_tubo=b.code and d.code=c.code_collcavo
              and e.pkid=d.id_cavo and a.source!=3 and b.source!=3 and c.source!=3 and d.source!=3)"),
          nodeGeom(db)
    {
    }
    FillStatement routes, infraOf, node, rete, infra, tubi, cavi, fibre;
    NodeGeomStatement nodeGeom;
    // A fill reads the same few decode texts and node points over and over: each is read
    // once per fill.
    QHash<QPair<int, int>, QString> decoTexts; // (table, id)
    // A node without a point is remembered as well, with `found` false, so it is not asked for
    // again.
    QHash<int, std::pair<bool, vyk::GPoint>> nodePoints; // found, point
    // A node ends several routes, and every sub-route row of a route ends where it does. Its
    // entries stay where they are while others are added.
    std::unordered_map<int, NodeEnd> nodeEnds;
};

namespace {

// JSON test data: a whole number that fits 32 bits, else 0.
int wholeOrZero(double v, double factor = 1.0)
{
    const double scaled = v * factor;
    // Wholeness is tested before scaling and the range after it: 150 with factor 100 gives 15000,
    // 12.5 gives 0, and 30000000 with factor 100 gives 0 because the product does not fit. The
    // range test also keeps the conversion to int defined.
    if (!std::isfinite(v) || v != std::floor(v) || scaled < double(std::numeric_limits<int>::min())
        || scaled > double(std::numeric_limits<int>::max()))
        return 0;
    return int(scaled);
}

} // namespace

// Made on demand, so the helpers also work when `fillTratta` is called outside `fillTratte`.
// References into the result are good until `m_fill` is reset or replaced.
CalcComputo::FillStatements& CalcComputo::statements()
{
    if (!m_fill)
        m_fill = std::make_unique<FillStatements>(*m_workDb->getDb());
    return *m_fill;
}

CalcComputo::CalcComputo(EdiModel* workDb)
    : m_workDb(workDb), m_scripts(std::make_unique<ScriptEvaluator>(scriptwire::Engine::Bill))
{
}

CalcComputo::~CalcComputo()
{
    // The statements and geometries are released explicitly; the work model that lent their
    // connection and factory must still exist at this point.
    m_fill.reset();
    m_cnoAreas.clear();
}

void CalcComputo::setScriptTimeLimit(std::chrono::milliseconds limit)
{
    m_scripts->setTimeLimit(limit);
}

void CalcComputo::setScriptMemoryLimit(std::int64_t bytes)
{
    m_scripts->setMemoryLimit(bytes);
}

void CalcComputo::beginItem()
{
    m_scripts->beginItem();
}

bool CalcComputo::isStopped(const QString& jsElig, const QString& jsValue) const
{
    return m_scripts->isStopped(jsElig, jsValue);
}

QString CalcComputo::stopReason(const QString& jsElig, const QString& jsValue) const
{
    return m_scripts->stopReason(jsElig, jsValue);
}

int CalcComputo::compiledScripts() const
{
    return m_scripts->compiledScripts();
}

int CalcComputo::scriptEngines() const
{
    return m_scripts->engines();
}

int CalcComputo::scriptWorkers() const
{
    return m_scripts->workerStarts();
}

// --- rows

bool CalcComputo::fillTratte(const QString& cableCode, int filtro)
{
    // Everything is emptied before the first possible failure, so a failed fill cannot be taken
    // for the previous one. `m_cablesInOrder` holds pointers into `m_cables` and is therefore
    // emptied before it.
    clearRows();
    m_cablesInOrder.clear();
    m_cables.clear();
    m_cableOrder.clear();
    if (!m_workDb)
        return false;
    QSqlDatabase& db = *m_workDb->getDb();
    // With a cable code, only routes that the cable runs through get rows, and only that cable is
    // listed.
    const bool filterOn = !cableCode.isEmpty();
    bool ok = true;

    // Follows the cable through its tubes and infrastructure records to the route codes. A set,
    // because a cable can reach one route through several tubes or records.
    QSet<QString> reached;
    if (filterOn) {
        QSqlQuery q = prepared(db, R"(select l.code from collcavo c
            join tratte_cavo tc on tc.code_collcavo=c.code and tc.source!=3
            join tratte_tubi t on t.code=tc.code_tubo and t.source!=3
            join tubi_in_tratte ti on ti.code_tubo=t.code and ti.source!=3
            join tratte_inf i on i.code=ti.code_tratta_inf and i.source!=3
            join tratte_ln l on l.code=i.code_tratta and l.source!=3
            where c.code=:1)");
        q.bindValue(0, cableCode);
        if (q.exec())
            while (q.next())
                reached.insert(q.value(0).toString());
    }

    // Prepared once for the whole fill, released with it.
    m_fill = std::make_unique<FillStatements>(db);
    struct Release
    {
        // Refers to the member pointer itself, so the statements and caches go at every return
        // below, early ones included, and the next fill reads decode texts and node points afresh.
        std::unique_ptr<FillStatements>& fill;
        ~Release() { fill.reset(); }
    } release{m_fill};

    FillStatement& routes = m_fill->routes;
    FillStatement& infra = m_fill->infraOf;
    // Starting `infra` here, before any code is bound, only checks that it was prepared, so the
    // fill can stop before the first route.
    if (!routes.start() || !infra.start()) {
        logStatementError("CalcComputo::fillTratte", routes.failed() ? routes : infra);
        return false;
    }
    bool rowFailed = false;
    // Appends and fills one row per infrastructure record of the code; n gets num_tratti.
    auto addRows = [&](const QString& code, const QByteArray& geometry, int* n) {
        infra.run(code);
        while (!rowFailed && infra.next()) {
            const QString infraCode = infra.text(0);
            if (n)
                *n = infra.integer(1);
            // The row is appended first and filled in place. `fillTratta` does not add rows, so
            // the reference stays good; a row that fails stays in the list, but the whole fill
            // then returns false.
            m_rows.append(ComputoRow());
            if (!fillTratta(infraCode, m_rows.last(), geometry))
                rowFailed = true;
        }
        if (infra.failed()) {
            logStatementError("CalcComputo::fillTratte", infra);
            ok = false;
        }
        // The same statement serves the route, its sub-routes and its added piece in turn, so each
        // run is ended before the next begins.
        infra.finish();
    };
    while (ok && !rowFailed && routes.next()) {
        const QString code = routes.text(0);
        if (filterOn && !reached.contains(code))
            continue;
        const QByteArray geometry = routes.blob(1);
        int n = 0;
        addRows(code, geometry, &n);
        // Only the sub-routes that have a row: n is whatever the route's row holds.
        QVector<int> subs;
        if (n > 0 && !subroutes::existingNumbers(db, QStringLiteral("tratte_inf"), code, n, "CalcComputo::fillTratte", subs))
            ok = false;
        // For a route R12 with sub-routes 1 and 3, the codes are asked for in the order R12,
        // R12_SUB_1, R12_SUB_3, R12_ADDU. All of them get the route's own geometry, so their rows
        // have the same end nodes.
        for (int k = 0; ok && !rowFailed && k < subs.size(); ++k)
            addRows(QStringLiteral("%1_SUB_%2").arg(code).arg(subs.at(k)), geometry, nullptr);
        if (ok && !rowFailed)
            addRows(code + QLatin1String(kAddu), geometry, nullptr);
    }
    // The loop also ends when a row or a sub-route lookup failed, so the routes' own error is
    // tested separately.
    if (routes.failed()) {
        logStatementError("CalcComputo::fillTratte", routes);
        ok = false;
    }
    routes.finish();
    if (rowFailed)
        ok = false;

    // Takes the cables that lie in at least one tube belonging to a section. The order by priority
    // and then code becomes `m_cableOrder`, which decides the order of `assignCavi` and of
    // `m_cablesInOrder`.
    QSqlQuery cables = prepared(db, R"(select c.code,c.id_cavo,c.fk_proprietario,c.notes,c.node_start,c.node_end
        from collcavo c where c.source!=3 and c.code in (
          select tc.code_collcavo from tratte_cavo tc, tratte_tubi t, tubi_in_tratte ti
          where tc.code_tubo=t.code and ti.code_tubo=t.code and tc.source!=3 and t.source!=3 and ti.source!=3)
        order by c.priorita, c.code)");
    if (cables.exec()) {
        while (cables.next()) {
            const QString code = cables.value(0).toString();
            if (filterOn && code != cableCode)
                continue;
            ComputoCable cable;
            cable.code = code;
            cable.cableTypeId = cables.value(1).toInt();
            cable.ownerId = cables.value(2).toInt();
            cable.notes = cables.value(3).toString();
            // In a filtered fill the end nodes stay empty, so no pair of leaves in `walkCavo`
            // matches them and the longest path is taken as the main one.
            if (!filterOn) {
                cable.startNode = cables.value(4).toString();
                cable.endNode = cables.value(5).toString();
            }
            m_cables.insert(code, cable);
            m_cableOrder.append(code);
        }
    }
    if (failed(cables)) {
        logStatementError("CalcComputo::fillTratte", cables);
        ok = false;
    }
    // Rows without a cable need a list of their own, placed after all real cables. A filtered fill
    // lists only the requested cable, so it gets none.
    if (!filterOn) {
        ComputoCable none;
        none.code = kNoCable;
        m_cables.insert(kNoCable, none);
        m_cableOrder.append(kNoCable);
    }
    if (!ok)
        return false;
    if (!assignCavi(filtro))
        return false;
    // No cable is added or removed after this, so the pointers stay good until the next fill.
    m_cablesInOrder.reserve(m_cableOrder.size());
    for (const QString& code : std::as_const(m_cableOrder)) {
        // `constFind` does not detach the container, so the addresses taken are those of the
        // entries `m_cables` goes on holding.
        const auto it = m_cables.constFind(code);
        if (it != m_cables.constEnd())
            m_cablesInOrder.append(&it.value());
    }
    // Areas are worked out only for filter 2, and a failure there makes the whole fill fail
    // although rows and cables are complete.
    return filtro == 2 ? assignCNO() : true;
}

// The keys must go together with the rows: `rowKeys` compares only the two sizes, so a new fill
// with as many rows as the last would otherwise be given the old keys.
void CalcComputo::clearRows()
{
    m_rows.clear();
    m_rowKeys.clear();
    m_infraKeyCount = 0;
    m_nodeKeyCount = 0;
}

// Replaces codes by small numbers counted from 0 in order of first appearance, so callers can
// compare and index them without strings. Both ends of a row draw on one numbering: rows A-B and
// B-C get nodes 0,1 and 1,2. The result is built at the first call after a fill and then reused.
const std::vector<CalcComputo::RowKeys>& CalcComputo::rowKeys()
{
    if (m_rowKeys.size() == size_t(m_rows.size()))
        return m_rowKeys;
    QHash<QString, int> infra;
    QHash<QString, int> nodes;
    infra.reserve(m_rows.size());
    nodes.reserve(m_rows.size());
    auto number = [](QHash<QString, int>& keys, const QString& code) {
        auto it = keys.find(code);
        // The size is taken before the insertion, so the first code gets 0 and the numbers have no
        // gaps.
        if (it == keys.end())
            it = keys.insert(code, keys.size());
        return it.value();
    };
    m_rowKeys.clear();
    m_rowKeys.reserve(size_t(m_rows.size()));
    for (const ComputoRow& r : std::as_const(m_rows))
        m_rowKeys.push_back({number(infra, r.infraCode), number(nodes, r.nodeACode), number(nodes, r.nodeBCode)});
    m_infraKeyCount = infra.size();
    m_nodeKeyCount = nodes.size();
    return m_rowKeys;
}

// Null means that a statement failed, never that the node is unknown: a key without a record gives
// an entry with `found` false. The pointer is good until the fill's statements are released.
const CalcComputo::NodeEnd* CalcComputo::nodeEnd(int key)
{
    std::unordered_map<int, NodeEnd>& cache = statements().nodeEnds;
    const auto cached = cache.find(key);
    if (cached != cache.end())
        return &cached->second;
    NodeEnd end;
    FillStatement& q = statements().node;
    q.run(key);
    if (q.next()) {
        end.found = true;
        end.code = q.text(4);
        end.label = q.text(0).trimmed();
        // A blank label falls back to the node's code, so a found node is still named by its code.
        if (end.label.isEmpty())
            end.label = end.code;
        end.category = q.integer(1);
        end.coverType = q.integer(2);
        end.material = q.integer(3);
    }
    q.finish();
    if (q.failed()) {
        logStatementError("CalcComputo::fillTratta", q);
        return nullptr;
    }
    FillStatement& rete = statements().rete;
    if (!rete.run(key)) {
        logStatementError("CalcComputo::fillTratta", rete);
        return nullptr;
    }
    qint64 spare = 0; // many huge spares saturate instead of overflowing
    while (rete.next()) {
        end.functions.insert(rete.integer(0));
        spare += rete.integer(1);
        // A joint is recognised by its function's description, in any letter case, and each
        // matching record counts one.
        if (rete.text(2).contains(QLatin1String("giunto"), Qt::CaseInsensitive))
            ++end.joints;
    }
    end.spare = int(std::clamp<qint64>(spare, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    rete.finish();
    if (rete.failed()) {
        logStatementError("CalcComputo::fillTratta", rete);
        return nullptr;
    }
    // Only a complete read is stored, so a node whose statements failed is read again the next
    // time.
    return &cache.emplace(key, std::move(end)).first->second;
}

bool CalcComputo::fillTratta(const QString& infraCode, ComputoRow& row, const QByteArray& routeGeometry)
{
    if (!m_workDb)
        return false;
    // The end nodes come from the first and last vertex of the geometry, the other values from the
    // infrastructure record. A geometry that cannot be read leaves both labels at "ND" and the row
    // is still filled; false is returned for a failed node or infrastructure statement, while a
    // failed tube, cable or fibre count is only logged.
    row.infraCode = infraCode;
    row.nodeALabel = row.nodeBLabel = QStringLiteral("ND");
    bool rowFailed = false;

    std::vector<vyk::GPoint> vertices;
    double length = 0;
    if (vyk::wkbToVertexList(routeGeometry, vertices, length, {"tratte_inf", infraCode})) {
        row.geomLength = length;
        const int keyA = nodeAtPoint(vertices.front(), -1);
        // The first end's key is excluded, so a short or closed route whose ends lie within a
        // metre of one node still gets two different nodes.
        const int keyB = nodeAtPoint(vertices.back(), keyA);
        const NodeEnd* ends[2] = {nodeEnd(keyA), nodeEnd(keyB)};
        // Null stands for a failed read. The copying below skips that end, and the row is given up
        // after it.
        rowFailed = !ends[0] || !ends[1];
        for (const bool isA : {true, false}) {
            const NodeEnd* end = ends[isA ? 0 : 1];
            if (!end)
                continue;
            // The network functions count for a node without a record too.
            (isA ? row.nodeAScorta : row.nodeBScorta) = end->spare;
            (isA ? row.nodeAGiunti : row.nodeBGiunti) = end->joints;
            (isA ? row.nodeAFunz : row.nodeBFunz) = end->functions;
            if (!end->found)
                continue;
            (isA ? row.nodeALabel : row.nodeBLabel) = end->label;
            (isA ? row.nodeACat : row.nodeBCat) = end->category;
            (isA ? row.nodeATipoc : row.nodeBTipoc) = end->coverType;
            (isA ? row.nodeAMat : row.nodeBMat) = end->material;
            (isA ? row.nodeACode : row.nodeBCode) = end->code;
        }
        for (const bool isA : {true, false}) {
            QString& label = isA ? row.nodeALabel : row.nodeBLabel;
            if (label != QLatin1String("ND"))
                continue;
            const int key = isA ? keyA : keyB;
            // A virtual node is numbered from the highest real key: with a base of 500, key 503 is
            // shown as ASSENTE(3). `nodeAtPoint` has set the base by the time it returns such a
            // key.
            label = QStringLiteral("ASSENTE(%1)").arg(key - m_virtualBase);
            // Virtual nodes have a code such as VIR503 here; any other key has none and gets an
            // empty code.
            const QString code = m_virtualCodes.value(key);
            m_virtualCodes.insert(key, code);
            (isA ? row.nodeACode : row.nodeBCode) = code;
        }
    }
    if (rowFailed)
        return false;

    FillStatement& q = statements().infra;
    q.run(infraCode);
    while (q.next()) {
        row.routeCode = q.text(5);
        // Sub-routes and added pieces borrow the parent route's geometry, so only a row whose
        // route code has neither marker counts as drawn.
        row.drawn = !row.routeCode.contains(QLatin1String(kSub)) && !row.routeCode.contains(QLatin1String(kAddu));
        row.tipologia = q.integer(0);
        row.categoria = q.integer(1);
        row.superficie = q.integer(2);
        row.lengthCm = q.integer(3);
        row.ripristinoCm = q.integer(4);
        row.sedePosa = q.integer(6);
        row.proprietario = q.integer(7);
        row.tipologiaText = decoText(0, row.tipologia);
        row.categoriaText = decoText(1, row.categoria);
        row.superficieText = decoText(2, row.superficie);
        row.numTubi = getNumTubi(infraCode, row.tubiByType);
        // Besides counting, this fills `cableSet`, from which `assignCavi` later works out which
        // rows belong to each cable.
        row.numCavi = getNumCavi(infraCode, row.caviByType, row.cableSet);
        row.numFibre = getNumFibre(infraCode);
    }
    q.finish();
    if (q.failed()) {
        logStatementError("CalcComputo::fillTratta", q);
        return false;
    }
    return true;
}

QString CalcComputo::decoText(int table, int id)
{
    // The table number passed by `fillTratta` is the index in this array and part of the cache
    // key, so the same id in two tables stays apart.
    static const QString tables[] = {QStringLiteral("idtipologia"), QStringLiteral("idcategoria_inf"),
                                     QStringLiteral("idsuperficieposa")};
    QHash<QPair<int, int>, QString>& cache = statements().decoTexts;
    const auto key = qMakePair(table, id);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, m_workDb->decoValue(tables[table], id, QStringLiteral("N.D."), false));
    return it.value();
}

bool CalcComputo::nodePoint(int key, vyk::GPoint& point)
{
    auto& cache = statements().nodePoints;
    auto it = cache.find(key);
    if (it == cache.end()) {
        vyk::GPoint read;
        const bool found = m_workDb->getNodeGeom(key, read, statements().nodeGeom);
        it = cache.insert(key, {found, read});
    }
    // `point` is written even when the node has none, so callers must look at the result first.
    point = it->second;
    return it->first;
}

int CalcComputo::getNumTubi(const QString& infraCode, std::map<int, int>& tubesByType)
{
    FillStatement& q = statements().tubi;
    int n = 0;
    if (q.run(infraCode))
        while (q.next()) {
            // The map is added to, not cleared: two tubes of type 3 and one of type 5 give 3→2 and
            // 5→1, and the result is 3. After a failed statement, the count reached so far is
            // returned.
            ++tubesByType[q.integer(0)];
            ++n;
        }
    q.finish();
    if (q.failed())
        logStatementError("CalcComputo::getNumTubi", q);
    return n;
}

int CalcComputo::getNumCavi(const QString& infraCode, std::map<int, int>& cablesByType, std::set<QString>& cableSet)
{
    int n = 0;
    FillStatement& q = statements().cavi;
    if (q.run(infraCode))
        while (q.next()) {
            ++cablesByType[q.integer(0)];
            // A cable that lies in two tubes of the section counts twice in the total and in its
            // type, but once in the set.
            cableSet.insert(q.text(1));
            ++n;
        }
    q.finish();
    if (q.failed())
        logStatementError("CalcComputo::getNumCavi", q);
    // Without this entry, a row that has no cables would be in no cable's list.
    if (n == 0)
        cableSet.insert(kNoCable);
    return n;
}

int CalcComputo::getNumFibre(const QString& infraCode)
{
    FillStatement& q = statements().fibre;
    int n = 0;
    // A sum over no fibres is one row holding NULL, which reads as 0.
    if (q.run(infraCode) && q.next())
        n = q.integer(0);
    q.finish();
    if (q.failed())
        logStatementError("CalcComputo::getNumFibre", q);
    return n;
}

// Gives the nearest real node within a metre, else a virtual node already made there, else a new
// virtual node, so there is a key for every point. Reusing virtual nodes lets two routes that meet
// where no node is recorded share an end, which `walkCavo` needs to join them.
int CalcComputo::nodeAtPoint(const vyk::GPoint& p, int excludeKey)
{
    std::vector<int> keys;
    // The index search covers a square and is only a first selection.
    m_workDb->spatialIndex().search(NttSpatialIndex::NodiPt, vyk::GeoExtent(p.x - 1, p.y - 1, p.x + 1, p.y + 1), keys);
    int best = -1;
    double bestDistance = 0;
    for (const int key : keys) {
        if (key == excludeKey)
            continue;
        vyk::GPoint point;
        if (!nodePoint(key, point))
            continue;
        const double d = (point.x - p.x) * (point.x - p.x) + (point.y - p.y) * (point.y - p.y);
        // Squared distances are compared, so no root is needed. An offset of 0.8 in both
        // directions lies inside the square but gives 1.28 and is refused. Of two nodes equally
        // far away, the first one found stays.
        if (d <= 1.0 && (best < 0 || d < bestDistance)) {
            best = key;
            bestDistance = d;
        }
    }
    if (best >= 0)
        return best;

    // Read once, when the first virtual node is needed. With a highest real key of 500, virtual
    // keys start at 501, so the two kinds cannot collide in the maps keyed by node.
    if (m_virtualCounter == 0) {
        QSqlQuery q(*m_workDb->getDb());
        if (q.exec(QStringLiteral("select max(pkid) from nodi_pt")) && q.next())
            m_virtualBase = m_virtualCounter = q.value(0).toInt();
    }
    const int found = virtualNodeNear(p, excludeKey);
    if (found >= 0)
        return found;
    ++m_virtualCounter;
    m_virtualCodes.insert(m_virtualCounter, QStringLiteral("VIR%1").arg(m_virtualCounter));
    addVirtualNode(m_virtualCounter, p);
    return m_virtualCounter;
}

namespace {

// Squares of a metre cover coordinates up to this far from the origin; projected metres
// stay well within it.
constexpr double kSquaresReach = 1 << 30;

bool withinSquares(const vyk::GPoint& p, double margin)
{
    // A coordinate that is not a number fails both comparisons, so this test also guards the later
    // conversion to integers.
    return std::fabs(p.x) < kSquaresReach + margin && std::fabs(p.y) < kSquaresReach + margin;
}

std::int64_t squareKey(std::int64_t x, std::int64_t y)
{
    // Puts x in the upper and y in the lower 32 bits. Going through unsigned types keeps a
    // negative y out of x's half: square (1,-1) gives 8589934591. Coordinates within the reach fit
    // 32 bits, so two squares never share a key.
    return std::int64_t(std::uint64_t(x) << 32 | std::uint32_t(y));
}

} // namespace

int CalcComputo::virtualNodeNear(const vyk::GPoint& p, int excludeKey) const
{
    // Among the virtual nodes within a metre, the one with the highest key wins, that is the
    // latest made and not the nearest; -1 means none.
    int found = -1;
    auto check = [&](const std::pair<int, vyk::GPoint>& node) {
        const vyk::GPoint& point = node.second;
        const double d = (point.x - p.x) * (point.x - p.x) + (point.y - p.y) * (point.y - p.y);
        if (node.first != excludeKey && d <= 1.0 && node.first > found)
            found = node.first;
    };
    // A point within a metre lies in one of the nine squares around p's; p just beyond the
    // squares' reach can still have a neighbour inside it.
    if (withinSquares(p, 2)) {
        const auto x = std::int64_t(std::floor(p.x));
        const auto y = std::int64_t(std::floor(p.y));
        // For x = 10.2 the squares 9, 10 and 11 cover 9.0 up to 12.0, which contains the whole
        // metre on both sides.
        for (std::int64_t i = x - 1; i <= x + 1; ++i)
            for (std::int64_t j = y - 1; j <= y + 1; ++j) {
                const auto square = m_virtualCells.find(squareKey(i, j));
                if (square != m_virtualCells.end())
                    for (const auto& node : square->second)
                        check(node);
            }
    }
    // Nodes beyond the reach of the squares are compared one by one.
    for (const auto& node : m_virtualFar)
        check(node);
    return found;
}

void CalcComputo::addVirtualNode(int key, const vyk::GPoint& p)
{
    // No distance to such a point can be within a metre, so it is not stored for later searches;
    // its key and code still exist.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return;
    if (withinSquares(p, 0))
        m_virtualCells[squareKey(std::int64_t(std::floor(p.x)), std::int64_t(std::floor(p.y)))].emplace_back(key, p);
    else
        m_virtualFar.emplace_back(key, p);
}

bool CalcComputo::fillTrattaByTestData(const QString& json)
{
    clearRows();
    m_rows.append(ComputoRow());
    ComputoRow& row = m_rows.last();
    // Starting values, a length of 200 metres among them, hold for keys the test data does not
    // name. When the text is refused, this row stays in the list although false is returned.
    row.infrastruttura = 1;
    row.lengthCm = 20000;
    // Test data comes with the price list or from the command line: a key named twice is refused.
    const QByteArray bytes = json.toUtf8();
    QJsonDocument doc;
    if (!vyk::parseOutsideJson(bytes, "CalcComputo::fillTrattaByTestData", doc))
        return false;
    const QJsonObject o = doc.object();
    auto number = [&](const char* key, int& field, double factor = 1.0) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key or a value of another type leaves the field as it is, whereas a number
        // that is not whole or does not fit sets it to 0.
        if (v.isDouble())
            field = wholeOrZero(v.toDouble(), factor);
    };
    if (o.value(QLatin1String("t_gis")).isDouble()) {
        int flag = 0;
        // Read into an int first, so any whole number other than 0 means drawn.
        number("t_gis", flag);
        row.drawn = flag != 0;
    }
    number("t_cat", row.categoria);
    number("t_tipo", row.tipologia);
    number("t_sede", row.sedePosa);
    number("t_sup", row.superficie);
    number("t_prop", row.proprietario);
    // Lengths are given in metres and kept in centimetres: 150 becomes 15000.
    number("t_lung", row.lengthCm, 100.0);
    number("a_cat", row.nodeACat);
    number("b_cat", row.nodeBCat);
    number("a_tipoc", row.nodeATipoc);
    number("b_tipoc", row.nodeBTipoc);
    number("a_mat", row.nodeAMat);
    number("b_mat", row.nodeBMat);
    number("a_scorta", row.nodeAScorta);
    number("b_scorta", row.nodeBScorta);
    number("infrastruttura", row.infrastruttura);
    number("id_cavo", row.idCavo);
    number("cavo_prop", row.cavoProp);
    auto pieces = [&](const char* key, auto add) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return;
        const QStringList parts = v.toString().split(QLatin1Char(';'));
        // A piece that is not a number counts as id 0. For "tubi", the text "3;3;5" gives two of
        // type 3 and one of type 5; the function lists are sets, so there a repeated id counts
        // once.
        for (const QString& piece : parts)
            add(piece.toInt());
    };
    pieces("tubi", [&](int id) { ++row.tubiByType[id]; });
    pieces("cavi", [&](int id) { ++row.caviByType[id]; });
    pieces("a_funz", [&](int id) { row.nodeAFunz.insert(id); });
    pieces("b_funz", [&](int id) { row.nodeBFunz.insert(id); });
    return true;
}

// --- cable paths

bool CalcComputo::assignCavi(int filtro)
{
    // The rows of every cable code in one pass, each list in ascending row order.
    QHash<QString, QVector<int>> rowsOf;
    // Goes over the rows once instead of once per cable. The entry for rows without cables is
    // treated like any other code.
    for (int i = 0; i < m_rows.size(); ++i)
        for (const QString& code : m_rows.at(i).cableSet)
            rowsOf[code].append(i);
    for (const QString& code : std::as_const(m_cableOrder)) {
        auto it = m_cables.find(code);
        if (it == m_cables.end()) {
            ComputoCable empty;
            empty.code = code;
            it = m_cables.insert(code, empty);
        }
        ComputoCable& cable = it.value();
        // The indexes arrive in ascending order, so inserting at the end of the set needs no
        // search.
        for (const int i : rowsOf.value(code))
            cable.rowSet.insert(cable.rowSet.end(), i);
        // Cables are walked after all rows exist, since a path is made of row indexes and the node
        // codes of those rows.
        walkCavo(cable, filtro);
    }
    return true;
}

namespace {

struct CablePath
{
    // `rows` and `labels` run in step, one entry for each edge that has a row. `firstVertex` and
    // `lastVertex` come from those edges too and can differ from the ends of `vertices`.
    QVector<QString> vertices;
    QVector<int> rows;
    QVector<QString> labels;
    int length = 0;
    QString firstVertex;
    QString lastVertex;
};

// The direction matters, so `walkCavo` enters each edge under both keys.
QString edgeKey(const QString& a, const QString& b)
{
    return QStringLiteral("%1-%2").arg(a, b);
}

} // namespace

bool CalcComputo::walkCavo(ComputoCable& cable, int filtro)
{
    // Both keys are built at the start, because `startNode` and `endNode` are replaced further
    // down by the ends of the main path.
    const QString startEnd = edgeKey(cable.startNode, cable.endNode);
    const QString endStart = edgeKey(cable.endNode, cable.startNode);
    std::set<int> unconsumed;
    cable.orderedRows.clear();

    // No path is searched for these, so their rows come out in ascending order at the end of the
    // function and get no cable label.
    if (cable.code == kNoCable || filtro != 0) {
        unconsumed = cable.rowSet;
    } else {
        // The rows form a graph with node codes as vertices. Paths between its leaves are found,
        // the main one is laid out first and the others fill in what it left. A row leaves
        // `unconsumed` when it is placed and the remainder is appended at the end, so each row
        // appears exactly once in `orderedRows`.
        QHash<QString, int> edgeRows;
        QHash<QString, QString> edgeLabels;
        QMap<QString, int> degrees;
        QHash<int, QVector<int>> parallels;
        RouteGraph::Adjacency adjacency;
        auto weightOf = [&](int i) {
            const ComputoRow& r = m_rows.at(i);
            return r.geomLength > 0 ? vyk::ceilToInt(r.geomLength) : r.lengthCm;
        };
        for (const int i : cable.rowSet) {
            unconsumed.insert(i);
            const ComputoRow& r = m_rows.at(i);
            const QString& a = r.nodeACode;
            const QString& b = r.nodeBCode;
            const QString key = edgeKey(a, b);
            const auto existing = edgeRows.constFind(key);
            if (existing != edgeRows.constEnd()) {
                // A second row between the same two nodes is remembered under the first and adds
                // no edge. Counting it would raise the degree of both nodes, and an end of the
                // cable would no longer be seen as a leaf.
                parallels[existing.value()].append(i);
                continue;
            }
            edgeRows.insert(key, i);
            edgeRows.insert(edgeKey(b, a), i);
            edgeLabels.insert(key, edgeKey(r.nodeALabel, r.nodeBLabel));
            // The reverse key carries the labels swapped, so a row is labelled in the direction in
            // which the path crosses it.
            edgeLabels.insert(edgeKey(b, a), edgeKey(r.nodeBLabel, r.nodeALabel));
            const int w = weightOf(i);
            adjacency[a][b] = w;
            adjacency[b][a] = w;
            degrees[a] += 1;
            degrees[b] += 1;
        }
        RouteGraph graph(adjacency);
        QVector<CablePath> paths;
        // From each leaf to every other leaf, one search per leaf.
        for (auto ia = degrees.cbegin(); ia != degrees.cend(); ++ia) {
            // Degree 1 marks an end of the cable. A closed ring has none, so it gives no paths and
            // its rows come out in ascending order.
            if (ia.value() != 1)
                continue;
            const QString& a = ia.key();
            QVector<QString> ends;
            for (auto ib = degrees.cbegin(); ib != degrees.cend(); ++ib) {
                // The pair that runs from the recorded end to the recorded start is left out, so
                // that stretch is laid out in the recorded direction only.
                if (ib.value() == 1 && ib.key() != a && edgeKey(a, ib.key()) != endStart)
                    ends.append(ib.key());
            }
            const QVector<QVector<QString>> found = graph.shortestPaths(a, ends);
            for (int t = 0; t < ends.size(); ++t) {
                const QString& b = ends.at(t);
                CablePath path;
                path.vertices = found.at(t);
                if (!path.vertices.isEmpty()) {
                    for (int k = 0; k + 1 < path.vertices.size(); ++k) {
                        const QString key = edgeKey(path.vertices.at(k), path.vertices.at(k + 1));
                        const auto edge = edgeRows.constFind(key);
                        if (edge == edgeRows.constEnd())
                            continue;
                        if (path.firstVertex.isEmpty())
                            path.firstVertex = path.vertices.at(k);
                        path.lastVertex = path.vertices.at(k + 1);
                        path.length += weightOf(edge.value());
                        path.rows.append(edge.value());
                        path.labels.append(edgeLabels.value(key));
                    }
                    // Makes the path between the recorded ends sort last and so become the main
                    // one, even when another is longer. It is reached only when a path was found;
                    // an unreachable pair keeps length 0.
                    if (edgeKey(a, b) == startEnd)
                        path.length = 999999999;
                }
                paths.append(path);
            }
        }
        auto take = [&](const CablePath& path) {
            for (int j = 0; j < path.rows.size(); ++j) {
                const int r = path.rows.at(j);
                // Paths overlap, so a later one adds only the rows that no earlier one has placed.
                if (!unconsumed.count(r))
                    continue;
                QVector<int> group{r};
                // Parallel rows follow their own row directly: row 4 with parallels 7 and 9 gives
                // 4, 7, 9, all with the same label.
                group += parallels.value(r);
                for (const int g : group) {
                    if (!unconsumed.count(g))
                        continue;
                    cable.orderedRows.append(g);
                    m_rows[g].cableLabels.insert(cable.code, path.labels.at(j));
                    unconsumed.erase(g);
                }
            }
        };
        if (!paths.isEmpty()) {
            // With edges A-B of 10, B-C of 20 and B-D of 5, and no recorded ends, a path of 30
            // between A and C comes last and is the main one; the path of 15 between A and D later
            // adds only B-D. The stable sort settles ties: C to A was found after A to C, so it is
            // the one taken.
            std::stable_sort(paths.begin(), paths.end(),
                             [](const CablePath& x, const CablePath& y) { return x.length < y.length; });
            const CablePath main = paths.takeLast();
            // An empty main path leaves the recorded ends untouched.
            if (!main.rows.isEmpty()) {
                cable.startNode = main.firstVertex;
                cable.endNode = main.lastVertex;
                take(main);
            }
            // The remaining paths go from shortest to longest, so short branches are laid out
            // before longer ones.
            for (const CablePath& path : std::as_const(paths))
                if (!path.rows.isEmpty())
                    take(path);
        }
    }
    // Rows on no path, such as those of a ring, still belong to the cable and follow in ascending
    // order.
    for (const int r : unconsumed)
        cable.orderedRows.append(r);
    return true;
}

// --- CNO areas

bool CalcComputo::assignCNO()
{
    if (!m_workDb)
        return false;
    QSqlDatabase& db = *m_workDb->getDb();
    const geos::geom::GeometryFactory* factory = m_workDb->geometryFactory();
    QSqlQuery route = prepared(db, "select geom from tratte_ln where code=:1");
    QSqlQuery area = prepared(db, "select code,geom from cno where pkid=:1");
    bool ok = true;
    // An error is logged and makes the result false, but the loop goes on with the next row or
    // area.
    auto report = [&](const QSqlQuery& q) {
        if (failed(q)) {
            logStatementError("CalcComputo::assignCNO", q);
            ok = false;
        }
    };
    const bool preparedOk = !failed(route) && !failed(area);
    if (!preparedOk) {
        report(route);
        report(area);
    }
    QVector<int> setAside;
    for (int i = 0; preparedOk && i < m_rows.size(); ++i) {
        ComputoRow& row = m_rows[i];
        route.bindValue(0, row.routeCode);
        if (!route.exec()) {
            report(route);
            continue;
        }
        if (!route.next()) {
            report(route);
            // The code is not in the route table, as with sub-routes and added pieces. The row
            // waits until all routes have their areas.
            setAside.append(i);
            continue;
        }
        const QByteArray wkb = route.value(0).toByteArray();
        route.finish();
        // 0 means outside all areas, and it stays so for a route whose geometry is missing,
        // unusable or empty.
        row.cnoId = 0;
        const std::unique_ptr<geos::geom::Geometry> line = vyk::usableStored(readGeometry(wkb, factory), {"tratte_ln", row.routeCode});
        if (!line || line->isEmpty())
            continue;
        std::vector<int> keys;
        // The index compares bounding boxes only, so the areas found are candidates and the shared
        // length decides.
        m_workDb->spatialIndex().search(NttSpatialIndex::Cno, *line->getEnvelopeInternal(), keys);
        int bestKey = 0;
        double bestLength = 0;
        for (const int k : keys) {
            // Areas are read once and kept, including one whose geometry is unusable, which then
            // counts as length 0. An area whose statement failed or found nothing is not kept and
            // is asked for again.
            auto it = m_cnoAreas.find(k);
            if (it == m_cnoAreas.end()) {
                area.bindValue(0, k);
                if (!area.exec()) {
                    report(area);
                    continue;
                }
                if (!area.next()) {
                    report(area);
                    continue;
                }
                CnoArea a;
                a.key = k;
                a.code = area.value(0).toString();
                a.geometry = vyk::usableStored(readGeometry(area.value(1).toByteArray(), factory), {"cno", a.code});
                area.finish();
                it = m_cnoAreas.emplace(k, std::move(a)).first;
            }
            double length = 0;
            if (it->second.geometry) {
                try {
                    length = line->intersection(it->second.geometry.get())->getLength();
                } catch (const std::exception& e) {
                    // An area the overlay cannot handle holds none of the route.
                    qDebug().noquote() << "CalcComputo::assignCNO: intersection with area" << k << "failed:" << e.what();
                    length = 0;
                }
            }
            // The area holding the longest part wins: 30 in area 7 and 70 in area 9 give 9. The
            // comparison is strict, so an area touched only at a point does not count, and of two
            // equal lengths the first stays.
            if (length > bestLength) {
                bestKey = k;
                bestLength = length;
            }
        }
        row.cnoId = bestKey;
    }
    // A route's last row gives its area to the route's sub-route and added-piece rows,
    // found by code once rather than by a walk over every row for each of them.
    QHash<QString, int> lastRowOf;
    if (!setAside.isEmpty()) {
        lastRowOf.reserve(m_rows.size());
        for (int i = 0; i < m_rows.size(); ++i)
            lastRowOf.insert(m_rows.at(i).routeCode, i);
    }
    for (const int i : std::as_const(setAside)) {
        ComputoRow& row = m_rows[i];
        QString parent;
        // "R12_SUB_3" and "R12_ADDU" both lead to R12. A code without a marker has no parent and
        // keeps the area it has.
        const int sub = row.routeCode.indexOf(QLatin1String(kSub));
        const int addu = row.routeCode.indexOf(QLatin1String(kAddu));
        if (sub >= 0)
            parent = row.routeCode.left(sub);
        else if (addu >= 0)
            parent = row.routeCode.left(addu);
        if (parent.isEmpty())
            continue;
        const auto last = lastRowOf.constFind(parent);
        if (last != lastRowOf.constEnd())
            row.cnoId = m_rows.at(last.value()).cnoId;
    }
    bool outside = false;
    for (const ComputoRow& row : std::as_const(m_rows))
        outside = outside || row.cnoId == 0;
    // Gives area 0 an entry with code "0" when a row lies outside, so that its `cnoId` can be
    // looked up like any other.
    if (outside) {
        CnoArea none;
        none.key = 0;
        none.code = QStringLiteral("0");
        m_cnoAreas[0] = std::move(none);
    }
    return ok;
}

// --- script evaluation

bool CalcComputo::evaluateVoce(int row, double& value, const QString& jsElig, const QString& jsValue,
                               QString& errorText, bool nodeACounted, bool nodeBCounted)
{
    // One call through `evaluateVoci` with the row's own infrastructure and cable values. A row
    // number out of range gives false, value 0 and no error text.
    value = 0;
    if (row < 0 || row >= m_rows.size())
        return false;
    const ComputoRow& r = m_rows.at(row);
    const QVector<VoceResult> results = evaluateVoci(
        jsElig, jsValue, {{row, r.infrastruttura, r.idCavo, r.cavoProp, nodeACounted, nodeBCounted}});
    const VoceResult& result = results.constFirst();
    // An error text already present is kept, so a caller that passes the same string through
    // several calls ends up with the first error.
    if (!result.error.isEmpty() && errorText.isEmpty())
        errorText = result.error;
    value = result.value;
    return result.applies;
}

QVector<VoceResult> CalcComputo::evaluateVoci(const QString& jsElig, const QString& jsValue,
                                              const QVector<VoceCall>& calls)
{
    // Results stand in the order of the calls, and all valid calls go to the evaluator together.
    // Entries for calls that are not sent keep their initial state.
    QVector<VoceResult> results(calls.size());
    QVector<scriptwire::BillCall> bill;
    QVector<int> at; // index of each call sent
    bill.reserve(calls.size());
    at.reserve(calls.size());
    for (int i = 0; i < calls.size(); ++i) {
        const VoceCall& call = calls.at(i);
        if (call.row < 0 || call.row >= m_rows.size())
            continue; // no such row: not applicable, no error
        const ComputoRow& r = m_rows.at(call.row);
        scriptwire::BillCall c;
        c.drawn = r.drawn;
        c.categoria = r.categoria;
        c.tipologia = r.tipologia;
        c.sedePosa = r.sedePosa;
        c.superficie = r.superficie;
        c.proprietario = r.proprietario;
        c.lengthCm = r.lengthCm;
        // These three come from the call and not from the row, so one row can be evaluated for
        // several cables in the same batch.
        c.infrastruttura = call.infrastruttura;
        c.idCavo = call.idCavo;
        c.cavoProp = call.cavoProp;
        c.nodeACat = r.nodeACat;
        c.nodeATipoc = r.nodeATipoc;
        c.nodeAMat = r.nodeAMat;
        c.nodeBCat = r.nodeBCat;
        c.nodeBTipoc = r.nodeBTipoc;
        c.nodeBMat = r.nodeBMat;
        c.nodeAScorta = r.nodeAScorta;
        c.nodeBScorta = r.nodeBScorta;
        // Whether an end node has been counted is also for the caller to say, since a node can be
        // the end of several rows.
        c.nodeACounted = call.nodeACounted;
        c.nodeBCounted = call.nodeBCounted;
        c.tubiByType = r.tubiByType;
        c.caviByType = r.caviByType;
        c.nodeAFunz = r.nodeAFunz;
        c.nodeBFunz = r.nodeBFunz;
        bill.append(std::move(c));
        at.append(i);
    }
    if (bill.isEmpty())
        return results;
    const QVector<ScriptEvaluator::Result> answers = m_scripts->evaluate(jsElig, jsValue, bill);
    for (int k = 0; k < answers.size(); ++k) {
        // Answers are numbered by the calls sent. With three calls of which the second has no row,
        // `at` is 0, 2, and the second answer goes to the third result.
        VoceResult& result = results[at.at(k)];
        result.applies = answers.at(k).applies;
        // A result that does not apply has value 0, so adding up values does not pick up anything
        // from it.
        result.value = result.applies ? answers.at(k).value : 0;
        result.error = answers.at(k).error;
    }
    return results;
}
