// Route lengths and sub-routes, sheath passages and house numbers as the record lifecycle
// uses them, and the lock-free parts of the form readers that create a missing row.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "edimodel.h" // the form value rules
#include "formrecord.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "softdelete.h"
#include "sqlitehandle.h"
#include "storedgeometry.h"
#include "subroutes.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>


namespace {

// The route a route, sub-route or added-piece code belongs to.
QString parentRoute(const QString& code)
{
    QString parent = code;
    const int addu = code.indexOf(QLatin1String("_ADDU"));
    if (addu >= 0)
        parent = code.left(addu);
    const int sub = code.indexOf(QLatin1String("_SUB_"));
    if (sub >= 0)
        parent = code.left(sub);
    return parent;
}

// The sub-route count and length of a route's main infrastructure row (0 when it has none).
bool readMainInfLength(QSqlDatabase& db, const QString& table, const QString& parent, const char* caller,
                       int& subRoutes, qint64& sum)
{
    QSqlQuery main(db);
    main.prepare(QStringLiteral("select num_tratti,lun_tratto_cm from %1 where code_tratta=:1").arg(table));
    main.bindValue(0, parent);
    bool readOk = main.exec();
    if (readOk && main.next()) {
        subRoutes = main.value(0).toInt();
        sum = main.value(1).toLongLong();
    }
    readOk = readOk && !main.lastError().isValid();
    if (!readOk)
        qDebug() << caller << "Db error:" << main.lastError().text();
    return readOk;
}

// Adds the lengths of the route's sub-routes 1 to count; false when the read fails.
bool addSubRouteLengths(QSqlDatabase& db, const QString& table, const QString& parent, int count, const char* caller,
                        qint64& sum)
{
    QSqlQuery q(db);
    return subroutes::addLengths(q, table, parent, count, caller, sum);
}

// Rows of sub-routes above the route's count, or of nothing the route knows, go: every live
// row listed but the ones of the route itself, its added piece and its sub-routes 1 to count.
void pruneStaleInfRows(RecordsModel& model, const QString& table, const QString& parent, int count, const char* caller)
{
    QStringList listed;
    if (!model.getTratteInfCodes(parent, listed))
        return;
    // A row that could not be read as valid is not deleted for it: the pruning waits.
    QSet<QString> valid;
    QVariantList codes;
    if (!lifecycle::column(model.db(),
                           QStringLiteral("select code from %1 where code_tratta=? or code_tratta=?").arg(table),
                           {parent, parent + QLatin1String("_ADDU")}, caller, codes))
        return;
    for (const QVariant& c : codes)
        valid.insert(c.toString());
    QSqlQuery subs(model.db());
    subs.setForwardOnly(true);
    if (!lifecycle::run(subs,
                        QStringLiteral("select code,code_tratta from %1 where code_tratta>=? and code_tratta<?").arg(table),
                        {parent + subroutes::kMark, parent + QLatin1String("_SUB`")}, caller))
        return;
    while (subs.next()) {
        const int number = subroutes::number(subs.value(1).toString(), parent);
        if (number >= 1 && number <= count)
            valid.insert(subs.value(0).toString());
    }
    if (subs.lastError().isValid()) {
        qDebug() << caller << "Db error:" << subs.lastError().text();
        return;
    }
    for (const QString& code : listed) {
        if (!valid.contains(code) && !model.deleteTrattaInf(code))
            break;
    }
}

} // namespace

bool RecordsModel::getTratteInfCodes(const QString& trattaCode, QStringList& codes)
{
    QVariantList read;
    bool ok;
    if (currentFormat() == 1) {
        ok = lifecycle::column(m_db, QStringLiteral("select code from tratte_inf_ab where code_tratta=? and source!=3"),
                               {trattaCode}, "RecordsModel::getTratteInfCodes", read);
    } else {
        // A range of the code_tratta index: every text that starts with "<route>_SUB_" sorts
        // at or after it and before "<route>_SUB`" ('`' follows '_'). LIKE would read the
        // "_" of a code as a wildcard and scan the table.
        const QString from = trattaCode + QLatin1String("_SUB_");
        const QString to = trattaCode + QLatin1String("_SUB`");
        ok = lifecycle::column(m_db,
                               QStringLiteral("select code from tratte_inf where code_tratta=? and source!=3 union all "
                                              "select code from tratte_inf where code_tratta>=? and code_tratta<? "
                                              "and source!=3"),
                               {trattaCode, from, to}, "RecordsModel::getTratteInfCodes", read);
    }
    for (const QVariant& v : read)
        codes << v.toString();
    return ok;
}

int RecordsModel::getTratteLnGisLun(const QString& trattaCode, bool lock)
{
    QVector<int> lengths;
    getTratteLnGisLuns({trattaCode}, lengths, lock);
    return lengths.value(0);
}

namespace {

// The geometry of each route asked for, by its position in the list: one lookup per code, or
// for most of the table one pass over it. False (logged) after a database error.
bool readRouteLines(sqlite3* h, const QStringList& codes, const char* caller,
                    const std::function<void(int, const QByteArray&)>& found)
{
    const auto failed = [&](const SqliteQuery& q) {
        qDebug() << caller << "Db error:" << (q.isValid() ? q.lastError() : QString::fromUtf8(sqlite3_errmsg(h)));
        return false;
    };
    constexpr int kManyCodes = 1000;
    bool pass = false;
    if (codes.size() >= kManyCodes) {
        SqliteQuery count(h, "select count(*) from tratte_ln");
        if (!count.isValid() || !count.exec() || !count.next())
            return failed(count);
        pass = codes.size() * 4 >= count.value(0).toLongLong();
    }
    if (!pass) {
        SqliteQuery geom(h, "SELECT a.geom FROM tratte_ln a where a.code=?1");
        for (int i = 0; i < codes.size(); ++i) {
            geom.bindValue(0, codes.at(i));
            if (!geom.isValid() || !geom.exec())
                return failed(geom);
            if (geom.next())
                found(i, geom.rawValue(0));
            if (!geom.lastError().isEmpty())
                return failed(geom);
            geom.finish();
        }
        return true;
    }
    QHash<QString, QVector<int>> wanted; // code -> its positions in the list
    for (int i = 0; i < codes.size(); ++i)
        wanted[codes.at(i)].append(i);
    SqliteQuery all(h, "select code,geom from tratte_ln order by rowid");
    if (!all.isValid() || !all.exec())
        return failed(all);
    while (!wanted.isEmpty() && all.next()) {
        // The first row of a code counts, as a lookup by code gives it.
        const auto asked = wanted.find(all.value(0).toString());
        if (asked == wanted.end())
            continue;
        for (const int i : qAsConst(*asked))
            found(i, all.rawValue(1));
        wanted.erase(asked);
    }
    return all.lastError().isEmpty() || failed(all);
}

} // namespace

bool RecordsModel::getTratteLnGisLuns(const QStringList& trattaCodes, QVector<int>& lengthsCm, bool lock)
{
    const char* caller = "RecordsModel::getTratteLnGisLun";
    std::unique_ptr<DbLocker> locker(lock ? new DbLocker(m_work) : nullptr);
    lengthsCm = QVector<int>(trattaCodes.size(), 0);
    // One read transaction for a set: the file is locked and checked once. A single route is
    // one select, consistent by itself; the form asks for one at a time.
    const bool several = trattaCodes.size() > 1;
    Savepoint scope(m_db, "gis_lengths");
    if (several)
        scope.begin();
    geos::io::WKBReader reader(*geometryFactory());
    const bool ok = readRouteLines(sqliteHandle(m_db), trattaCodes, caller, [&](int i, const QByteArray& wkb) {
        if (wkb.isEmpty())
            return;
        try {
            // Stored as a length by the callers: an unreadable or unusable line measures 0.
            const std::unique_ptr<geos::geom::Geometry> line = vyk::usableStored(
                reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size())),
                {"tratte_ln", trattaCodes.at(i)});
            lengthsCm[i] = line ? measureRouteCm(*line) : 0;
        } catch (const std::exception& e) {
            qDebug() << caller << "route" << trattaCodes.at(i) << "geometry not readable:" << e.what();
        }
    });
    if (several)
        scope.release();
    return ok;
}

bool RecordsModel::updFormTratteLn(const QString& trattaLnCode)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "upd_tratte_ln_op");
    return op.begin() && op.finish(updFormTratteLnNoLock(trattaLnCode));
}

bool RecordsModel::updFormTratteLnNoLock(const QString& trattaLnCode, int keepSubRoutes)
{
    const char* caller = "RecordsModel::updFormTratteLn";
    const QString table = currentFormat() == 1 ? QStringLiteral("tratte_inf_ab") : QStringLiteral("tratte_inf");
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString parent = parentRoute(trattaLnCode);
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, parent, false);

    Savepoint scope(m_db, "upd_tratte_ln", &m_scopeJournal);
    if (!scope.begin())
        return false;
    bool result = true;
    int subRoutes = 0;
    qint64 sum = 0;
    bool readOk = readMainInfLength(m_db, table, parent, caller, subRoutes, sum);
    if (!trattaLnCode.contains(QLatin1String("_ADDU"))) {
        readOk = readOk && addSubRouteLengths(m_db, table, parent, subRoutes, caller, sum);
        result = readOk
            && lifecycle::exec(m_db,
                               QStringLiteral("update tratte_ln set lunghezza_cm=?, id_master=null, %1, dt_local=? "
                                              "where code=? and ifnull(lunghezza_cm,0)!=? and source!=3")
                                   .arg(QLatin1String(lifecycle::kChangeSource)),
                               {sum, now, parent, sum}, caller);
    }
    pruneStaleInfRows(*this, table, parent, std::max(subRoutes, keepSubRoutes), caller);
    // Inside the caller's operation: a refresh that fails fails it, so it rolls back.
    if (!m_cacheHolder.updateAll())
        result = false;
    if (!scope.release())
        return false;
    return result;
}

bool RecordsModel::setFormRoeCivicoId(const QVariantMap& toSave)
{
    DbLocker locker(m_work);
    return setFormRoeCivicoIdNoLock(toSave);
}

bool RecordsModel::setFormRoeCivicoIdNoLock(const QVariantMap& toSave)
{
    const char* caller = "RecordsModel::setFormRoeCivicoId";
    QVariant res;
    QVariant bus;
    if (formrecord::refuseReadOnly(*this, caller) || !formrecord::count(toSave, QStringLiteral("num_ui_res"), caller, res)
        || !formrecord::count(toSave, QStringLiteral("num_ui_bus"), caller, bus))
        return false;
    int changed = 0;
    const bool ok = lifecycle::exec(
        m_db,
        QStringLiteral("update roe_civici set notes=?, etichetta_node=?, topo=?, strada=?, civico=?, esponente=?, "
                       "num_ui_res=?, num_ui_bus=?, id_master=null, dt_local=datetime('now'), %1 "
                       "where pkid=? and source!=3")
            .arg(QLatin1String(lifecycle::kChangeSource)),
        {EdiModel::bindFormText(toSave, QStringLiteral("notes"), false), EdiModel::bindFormText(toSave, QStringLiteral("etichetta_node"), true),
         EdiModel::bindFormText(toSave, QStringLiteral("topo"), true), EdiModel::bindFormText(toSave, QStringLiteral("strada"), true),
         EdiModel::bindFormText(toSave, QStringLiteral("civico"), true), EdiModel::bindFormText(toSave, QStringLiteral("esponente"), true),
         res, bus, toSave.value(QStringLiteral("pkid")).toInt()},
        caller, &changed);
    return ok && changed == 1;
}

// --- lock-free parts of the form readers

namespace {

QVariantMap readForm(QSqlDatabase& db, const QString& table, const char* keyColumn, const QString& key,
                     const QStringList& columns, const char* caller)
{
    QVariantMap form;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select %1 from %2 where %3=?").arg(columns.join(QLatin1Char(',')), table,
                                                                QLatin1String(keyColumn)));
    q.bindValue(0, key);
    const bool found = q.exec() && q.next();
    if (found) {
        for (int i = 0; i < columns.size(); ++i)
            form.insert(columns.at(i), q.value(i));
    }
    if (q.lastError().isValid())
        qDebug() << caller << "Db error:" << q.lastError().text();
    form.insert(QStringLiteral("rec_found"), found);
    return form;
}

const QStringList kInfAbColumns{"pkid", "code", "source", "code_tratta", "lun_tratto_cm", "num_tratti"};

} // namespace

QVariantMap RecordsModel::getFormTratteInfAbNoLock(const QString& trattaCode, bool originalMode)
{
    if (!originalMode)
        ensureTratteInfNoLock(trattaCode);
    return readForm(m_db, originalMode ? QStringLiteral("tratte_inf_ab_orig") : QStringLiteral("tratte_inf_ab"),
                    "code_tratta", trattaCode, kInfAbColumns, "RecordsModel::getFormTratteInfAb");
}

