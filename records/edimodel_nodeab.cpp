// As-built nodes of format-1 projects: the bays and splices of a node, its accessories, the
// as-built node form and the drops that chain buildings to nodes.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "formrecord.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"
#include "sqlitehandle.h"
#include "storedgeometry.h"
#include "termpoint.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>

namespace {

const QString kNodiReteAb = QStringLiteral("nodi_rete_ab");
const QString kNodiItems = QStringLiteral("nodi_items");
const QString kNodiPt = QStringLiteral("nodi_pt");
const QString kNodiInfAb = QStringLiteral("nodi_inf_ab");
const QString kNoDecode = QStringLiteral("ND");

// Appends the description of every distinct value of the column among the node's live rows
// of that sheet kind, each followed by one blank.
void appendRetiTypes(RecordsModel& model, QSqlDatabase& db, const QString& nodeCode, int scheda, const char* column,
                     const QString& decodeTable, QString& text)
{
    // The column name goes into the SQL text because a name cannot be a bound value, so it has to
    // be a literal from this file; node code and scheda are bound. One arg() call fills both %1
    // marks. A null in the column reaches decoValue as 0, since toInt() of a null gives 0.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from nodi_rete_ab where code_node=? and source<>3 and scheda=? group by %1")
                  .arg(QLatin1String(column)));
    q.addBindValue(nodeCode);
    q.addBindValue(scheda);
    if (q.exec()) {
        while (q.next())
            text += model.decoValue(decodeTable, q.value(0).toInt(), kNoDecode) + QLatin1Char(' ');
    }
    // Checked after the loop, so an error while stepping is logged too. Descriptions appended
    // before it stay in the text.
    if (q.lastError().isValid())
        qDebug() << "RecordsModel::getGiuntiNodo()" << "Db error:" << q.lastError().text();
}

// Integer columns of a bay or splice, in the order of the writer's UPDATE after the texts.
const QStringList kReteAbInts{"altezza",          "profondita",  "larghezza", "fk_tipo_apparato", "fk_bay",
                              "fk_tipo_posa",     "pta_enel",    "scheda",    "fk_spec_id_splice", "fk_splice_method",
                              "fk_splice_type",   "ftth_1",      "ftth_2",    "ftth_3",           "ftth_4",
                              "cabine_1",         "cabine_2",    "cabine_3",  "cabine_4",         "man_1",
                              "man_2",            "man_3",       "man_4",     "fk_man_bh"};

// Runs one statement row by row; false (logged) on an error.
bool eachRow(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* caller,
             const std::function<void(const QSqlQuery&)>& row)
{
    // Rows reach the callback as they are read, so it may already have run for some of them when
    // the function returns false.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    for (const QVariant& value : values)
        q.addBindValue(value);
    ok = ok && q.exec();
    if (ok) {
        while (q.next())
            row(q);
    }
    // next() returns false both at the end of the rows and on an error; only lastError() tells the
    // two apart.
    if (!ok || q.lastError().isValid()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    return true;
}

// The node's photo and audio counts (num_foto, num_audio).
void addAttachmentCounts(QSqlDatabase& db, const QString& code, const char* caller, QVariantMap& form)
{
    // Both keys are set even when the read fails, then with whatever was counted so far, at worst
    // 0. Rows (0, 3) and (1, 2) give num_foto 3 and num_audio 2; other attachment types are
    // counted nowhere.
    int photos = 0, audio = 0;
    eachRow(db,
            QStringLiteral("select attach_type,count(*) from node_photos where code_node=? and source<>3 "
                           "group by attach_type"),
            {code}, caller, [&](const QSqlQuery& q) {
                if (q.value(0).toInt() == 0)
                    photos = q.value(1).toInt();
                else if (q.value(0).toInt() == 1)
                    audio = q.value(1).toInt();
            });
    form.insert(QStringLiteral("num_foto"), photos);
    form.insert(QStringLiteral("num_audio"), audio);
}

// Bays and splices grouped by bay type, as the server's summaries count them.
void addNetworkSummary(RecordsModel& model, const QString& code, const char* caller, QVariantMap& form)
{
    // scheda 0 counts as a bay and any other value as a splice. The numbers add up the rows of
    // each group, while the texts get one entry per group: two bay groups of 3 and 1 rows give
    // num_rete_0 4 and two descriptions in rete_0.
    int bays = 0, splices = 0;
    QStringList bayText, spliceText;
    eachRow(model.db(),
            QStringLiteral("select scheda,fk_bay,fk_spec_id_splice,count(*) from nodi_rete_ab where code_node=? "
                           "and source<>3 group by fk_bay"),
            {code}, caller, [&](const QSqlQuery& q) {
                if (q.value(0).toInt() == 0) {
                    bays += q.value(3).toInt();
                    bayText << model.decoValue(QStringLiteral("idbay"), q.value(1).toInt(), kNoDecode);
                } else {
                    splices += q.value(3).toInt();
                    spliceText << model.decoValue(QStringLiteral("idspec_id_splice"), q.value(2).toInt(), kNoDecode);
                }
            });
    form.insert(QStringLiteral("num_rete_0"), bays);
    form.insert(QStringLiteral("rete_0"), bayText.join(QStringLiteral("; ")));
    form.insert(QStringLiteral("num_rete_1"), splices);
    form.insert(QStringLiteral("rete_1"), spliceText.join(QStringLiteral("; ")));
}

// The node's accessories: their number of pieces and their kinds.
void addItemSummary(RecordsModel& model, const QString& code, const char* caller, QVariantMap& form)
{
    // There is no grouping here: two rows of the same kind name it twice in acc. A null num_items
    // counts as 0, so rows of 2, null and 3 pieces give num_acc 5 and three entries.
    int pieces = 0;
    QStringList items;
    eachRow(model.db(),
            QStringLiteral("select fk_nodo_item,ifnull(num_items,0) from nodi_items where code_node=? and source<>3"),
            {code}, caller, [&](const QSqlQuery& q) {
                pieces += q.value(1).toInt();
                items << model.decoValue(QStringLiteral("idnodo_item"), q.value(0).toInt(), kNoDecode);
            });
    form.insert(QStringLiteral("num_acc"), pieces);
    form.insert(QStringLiteral("acc"), items.join(QStringLiteral("; ")));
}

} // namespace

// --- bays, splices and accessories

QString RecordsModel::getGiuntiNodo(const QString& nodeCode)
{
    QString text;
    appendRetiTypes(*this, m_db, nodeCode, 1, "fk_spec_id_splice", QStringLiteral("idspec_id_splice"), text);
    // Bays are named only when the node has no live splice, so the two kinds never mix in one
    // text. The test comes before the trimming: any splice row has already added at least its
    // blank.
    if (text.isEmpty())
        appendRetiTypes(*this, m_db, nodeCode, 0, "fk_bay", QStringLiteral("idbay"), text);
    return text.trimmed();
}

QVariantMap RecordsModel::getFormNodiReteAb(const QString& bayCode, bool originalMode)
{
    DbLocker locker(m_work);
    // This list builds the select and then drives the conversion to integers, so each name in it
    // must be a column of nodi_rete_ab. kReteAbInts is shared with setFormNodiReteAb: a column
    // added there is both read and written.
    const QStringList ints = QStringList{"pkid", "numero", "numero_por"} + kReteAbInts;
    QVariantMap form;
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select ") + ints.join(QLatin1Char(','))
                                  + QStringLiteral(",notes,descriptio,acceptan_1,peso,shp_id,code_node "
                                                   "from %1 where code=?"),
                              {kNodiReteAb}, originalMode),
        bayCode, "RecordsModel::getFormNodiReteAb", form);
    // The page can tell the outcomes apart: an empty map means the read failed, rec_found false
    // means that no row has this code.
    if (read != formrecord::Read::Found)
        return read == formrecord::Read::Failed ? QVariantMap() : QVariantMap{{QStringLiteral("rec_found"), false}};
    formrecord::toInts(form, ints);
    // Turned into text so that a null arrives as an empty string. setFormNodiReteAb later takes
    // code_node from the saved form to know which node to queue.
    for (const char* key : {"shp_id", "code_node"})
        form.insert(QLatin1String(key), form.value(QLatin1String(key)).toString());
    form.insert(QStringLiteral("rec_found"), true);
    return form;
}

bool RecordsModel::setFormNodiReteAb(const QVariantMap& toSave)
{
    using namespace formrecord;
    // columns and values are parallel lists: the n-th value belongs to the n-th column, so each
    // step below has to add the same number to both. pkid picks the row.
    Update update;
    update.caller = "RecordsModel::setFormNodiReteAb";
    update.table = kNodiReteAb;
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    for (const char* column : {"notes", "descriptio", "acceptan_1"}) {
        update.columns << QLatin1String(column);
        update.values << textOrNull(toSave, QLatin1String(column));
    }
    // peso goes through the text rule although it stands among the numbers, which is why it is not
    // part of kReteAbInts.
    update.columns << QStringLiteral("numero") << QStringLiteral("numero_por") << QStringLiteral("peso");
    update.values << integer(toSave, QStringLiteral("numero")) << integer(toSave, QStringLiteral("numero_por"))
                  << textOrNull(toSave, QStringLiteral("peso"));
    for (const QString& column : kReteAbInts) {
        update.columns << column;
        update.values << integer(toSave, column);
    }
    // Not written to the row; it only names the node for the cache step. It is copied into the
    // lambda, which therefore does not depend on toSave.
    const QString nodeCode = toSave.value(QStringLiteral("code_node")).toString();
    return write(
        *this, update, nullptr,
        [this, nodeCode] {
            // A bay or splice puts its node into two queues, while an accessory saved by
            // setformNodiItemsItem uses QueueNodoModi alone.
            m_cacheHolder.appendNodo(CacheHolder::QueueGiunti, nodeCode, false);
            m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodeCode, false);
        },
        Reload::Nodes);
}

QVariantMap RecordsModel::getformNodiItemsItem(const QString& itemCode, bool originalMode)
{
    DbLocker locker(m_work);
    QVariantMap form;
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select pkid,code,source,created,notes,code_node,fk_nodo_item,num_items "
                                             "from %1 where code=?"),
                              {kNodiItems}, originalMode),
        itemCode, "RecordsModel::getformNodiItemsItem", form);
    if (read == formrecord::Read::Failed)
        return QVariantMap();
    // The pkid 0 given here is what setformNodiItemsItem takes as the sign of a new item. The map
    // carries no code_node, so the page has to add it before saving, or the new row would have no
    // node to belong to.
    if (read == formrecord::Read::NotFound)
        return {{QStringLiteral("rec_found"), false}, {QStringLiteral("pkid"), 0}};
    // fk_nodo_item and num_items stay as the database returned them, and the writer stores them as
    // given, without the integer rule used for bays.
    formrecord::toInts(form, {"pkid", "source", "created"});
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    form.insert(QStringLiteral("rec_found"), true);
    return form;
}

bool RecordsModel::setformNodiItemsItem(const QVariantMap& toSave)
{
    using namespace formrecord;
    const char* caller = "RecordsModel::setformNodiItemsItem";
    Update update;
    update.caller = caller;
    update.table = kNodiItems;
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes") << QStringLiteral("fk_nodo_item") << QStringLiteral("num_items");
    update.values << textOrNull(toSave, QStringLiteral("notes")) << asGiven(toSave, QStringLiteral("fk_nodo_item"))
                  << asGiven(toSave, QStringLiteral("num_items"));
    const QString nodeCode = toSave.value(QStringLiteral("code_node")).toString();
    const auto cacheStep = [this, nodeCode] { m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodeCode, false); };
    // An existing item takes the common path, where write() is given the cache step and the reload
    // kind. Only pkid 0 goes on to the creation below.
    if (update.pkid != 0)
        return write(*this, update, nullptr, cacheStep, Reload::Nodes);

    // A new item: its row and its values commit together, so a failed save leaves no blank
    // accessory behind.
    bool ok = false;
    {
        // The lock covers the read-only check, the creation and the update, and ends with this
        // block.
        DbLocker locker(m_work);
        if (refuseReadOnly(*this, caller))
            return false;
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "new_item");
        // The new row's pkid is put into the same Update that was prepared above, so a new item
        // gets its values exactly as an existing one does. 0 stands for both a scope that did not
        // begin and a row that could not be made.
        update.pkid = op.begin() ? createNodiItemsNoLock(nodeCode, true) : 0;
        if (update.pkid == 0)
            qDebug() << caller << "the new item of" << nodeCode << "could not be created";
        // finish() is called on the failing paths as well, then with false, and its answer decides
        // the result. With pkid 0 the && skips writeNoLock, so no update runs without a row to aim
        // at.
        ok = op.finish(update.pkid != 0 && writeNoLock(*this, update, nullptr, cacheStep));
    }
    // Done after the block above has given up the lock, and only when finish() reported success.
    if (ok) {
        noteReload(ReloadNotice::Nodes);
        mapChanged();
    }
    return ok;
}

// --- the as-built node form

QVariantMap RecordsModel::getFormNodiPtAb(const QString& nodeCode, bool originalMode)
{
    // The form is built in layers under one lock: the point row with its infrastructure, then
    // attachments, bays and splices, registry and groups, accessories. Only the first read decides
    // between failure, not found and found; the summaries made in this file log an error and leave
    // their counts at what they had.
    const char* caller = "RecordsModel::getFormNodiPtAb";
    DbLocker locker(m_work);
    // Makes the missing infrastructure row (live nodes only, never read-only).
    if (!originalMode)
        getFormNodiInfAbNoLock(nodeCode, false);

    // The names are joined with ",b." after a select text that already ends in "b.", which gives
    // b.fk_propri,b.fk_spec_id and so on. The same list is converted to integers below, so text
    // columns do not belong in it.
    static const QStringList infInts{"fk_propri",     "fk_spec_id",        "ebw_totale",     "fk_building_type",
                                     "fk_avanza",     "fk_cantiere",       "fk_ripristino",  "ripristino_cm",
                                     "ripristino_lun_cm", "fl_riempimento", "fk_man_bh"};
    QVariantMap form;
    // The left join keeps a node without infrastructure, which then shows an empty label and
    // scheda 1. The test b.source<>3 has to stay in the join condition: in the where clause it
    // would drop the whole node when its infrastructure row is missing.
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select a.pkid,a.code,a.source,a.created,a.notes,a.notes_on_map,"
                                             "a.indirizzo,a.civico,ifnull(b.label,'') as label,"
                                             "ifnull(b.scheda,1) as scheda,b.")
                                  + infInts.join(QStringLiteral(",b."))
                                  + QStringLiteral(" from %1 a left join %2 b on b.code_node=a.code and b.source<>3 where a.code=?"),
                              {kNodiPt, kNodiInfAb}, originalMode),
        nodeCode, caller, form);
    if (read != formrecord::Read::Found)
        return read == formrecord::Read::Failed ? QVariantMap() : QVariantMap{{QStringLiteral("rec_found"), false}};
    form.insert(QStringLiteral("rec_found"), true);
    formrecord::toInts(form, QStringList{"pkid", "source", "created", "scheda"} + infInts);
    const QString code = form.value(QStringLiteral("code")).toString();
    form.insert(QStringLiteral("code"), code);

    addAttachmentCounts(m_db, code, caller, form);
    addNetworkSummary(*this, code, caller, form);

    // Shared with the format-0 form. It takes no lock of its own and relies on the one held since
    // the start of this method.
    addRegistryAndGroupsNoLock(form, code, caller);

    addItemSummary(*this, code, caller, form);
    return form;
}

// --- drops

// The drop readers' statements, prepared once per connection: the map asks for them node
// after node, and preparing them each time would cost more than running them.
class DropChainStatements
{
public:
    // Members are initialised in the order of their declaration, handle first, and this list keeps
    // that order. The statements belong to the connection h. SAVEPOINT is used instead of BEGIN
    // because SQLite accepts it inside an open transaction too, while outside one it starts a
    // transaction itself.
    explicit DropChainStatements(sqlite3* h)
        : handle(h)
        , drops(h, "select distinct code from terminazione_drop where code_building=? and source<>3")
        , first(h, "select code_node,pkid from terminazione_nodi where code_drop=? and source<>3 "
                   "order by orderid limit 1")
        , places(h, "select distinct code_drop,orderid,fk_term_tipo_nodo from terminazione_nodi "
                    "where code_node=? and source<>3")
        , neighbours(h, "select code_node from terminazione_nodi where code_drop=? and orderid=? and source<>3")
        // With the live point rows of each building (none when it has none).
        , served(h, "select distinct d.code_building,n.fk_term_tipo_nodo,p.geom,p.pkid from terminazione_nodi n "
                    "join terminazione_drop d on d.code=n.code_drop and d.source<>3 "
                    "left join nodi_pt p on p.code=d.code_building and p.source<>3 "
                    "where n.code_node=? and n.source<>3 and n.orderid=0 and d.code_building is not null")
        , points(h, "select geom,pkid from nodi_pt where code=? and source<>3")
        , begin(h, "SAVEPOINT drop_chains")
        , release(h, "RELEASE drop_chains")
    {
    }
    // One statement that failed to prepare makes the whole set invalid, and dropChainStatements()
    // then builds a new set at its next call.
    bool valid() const
    {
        return drops.isValid() && first.isValid() && places.isValid() && neighbours.isValid() && served.isValid()
            && points.isValid() && begin.isValid() && release.isValid();
    }

    // Kept to be compared with the current connection: statements prepared on one SQLite handle
    // cannot be run on another.
    sqlite3* handle;
    SqliteQuery drops, first, places, neighbours, served, points, begin, release;
};

namespace {

// One read transaction round a reader's statements: the file is locked and checked once
// per call instead of once per statement.
class ReadScope
{
public:
    // If the savepoint cannot be opened, the readers still run, each statement then on its own,
    // and the destructor releases nothing.
    explicit ReadScope(DropChainStatements& s) : m_s(s), m_open(s.begin.exec()) { s.begin.finish(); }
    ~ReadScope()
    {
        if (m_open) {
            m_s.release.exec();
            m_s.release.finish();
        }
    }
    // A copy would release the same savepoint a second time.
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    DropChainStatements& m_s;
    bool m_open;
};

} // namespace

namespace {

// Runs a prepared statement row by row and leaves it reset; false (logged) on an error.
bool eachRow(sqlite3* h, SqliteQuery& q, const QVariantList& values, const char* caller,
             const std::function<void(const SqliteQuery&)>& row)
{
    // The callback must not run the statement it is being called from, as that would restart the
    // loop's own cursor. This is why the readers below first collect codes into a list or set and
    // only then run the next statement. Values are bound by position, counted from 0.
    bool ok = q.isValid();
    if (ok) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = q.exec();
        while (ok && q.next())
            row(q);
        ok = ok && q.lastError().isEmpty();
    }
    // The message is copied before finish() resets the statement. A statement that never prepared
    // has no error text of its own to ask for here, so the connection's last message is taken.
    const QString error = q.isValid() ? q.lastError() : QString::fromUtf8(sqlite3_errmsg(h));
    // Reached on every path, because SQLite refuses new bindings on a statement that has not been
    // reset.
    q.finish();
    if (!ok)
        qDebug() << caller << "Db error:" << error;
    return ok;
}

// The point of every live node row with that code; a row without a readable point is
// skipped (logged), so one bad node never stops a drawing.
bool livePoints(DropChainStatements& s, const QString& code, const char* caller,
                const std::function<void(const vyk::GPoint&, int)>& found)
{
    // The second argument given to found is the pkid of the nodi_pt row. A skipped row does not
    // turn the result to false; only a database error does.
    return eachRow(s.handle, s.points, {code}, caller, [&](const SqliteQuery& q) {
        vyk::GPoint point(0, 0, 0);
        if (!vyk::wkbToPoint(point, q.value(0).toByteArray(), {"nodi_pt", code})) {
            qDebug() << caller << "node" << code << "skipped: no readable point";
            return;
        }
        found(point, q.value(1).toInt());
    });
}

// The shown node's point as the origin; false when it has none (nothing can be drawn).
bool readOrigin(DropChainStatements& s, const QString& code, const char* caller, vyk::GPoint& origin, bool& ok)
{
    // The first readable point wins when several live rows share the code. The two results are
    // separate: ok false means a database error, while ok true with a false return is simply a
    // node without a point. origin is then left untouched.
    bool have = false;
    ok = livePoints(s, code, caller, [&](const vyk::GPoint& p, int) {
        if (!have)
            origin = p;
        have = true;
    });
    return have;
}

// The line runs out and back, ending where it began: origin (0,0) and other (3,4) give (0,0),
// (3,4), (0,0). Only points and pkid are set here; the caller decides which table the pkid comes
// from.
TermPoint lineTo(const vyk::GPoint& origin, const vyk::GPoint& other, int pkid)
{
    TermPoint line;
    line.points = {origin, other, origin};
    line.pkid = pkid;
    return line;
}

} // namespace

// Rebuilds the set when there is none, when the connection handle has changed or when a statement
// is invalid. A rebuild replaces the old set, so the returned reference is not to be kept beyond
// the current locked call.
DropChainStatements& RecordsModel::dropChainStatements()
{
    sqlite3* h = sqliteHandle(m_db);
    if (!m_dropStatements || m_dropStatements->handle != h || !m_dropStatements->valid())
        m_dropStatements = std::make_shared<DropChainStatements>(h);
    return *m_dropStatements;
}

// Draws from a building to the first live node of each of its drops. Lines are appended to points,
// which is not cleared. Here the pkid of a line is that of the terminazione_nodi row, unlike in
// the two readers below: two drops that start at the same node with rows 7 and 9 give two lines on
// the same path.
bool RecordsModel::getTermPointsAbInEdificio(const QString& nodeCode, std::vector<TermPoint>& points,
                                         vyk::GPoint& origin)
{
    const char* caller = "RecordsModel::getTermPointsAbInEdificio";
    DbLocker locker(m_work);
    DropChainStatements& s = dropChainStatements();
    // Declared after the locker and so destroyed before it: the savepoint is released while the
    // lock is still held.
    ReadScope scope(s);
    QStringList drops;
    bool ok = eachRow(s.handle, s.drops, {nodeCode}, caller,
                      [&](const SqliteQuery& q) { drops << q.value(0).toString(); });
    // (node code, node-row key) of each drop's first live node row
    QSet<QPair<QString, int>> firsts;
    for (const QString& drop : drops) {
        // The call stands left of &&, so the remaining drops are still read after one of them
        // failed; the failure is only remembered in ok.
        ok = eachRow(s.handle, s.first, {drop}, caller,
                     [&](const SqliteQuery& q) { firsts.insert({q.value(0).toString(), q.value(1).toInt()}); })
            && ok;
    }
    bool originOk = true;
    // Without an origin no line can be made. That alone is no failure: the result is true with
    // nothing added, unless a statement failed.
    if (!readOrigin(s, nodeCode, caller, origin, originOk))
        return ok && originOk;
    for (const auto& first : firsts) {
        ok = livePoints(s, first.first, caller,
                        [&](const vyk::GPoint& p, int) { points.push_back(lineTo(origin, p, first.second)); })
            && ok;
    }
    return ok;
}

// Finds the nodes orderIncr steps along each drop that passes through this node. A node at orderid
// 2 of a drop is joined to the rows at orderid 3 with orderIncr 1, and to those at orderid 1 with
// -1. Where a drop has no row at that position, nothing is added.
bool RecordsModel::getTermPointsAbInOut(const QString& nodeCode, std::vector<TermPoint>& points, vyk::GPoint& origin,
                                    int orderIncr, QSet<int>& roles)
{
    const char* caller = "RecordsModel::getTermPointsAbInOut";
    DbLocker locker(m_work);
    DropChainStatements& s = dropChainStatements();
    ReadScope scope(s);
    QVector<QPair<QString, int>> places;
    bool ok = eachRow(s.handle, s.places, {nodeCode}, caller, [&](const SqliteQuery& q) {
        // The same drop and position can come twice when only the role differs, since distinct
        // covers all three columns. The set of neighbours below absorbs that, so a neighbour
        // shared by several drops is looked up once.
        places.append({q.value(0).toString(), q.value(1).toInt()});
        roles.insert(q.value(2).toInt());
    });
    QSet<QString> neighbours;
    for (const auto& place : places) {
        ok = eachRow(s.handle, s.neighbours, {place.first, place.second + orderIncr}, caller,
                     [&](const SqliteQuery& q) { neighbours.insert(q.value(0).toString()); })
            && ok;
    }
    bool originOk = true;
    if (!readOrigin(s, nodeCode, caller, origin, originOk))
        return ok && originOk;
    for (const QString& neighbour : neighbours) {
        ok = livePoints(s, neighbour, caller,
                        [&](const vyk::GPoint& p, int pkid) { points.push_back(lineTo(origin, p, pkid)); })
            && ok;
    }
    return ok;
}

// The opposite view to getTermPointsAbInEdificio: from a node to the buildings of the drops in
// which it stands at orderid 0. roles is filled even if no line can be drawn, because that happens
// before the points are looked at.
bool RecordsModel::getTermPointsAbOutEdificio(const QString& nodeCode, std::vector<TermPoint>& points,
                                          vyk::GPoint& origin, QSet<int>& roles)
{
    const char* caller = "RecordsModel::getTermPointsAbOutEdificio";
    DbLocker locker(m_work);
    DropChainStatements& s = dropChainStatements();
    ReadScope scope(s);
    // The buildings come with their points in the same read: each point row once, whatever
    // roles the node has in the drops that reach it.
    QSet<QPair<QString, int>> seen;
    std::vector<std::pair<vyk::GPoint, int>> buildings;
    bool ok = eachRow(s.handle, s.served, {nodeCode}, caller, [&](const SqliteQuery& q) {
        roles.insert(q.value(1).toInt());
        const QVariant pkid = q.value(3);
        // pkid is null when the left join found no live point row for the building. A building
        // reached by two drops with roles 1 and 3 comes as two rows with one pkid: both roles are
        // kept, but only one line is drawn.
        if (pkid.isNull() || seen.contains({q.value(0).toString(), pkid.toInt()}))
            return;
        // Marked before the point is decoded, so an unreadable point is logged once and not again
        // for each role.
        seen.insert({q.value(0).toString(), pkid.toInt()});
        vyk::GPoint point(0, 0, 0);
        if (!vyk::wkbToPoint(point, q.rawValue(2), {"nodi_pt", q.value(0)})) {
            qDebug() << caller << "node" << q.value(0).toString() << "skipped: no readable point";
            return;
        }
        buildings.emplace_back(point, pkid.toInt());
    });
    bool originOk = true;
    if (!readOrigin(s, nodeCode, caller, origin, originOk))
        return ok && originOk;
    for (const auto& [point, pkid] : buildings)
        points.push_back(lineTo(origin, point, pkid));
    return ok && originOk;
}

bool RecordsModel::saveNewTerminazioneAB(const QString& nomeDrop, int nodoEdificio, int nodoSorgente, int fk_sheath_id,
                                     int fk_impianto, int fk_term_tipo_nodo)
{
    const char* caller = "RecordsModel::saveNewTerminazioneAB";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    // Turns a pkid into the node's code. The result is empty for an unknown pkid and for a row
    // with source 3, so both end in the refusal below.
    const auto liveNode = [&](int pkid) {
        return lifecycle::value(m_db, QStringLiteral("select code from nodi_pt where pkid=? and source<>3"), {pkid},
                                caller)
            .toString();
    };
    const QString building = liveNode(nodoEdificio);
    const QString feeder = liveNode(nodoSorgente);
    if (building.isEmpty() || feeder.isEmpty()) {
        qDebug() << caller << "refused: node" << (building.isEmpty() ? nodoEdificio : nodoSorgente)
                 << "is no live node";
        return false;
    }
    // Both codes are settled before the savepoint opens, and without either of them nothing is
    // written.
    const QString dropCode = suggestNewCode(QStringLiteral("terminazione_drop"), QStringLiteral("D"));
    const QString nodeRowCode = suggestNewCode(QStringLiteral("terminazione_nodi"), QStringLiteral("N"));
    if (dropCode.isEmpty() || nodeRowCode.isEmpty())
        return false;
    Savepoint scope(m_db, "new_drop", &m_scopeJournal);
    // The chain stops at the first step that fails, so release() is reached only after both
    // inserts. addRecord gets the code apart from the value list: the first insert has seven marks
    // and four listed values, which leaves code, source and created to addRecord. The second row
    // refers to the drop by dropCode and names no orderid, so that column takes its default.
    return scope.begin()
        && addRecord(QStringLiteral("INSERT INTO terminazione_drop(dt_local,code,source,created,code_building,nome,"
                                    "fk_sheath_id,fk_impianto)\n        VALUES (datetime('now'),?,?,?,?,?,?,?)"),
                     QStringLiteral("terminazione_drop"), dropCode,
                     {building, nomeDrop, fk_sheath_id, fk_impianto})
        && addRecord(QStringLiteral("INSERT INTO terminazione_nodi(dt_local,code,source,created,code_drop,code_node,"
                                    "fk_term_tipo_nodo)\n        VALUES (datetime('now'),?,?,?,?,?,?)"),
                     QStringLiteral("terminazione_nodi"), nodeRowCode,
                     {dropCode, feeder, fk_term_tipo_nodo})
        && scope.release();
}
