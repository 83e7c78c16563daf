// Route forms of format-0 projects: the route line with its ends, lengths and contents, the
// route infrastructure rows with their sub-routes, and the length written from a geometry.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "dbase.h"
#include "vykproj.h"
#include "formrecord.h"
#include "storedgeometry.h"
#include "subroutes.h"
#include "routelnform.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"

#include <QDebug>

#include <cmath>
#include <memory>
#include <sstream>

#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/io/WKBReader.h>

namespace {

// Keys that readFormTratteInfNoLock turns into integers in one go; the other columns stay as read
// unless it converts them one by one.
const QStringList kInfIntKeys{"pkid", "source", "created"};

// Parses stored WKB bytes. The reader throws on malformed input, so a caller needs a try block, as
// addLineDetails has. The geometry refers to the factory, which must outlive it.
std::unique_ptr<geos::geom::Geometry> readWkb(const geos::geom::GeometryFactory& factory, const QByteArray& wkb)
{
    geos::io::WKBReader reader(factory);
    // The explicit size matters: WKB contains zero bytes, and a string built from the pointer
    // alone would stop at the first one.
    std::istringstream in(std::string(wkb.constData(), size_t(wkb.size())));
    return reader.read(in);
}

} // namespace

// Gives the length in whole centimetres, so 12.344 metres becomes 1234. A failed projection gives
// 0, which a caller can't tell from a line without length.
int RecordsModel::measureRouteCm(const geos::geom::Geometry& line)
{
    vyk::Proj& proj = m_services.projections;
    bool ok = false;
    // The coordinates are in 3857, which stretches distances away from the equator, so the length
    // is measured in 32632 instead.
    const double metres = proj.length(proj.getProjection(3857), proj.getProjection(32632), line, ok);
    return ok ? vyk::roundToInt(metres * 100.0) : 0; // a length past int's range saturates
}

// --- route infrastructure

QVariantMap RecordsModel::readFormTratteInfNoLock(const QString& trattaCode, bool originalMode)
{
    const char* caller = "RecordsModel::getFormTratteInf";
    // The subquery counts the live rows whose code_tratta is this one plus _ADDU: for route T5 it
    // looks for T5_ADDU. It reads the same %1 table as the main row, so both come from the same
    // set of data.
    const QString sql = formrecord::tablesSql(
        QStringLiteral("select pkid,code,source,created,notes,code_tratta,fk_proprietario,fk_diritto,fk_categoria_inf,"
                       "fk_tipologia,fk_segnalazione,fk_lato,fk_sedeposa,fk_superficieposa,profondita_cm,"
                       "dist_centro_cm,fk_stato,fk_materiale,data_messa_esercizio,fk_fondo,num_tratti,lun_tratto_cm,"
                       "ripristino_cm,(select count(*) from %1 b where b.code_tratta=a.code_tratta||'_ADDU' and b.source<>3) "
                       "as num_addu,sondata,utilizzabile,rl_num_cavi,rl_num_tubi,is_delivery "
                       "from %1 a where a.code_tratta=?"),
        {QStringLiteral("tratte_inf")}, originalMode);
    QVariantMap form;
    const formrecord::Read read = formrecord::readRow(m_db, sql, trattaCode, caller, form);
    if (read == formrecord::Read::Failed)
        return QVariantMap();
    const bool found = read == formrecord::Read::Found;
    form.insert(QStringLiteral("rec_found"), found);
    // The kind of row is told from its code alone: T5_SUB_2 is a sub-route and T5_ADDU sets
    // is_addu. Both flags stay false when no row was found.
    form.insert(QStringLiteral("is_sub"), found && trattaCode.contains(QLatin1String("_SUB_")));
    form.insert(QStringLiteral("is_addu"), found && trattaCode.contains(QLatin1String("_ADDU")));
    if (!found)
        return form;
    formrecord::toInts(form, kInfIntKeys);
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    form.insert(QStringLiteral("data_messa_esercizio"),
                formrecord::dateToForm(form.value(QStringLiteral("data_messa_esercizio"))));
    // NULL converts to 0 as well, so an unset state is shown as 1. The change is made in the form
    // alone, and reaches the row when the form is saved.
    if (form.value(QStringLiteral("fk_stato")).toInt() == 0)
        form.insert(QStringLiteral("fk_stato"), 1);
    form.insert(QStringLiteral("num_addu"), form.value(QStringLiteral("num_addu")).toInt());
    return form;
}

// Makes any missing rows first, then reads, so opening a form can write to the database. In
// original mode or in a read-only project a missing row stays missing and comes back with
// rec_found false. Use readFormTratteInfNoLock where a read must not write.
QVariantMap RecordsModel::getFormTratteInfNoLock(const QString& trattaCode, bool originalMode)
{
    // A read-only project gets no rows made on its behalf.
    if (!originalMode && getCurrentEditMode() != 1)
        ensureTratteInfNoLock(trattaCode);
    return readFormTratteInfNoLock(trattaCode, originalMode);
}

QVariantMap RecordsModel::getFormTratteInf(const QString& trattaCode, bool originalMode)
{
    DbLocker locker(m_work);
    return getFormTratteInfNoLock(trattaCode, originalMode);
}

// Sub-routes are numbered from 1: route T7 with a count of 3 gives T7_SUB_1, T7_SUB_2 and
// T7_SUB_3, in that order. A refused count or a count of 0 gives an empty list. The lock is taken
// per sub-route by getFormTratteInf, not across the loop.
QVariantList RecordsModel::getFormTratteInfSub(const QString& trattaCode, int num_tratti, bool originalMode)
{
    QVariantList list;
    if (subroutes::refuseShownCount(trattaCode, num_tratti, "RecordsModel::getFormTratteInfSub"))
        return list;
    for (int i = 1; i <= num_tratti; ++i)
        list << getFormTratteInf(QStringLiteral("%1_SUB_%2").arg(trattaCode).arg(i), originalMode);
    return list;
}

bool RecordsModel::setFormTratteInf(const QVariantMap& toSave)
{
    using namespace formrecord;
    // The route's code is used just for the refresh after the row is written and is not among the
    // saved columns. The form must still carry it, or the refresh has no route to work on.
    const QString codeTratta = toSave.value(QStringLiteral("code_tratta")).toString();
    Update update;
    update.caller = "RecordsModel::setFormTratteInf";
    update.table = QStringLiteral("tratte_inf");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    // Columns and values are two lists matched by position. A column added below needs its value
    // at the same place in the other list, or the values after it land in the wrong columns.
    update.columns << QStringLiteral("notes");
    update.values << textOrNull(toSave, QStringLiteral("notes"));
    for (const char* column : {"fk_proprietario", "fk_diritto", "fk_categoria_inf", "fk_tipologia", "fk_segnalazione",
                               "fk_lato", "fk_sedeposa", "fk_superficieposa", "profondita_cm", "dist_centro_cm",
                               "fk_stato", "fk_materiale"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    update.columns << QStringLiteral("data_messa_esercizio") << QStringLiteral("fk_fondo")
                   << QStringLiteral("num_tratti") << QStringLiteral("lun_tratto_cm");
    update.values << formDate(toSave, QStringLiteral("data_messa_esercizio"))
                  << asGiven(toSave, QStringLiteral("fk_fondo")) << asGiven(toSave, QStringLiteral("num_tratti"))
                  << integer(toSave, QStringLiteral("lun_tratto_cm"));
    for (const char* column : {"ripristino_cm", "sondata", "utilizzabile", "rl_num_cavi", "rl_num_tubi", "is_delivery"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    // The refresh of the route line is handed to write as a step that reports success or failure.
    // The lambda holds its own copy of the code.
    return write(*this, update, [this, codeTratta] { return updFormTratteLnNoLock(codeTratta); }, nullptr,
                 Reload::Routes);
}

// Writes a length onto the infrastructure row of a route and refreshes the route line from it.
// Pass lock as false when the caller already holds the lock.
bool RecordsModel::updateTratteInfLen(int routePkid, int lengthCm, bool lock)
{
    const char* caller = "RecordsModel::updateTratteInfLen";
    // Declared before the operation scope, so it is destroyed after it and the lock outlasts the
    // whole operation.
    std::unique_ptr<DbLocker> locker(lock ? new DbLocker(m_work) : nullptr);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString code = getNttCodeNoLock(1, routePkid);
    // The table depends on the project format: tratte_inf for format 0, tratte_inf_ab for the
    // others.
    const QString table = currentFormat() != 0 ? QStringLiteral("tratte_inf_ab") : QStringLiteral("tratte_inf");
    // Inside a caller's operation this nests and refreshes within it; on its own it is one
    // operation, rows and counters committed together.
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "tratte_inf_len");
    // The chain stops at the first failure: without a begun operation nothing is written, and
    // without the new length the route line is not refreshed. The refresh has to come second so
    // that it works from the length just stored.
    const bool result = op.begin()
        && lifecycle::exec(m_db,
                           QStringLiteral("update %1 set lun_tratto_cm=?, id_master=null, %2, dt_local=? "
                                          "where code_tratta=? and source<>3")
                               .arg(table, QLatin1String(lifecycle::kChangeSource)),
                           {lengthCm, now, code}, caller)
        && updFormTratteLnNoLock(code);
    // The route is queued while the operation is still open, before finish settles it.
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, code, false);
    return op.finish(result);
}

// --- route line

namespace routeform {

namespace {

// Adds what the route row itself doesn't hold: end nodes, GIS length, attachment counts and
// groups. The form must already contain the code, which keys the lookups, and the caller must hold
// the lock.
void addLineDetails(RecordsModel& model, QVariantMap& form, const QByteArray& wkb, bool originalMode, const char* caller)
{
    const QString code = form.value(QStringLiteral("code")).toString();
    // Ends and GIS length; a geometry that is no multi-line string offers neither.
    int nodeA = 0, nodeB = 0, gisCm = 0;
    // An unreadable geometry must not cost the user the form. The exception is logged and whatever
    // was not yet worked out stays 0, while the counts and groups below are still filled in.
    try {
        std::unique_ptr<geos::geom::Geometry> geometry =
            wkb.isEmpty() ? nullptr : vyk::usableStored(readWkb(*model.geometryFactory(), wkb), {"tratte_ln", code});
        // The cast gives null for an empty blob as well as for a plain line string, so both end in
        // the log line. The pointer borrows from geometry, which stays the owner.
        const auto* lines = dynamic_cast<const geos::geom::MultiLineString*>(geometry.get());
        if (!lines) {
            qDebug() << caller << "route" << code << "has no multi-line geometry";
        } else {
            gisCm = model.measureRouteCm(*lines);
            const std::size_t parts = lines->getNumGeometries();
            // A multi-line string may have no parts, and a part may have no points; taking a
            // coordinate from either would be invalid, hence the tests before the lookup. Original
            // mode skips the node lookup, and both nodes then read 0.
            const auto* first = parts ? lines->getGeometryN(0) : nullptr;
            const auto* last = parts ? lines->getGeometryN(parts - 1) : nullptr;
            if (!originalMode && first && last && !first->isEmpty() && !last->isEmpty()) {
                // The route starts at the first point of its first part and ends at the last point
                // of its last part. With parts (0,0)-(5,0) and (5,0)-(9,0), a is (0,0) and b is
                // (9,0). The stored order of the parts therefore decides which end is which.
                const geos::geom::Coordinate a = first->getCoordinateN(0);
                const geos::geom::Coordinate b = last->getCoordinateN(last->getNumPoints() - 1);
                nodeA = model.nearestNode(vyk::GPoint(a.x, a.y), 1.0);
                nodeB = model.nearestNode(vyk::GPoint(b.x, b.y), 1.0);
                // A result of 0 is taken as no node at this end, and the form carries the bare
                // position instead. The position keys exist only in that case.
                if (nodeA == 0) {
                    form.insert(QStringLiteral("nodo_a_posx"), a.x);
                    form.insert(QStringLiteral("nodo_a_posy"), a.y);
                }
                if (nodeB == 0) {
                    form.insert(QStringLiteral("nodo_b_posx"), b.x);
                    form.insert(QStringLiteral("nodo_b_posy"), b.y);
                }
            }
        }
    } catch (const std::exception& e) {
        qDebug() << caller << "route" << code << "geometry not readable:" << e.what();
    }
    // Set on every path, so the form has these three keys even without a usable geometry.
    form.insert(QStringLiteral("lunghezza_gis"), gisCm);
    form.insert(QStringLiteral("nodo_a"), nodeA);
    form.insert(QStringLiteral("nodo_b"), nodeB);

    // Photos and audio notes, whatever their state.
    int photos = 0, audio = 0;
    QSqlQuery q(model.db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select attach_type,count(*) from segment_photos where code_segment=? group by attach_type"));
    q.bindValue(0, code);
    if (q.exec()) {
        // There is one row per attachment type, and a type without rows leaves its count at 0.
        // Rows (0, 4) and (1, 2) give 4 photos and 2 audio notes; other types are ignored.
        while (q.next()) {
            if (q.value(0).toInt() == 0)
                photos = q.value(1).toInt();
            else if (q.value(0).toInt() == 1)
                audio = q.value(1).toInt();
        }
    }
    DBase::checkQueryError(QLatin1String(caller), q, true);
    form.insert(QStringLiteral("num_foto"), photos);
    form.insert(QStringLiteral("num_audio"), audio);

    // The route's groups, read under this lock.
    const QVariantMap groups = model.getGruppiDescrNtt(code, QStringLiteral("ntt_gr_tratte"));
    for (const char* key : {"gruppi_num", "gruppi_descr", "gruppi_first"})
        form.insert(QLatin1String(key), groups.value(QLatin1String(key)));
}

} // namespace

// Runs the caller's select for one route and completes the form. It returns true only for a found
// row. On false the form is either empty, after a failed read, or holds rec_found and has_inf as
// false, when there is no such route. The select must deliver geom, code and code_tratta_inf.
bool readLine(RecordsModel& model, const QString& sql, const QString& trattaCode, bool originalMode, const char* caller,
              QVariantMap& form)
{
    const formrecord::Read read = formrecord::readRow(model.db(), sql, trattaCode, caller, form);
    if (read == formrecord::Read::Failed) {
        form.clear();
        return false;
    }
    if (read == formrecord::Read::NotFound) {
        form = {{QStringLiteral("rec_found"), false}, {QStringLiteral("has_inf"), false}};
        return false;
    }
    // The geometry is taken out of the form, not copied, so the raw bytes don't travel on to the
    // page.
    const QByteArray wkb = form.take(QStringLiteral("geom")).toByteArray();
    // A route without a live infrastructure row has NULL here from the left join, which becomes an
    // empty string and so has_inf false.
    const QString infCode = form.value(QStringLiteral("code_tratta_inf")).toString();
    form.insert(QStringLiteral("rec_found"), true);
    form.insert(QStringLiteral("has_inf"), !infCode.isEmpty());
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    form.insert(QStringLiteral("code_tratta_inf"), infCode);
    addLineDetails(model, form, wkb, originalMode, caller);
    return true;
}

} // namespace routeform


QVariantMap RecordsModel::getFormTratteLn(const QString& trattaCode, bool originalMode)
{
    const char* caller = "RecordsModel::getFormTratteLn";
    DbLocker locker(m_work);
    // The order is the numbering of the placeholders: %1 is tratte_ln, %2 tratte_inf, and so on up
    // to %5 for collcavo. Insert a table in the middle and the statements below read from the
    // wrong ones.
    const QStringList tables{QStringLiteral("tratte_ln"), QStringLiteral("tratte_inf"),
                             QStringLiteral("tubi_in_tratte"), QStringLiteral("tratte_cavo"),
                             QStringLiteral("collcavo")};
    QVariantMap form;
    // The test b.source<>3 belongs in the join condition. In the where clause it would be NULL for
    // a route without infrastructure and would drop the route itself from the result.
    if (!routeform::readLine(
        *this,
        formrecord::tablesSql(
            QStringLiteral("select a.pkid,a.code,a.source,a.created,a.notes,a.notes_on_map,a.lunghezza_cm,"
                           "b.code as code_tratta_inf,b.fk_proprietario,b.fk_diritto,b.fk_categoria_inf,"
                           "b.fk_tipologia,b.fk_sedeposa,b.fk_materiale,a.geom,b.num_tratti,"
                           "(select count(*) from %2 c where c.code_tratta=a.code||'_ADDU' and c.source<>3) as num_addu,"
                           "b.lun_tratto_cm,b.ripristino_cm,b.rl_num_tubi,b.rl_num_cavi "
                           "from %1 a left join %2 b on b.code_tratta=a.code and b.source<>3 where a.code=?"),
            tables, originalMode),
        trattaCode, originalMode, caller, form))
        return form;
    const QString infCode = form.value(QStringLiteral("code_tratta_inf")).toString();
    formrecord::toInts(form, {"pkid", "source", "created", "num_tratti", "num_addu", "lun_tratto_cm", "ripristino_cm",
                              "rl_num_tubi", "rl_num_cavi"});

    // Fibres of the cables in the route's ducts, and the ducts.
    QStringList fibres;
    int ducts = 0;
    // Ducts hang on the infrastructure row, so without one there is nothing to look up and the
    // defaults apply.
    if (!infCode.isEmpty()) {
        QVariantList counts;
        // Goes from the route's ducts to the cables in them and on to the cable type, which holds
        // the fibre count. A dead row at any of the first three steps drops the cable; idcavo is
        // read by its plain name in both modes.
        lifecycle::column(m_db,
                          formrecord::tablesSql(
                              QStringLiteral("select d.nfibre from %3 t join %4 k on k.code_tubo=t.code_tubo and "
                                             "k.source<>3 join %5 c on c.code=k.code_collcavo and c.source<>3 "
                                             "join idcavo d on d.pkid=c.id_cavo "
                                             "where t.code_tratta_inf=? and t.source<>3"),
                              tables, originalMode),
                          {infCode}, caller, counts);
        for (const QVariant& n : counts)
            fibres << QString::number(n.toInt());
        // Ducts need a count of their own: the joins above leave out an empty duct and list a duct
        // with two cables twice.
        ducts = lifecycle::value(m_db,
                                 formrecord::tablesSql(QStringLiteral("select count(*) from %3 where "
                                                                      "code_tratta_inf=? and source<>3"),
                                                       tables, originalMode),
                                 {infCode}, caller)
                    .toInt();
    }
    // Cables with 24 and 48 fibres show as "24; 48". N.D. stands both for a route without
    // infrastructure and for ducts without cables.
    form.insert(QStringLiteral("num_cavi"), fibres.isEmpty() ? QStringLiteral("N.D.") : fibres.join(QLatin1String("; ")));
    form.insert(QStringLiteral("num_tubi"), ducts);

    return form;
}

QVariantMap RecordsModel::getLenTratti(const QString& trattaCode, int num_tratti, bool originalMode)
{
    // A summary for the route page: a missing sub-route counts 0, as in the route length,
    // and is not made here, so that looking at a route leaves nothing to send. The rows are
    // made when the sub-routes themselves are opened.
    // Only the sub-routes that have a row are read: the count may be anything a row holds.
    qint64 length = 0, restoration = 0;
    DbLocker locker(m_work);
    QVector<int> numbers;
    // Original mode has to name the same table that the read below will use, or the numbers found
    // would not match the rows.
    subroutes::existingNumbers(m_db, originalMode ? QStringLiteral("tratte_inf_orig") : QStringLiteral("tratte_inf"),
                               trattaCode, num_tratti, "RecordsModel::getLenTratti", numbers);
    for (const int i : qAsConst(numbers)) {
        // Calls the plain read and not getFormTratteInfNoLock, which would make missing rows.
        const QVariantMap sub =
            readFormTratteInfNoLock(QStringLiteral("%1_SUB_%2").arg(trattaCode).arg(i), originalMode);
        // The sums are 64-bit, so many large values don't overflow an int. NULL or a failed read
        // adds 0. With 1200 in sub-route 1, 800 in sub-route 3 and no sub-route 2, the length is
        // 2000.
        length += sub.value(QStringLiteral("lun_tratto_cm")).toLongLong();
        restoration += sub.value(QStringLiteral("ripristino_cm")).toLongLong();
    }
    return {{QStringLiteral("lun"), length}, {QStringLiteral("rip"), restoration}};
}

// Of all the fields getFormTratteLn shows, just the notes are saved here. The infrastructure
// columns go through setFormTratteInf, and the counts and ends are worked out again at the next
// read.
bool RecordsModel::setFormTratteLn(const QVariantMap& toSave)
{
    formrecord::Update update;
    update.caller = "RecordsModel::setFormTratteLn";
    update.table = QStringLiteral("tratte_ln");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes");
    update.values << formrecord::textOrNull(toSave, QStringLiteral("notes"));
    const QString code = toSave.value(QStringLiteral("code")).toString();
    // Notes don't affect the route's lengths, so no refresh step is passed, unlike in
    // setFormTratteInf. The second callback queues the route as changed, using the code from the
    // form.
    return formrecord::write(
        *this, update, nullptr, [this, code] { m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, code, false); },
        formrecord::Reload::Routes);
}
