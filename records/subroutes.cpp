/*
 * Finds a route's sub-route rows by reading one key range of the table and turning each key back
 * into its number. addLengths and existingNumbers share that read and differ in what their
 * callback does with the number; the callback of addLengths also takes further columns from the
 * same query, which is still on the row.
 */
#include "subroutes.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace subroutes {

const QLatin1String kMark("_SUB_");

// The digits must equal the number written back, so each sub-route has one spelling: for route T1
// the key T1_SUB_12 gives 12, while T1_SUB_012, T1_SUB_0 and T1_SUB_x give 0.
int number(const QString& key, const QString& route)
{
    if (!key.startsWith(route) || !key.midRef(route.size()).startsWith(kMark))
        return 0;
    const QString digits = key.mid(route.size() + kMark.size());
    bool ok = false;
    const int i = digits.toInt(&ok);
    return ok && i >= 1 && QString::number(i) == digits ? i : 0;
}

namespace {

// Reads the rows whose key begins with "<route>_SUB_" ('`' follows '_', so one range of the
// index holds exactly them) with the query, prepared from the text at its first use, and
// hands each row with its sub-route number (0 for none) to `row`. False (logged as
// "<caller> Db error:") when the read fails.
bool readRange(QSqlQuery& q, const QString& sql, const QString& route, const char* caller,
               const std::function<void(int number)>& row)
{
    bool ok = true;
    // A query that already has a text keeps it, table name included, and is just bound again; so a
    // kept query must not be passed in with another table.
    if (q.lastQuery().isEmpty()) {
        q.setForwardOnly(true);
        ok = q.prepare(sql);
    }
    if (ok) {
        q.bindValue(0, route + kMark);
        q.bindValue(1, route + QLatin1String("_SUB`"));
        ok = q.exec();
    }
    while (ok && q.next())
        row(number(q.value(0).toString(), route));
    // next() is false both at the end of the rows and on an error, so the error decides.
    ok = ok && !q.lastError().isValid();
    if (!ok)
        qDebug() << caller << "Db error:" << q.lastError().text();
    q.finish();
    return ok;
}

} // namespace

bool refuseShownCount(const QString& route, int count, const char* caller)
{
    if (count <= kMostShown)
        return false;
    qWarning().noquote() << QStringLiteral("%1: route %2 has %3 sub-routes, more than %4: refused")
                                .arg(QLatin1String(caller), route)
                                .arg(count)
                                .arg(kMostShown);
    return true;
}

bool existingNumbers(QSqlDatabase& db, const QString& table, const QString& route, int count, const char* caller,
                     QVector<int>& numbers)
{
    numbers.clear();
    QSqlQuery q(db);
    const bool ok = readRange(q, QStringLiteral("select code_tratta from %1 where code_tratta>=? and code_tratta<?")
                                     .arg(table),
                              route, caller, [&](int i) {
                                  if (i >= 1 && i <= count)
                                      numbers << i;
                              });
    std::sort(numbers.begin(), numbers.end());
    // unique() drops equal neighbours, hence the sort before it: 3, 1, 3 becomes 1, 3.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return ok;
}

bool addLengths(QSqlQuery& q, const QString& table, const QString& route, int count, const char* caller,
                qint64& length, bool* stale)
{
    QSet<int> counted;
    return readRange(q,
                     QStringLiteral("select code_tratta,lun_tratto_cm,source from %1 "
                                    "where code_tratta>=? and code_tratta<? order by pkid")
                         .arg(table),
                     route, caller, [&](int i) {
                         const bool listed = i >= 1 && i <= count;
                         // Rows marked deleted (source 3) do not count as stale. The flag is set
                         // here but not cleared, so the caller has to initialise it.
                         if (stale && !listed && q.value(2).toInt() != 3)
                             *stale = true;
                         if (listed && !counted.contains(i)) {
                             counted.insert(i);
                             // Added to the caller's sum, which after a failed read may hold part
                             // of the lengths.
                             length += q.value(1).toLongLong();
                         }
                     });
}

} // namespace subroutes
