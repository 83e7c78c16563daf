// Progress of the works on format-1 routes (`fk_avanza` of tratte_inf_ab) kept in step with
// the laying of the cables that run through them.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "formrecord.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace {

constexpr int kCivilWorksDone = 4;
constexpr int kCablesLaid = 5;

// Distinct values of the first column, in the order read.
QStringList distinctColumn(QSqlDatabase& db, const QString& sql, const QString& key, const char* caller, bool* ok)
{
    QVariantList values;
    *ok = lifecycle::column(db, sql, {key}, caller, values);
    QStringList out;
    QSet<QString> seen;
    for (const QVariant& v : values) {
        const QString text = v.toString();
        if (!seen.contains(text)) {
            seen.insert(text);
            out << text;
        }
    }
    return out;
}

// One UPDATE of the route's live progress rows beyond a bound, with its cache step and map
// reload; below (raise) or above (lower) the bound the row takes the target.
bool moveRouteProgress(RecordsModel& records, const QString& route, int target, bool raise, const char* caller)
{
    bool ok = false;
    {
        DbLocker locker(records.workDb());
        OperationScope op(records.db(), records.scopeJournal(), records.cacheHolder(), "route_progress");
        if (!formrecord::refuseReadOnly(records, caller) && op.begin()) {
            ok = lifecycle::exec(records.db(),
                                 QStringLiteral("update tratte_inf_ab set fk_avanza=?, id_master=null, %1, "
                                                "dt_local=? where code_tratta=? and source<>3 and fk_avanza%2?")
                                     .arg(QLatin1String(lifecycle::kChangeSource), raise ? "<" : ">"),
                                 {target,
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  route, target},
                                 caller);
        }
        records.cacheHolder().appendNodo(CacheHolder::QueueTrattaModi, route, false);
        ok = op.finish(ok);
    }
    records.noteReload(ReloadNotice::Routes);
    records.mapChanged();
    return ok;
}

// The sheath's live routes, each once in the order read, and among them those that are now
// fully laid: none of the route's live links leads to a live unlaid sheath. One read for both.
bool readSheathRoutes(QSqlDatabase& db, const QString& sheath, const char* caller, QStringList& routes,
                      QStringList& laid)
{
    QSqlQuery q(db);
    if (!lifecycle::run(q,
                        QStringLiteral("select l.code_tratta, not exists (select 1 from tratte_sheath o join sheath s "
                                       "on s.code=o.code_sheath and s.source<>3 and s.posato=0 "
                                       "where o.code_tratta=l.code_tratta and o.source<>3) "
                                       "from tratte_sheath l where l.code_sheath=? and l.source<>3"),
                        {sheath}, caller))
        return false;
    QSet<QString> seen;
    while (q.next()) {
        const QString route = q.value(0).toString();
        if (seen.contains(route))
            continue;
        seen.insert(route);
        routes << route;
        if (q.value(1).toBool())
            laid << route;
    }
    if (q.lastError().isValid()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    return true;
}

// Gives the progress to the laid routes: one UPDATE for them all, and when that fails, one per
// route, so that a failing route is left as it was and not counted while the others are set.
// The number of routes set.
int setProgressOfLaidRoutes(QSqlDatabase& db, const QStringList& laid, int fk_avanzamento, const char* caller)
{
    if (laid.isEmpty())
        return 0;
    const QString update = QStringLiteral("update tratte_inf_ab set fk_avanza=?, id_master=null, %1, "
                                          "dt_local=datetime('now') where source<>3 and ")
                               .arg(QLatin1String(lifecycle::kChangeSource));
    QSqlQuery all(db);
    if (all.prepare(update + QLatin1String("code_tratta in (select value from json_each(?))"))) {
        all.bindValue(0, fk_avanzamento);
        all.bindValue(1, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(laid)).toJson(QJsonDocument::Compact)));
        if (all.exec())
            return laid.size();
    }
    qDebug() << caller << "Db error:" << all.lastError().text() << "- setting the routes one by one";
    all.finish();

    QSqlQuery one(db);
    if (!one.prepare(update + QLatin1String("code_tratta=?"))) {
        qDebug() << caller << "Db error:" << one.lastError().text();
        return 0;
    }
    int updated = 0;
    for (const QString& route : laid) {
        one.bindValue(0, fk_avanzamento);
        one.bindValue(1, route);
        if (one.exec())
            ++updated;
        else
            qDebug() << caller << "Db error:" << one.lastError().text();
    }
    return updated;
}

} // namespace

bool RecordsModel::setTrattaCaviPosati(const QString& trattaLnCode)
{
    return moveRouteProgress(*this, trattaLnCode, kCablesLaid, true, "RecordsModel::setTrattaCaviPosati");
}

bool RecordsModel::setTrattaRealizzatoCivile(const QString& trattaLnCode)
{
    return moveRouteProgress(*this, trattaLnCode, kCivilWorksDone, false, "RecordsModel::setTrattaRealizzatoCivile");
}

int RecordsModel::setAvanzamentoCavo(const QString& cavoCode, int fk_avanzamento)
{
    const char* caller = "RecordsModel::setAvanzamentoCavo";
    int result = 0;
    {
        DbLocker locker(m_work);
        if (formrecord::refuseReadOnly(*this, caller))
            return 0;
        // The statements and the counter refresh commit together, once per sheath.
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "laying_progress");
        if (!op.begin())
            return 0;
        QStringList routes, laid;
        const bool read = readSheathRoutes(m_db, cavoCode, caller, routes, laid);
        for (const QString& route : qAsConst(routes))
            m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route, false);

        // A read that failed part-way sets nothing.
        result = read ? setProgressOfLaidRoutes(m_db, laid, fk_avanzamento, caller) : 0;
        if (!op.finish(result > 0))
            result = 0;
    }
    if (result > 0) {
        noteReload(ReloadNotice::Routes);
        mapChanged();
    }
    return result;
}

int RecordsModel::setAvanzamentoCavoByTratta(const QString& trattaLnCode, int fk_avanzamento)
{
    QStringList sheaths;
    {
        DbLocker locker(m_work);
        bool ok = false;
        sheaths = distinctColumn(
            m_db, QStringLiteral("select code_sheath from tratte_sheath where code_tratta=? and source<>3"),
            trattaLnCode, "RecordsModel::setAvanzamentoCavoByTratta", &ok);
    }
    // Each sheath takes the lock for itself.
    int total = 0;
    for (const QString& sheath : sheaths)
        total += setAvanzamentoCavo(sheath, fk_avanzamento);
    return total;
}

int RecordsModel::setCaviPosatiByTratta(const QString& trattaLnCode)
{
    const char* caller = "RecordsModel::setCaviPosatiByTratta";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return 0;
    Savepoint scope(m_db, "cables_laid", &m_scopeJournal);
    if (!scope.begin())
        return 0;
    bool ok = false;
    const QStringList sheaths = distinctColumn(
        m_db, QStringLiteral("select code_sheath from tratte_sheath where code_tratta=? and source<>3"), trattaLnCode,
        caller, &ok);
    int result = 0;
    for (const QString& sheath : sheaths) {
        // An already laid sheath matches nothing and still counts; a failed UPDATE does not.
        if (lifecycle::exec(m_db,
                            QStringLiteral("update sheath set posato=1, id_master=null, %1, dt_local=datetime('now') "
                                           "where code=? and source<>3 and posato=0")
                                .arg(QLatin1String(lifecycle::kChangeSource)),
                            {sheath}, caller))
            ++result;
    }
    return scope.release() ? result : 0;
}
