#include "subroutes.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QVariant>

#include <algorithm>

namespace subroutes {

const QLatin1String kMark("_SUB_");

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

// The rows whose key begins with "<route>_SUB_": '`' follows '_', so the range holds exactly them.
void bindRange(QSqlQuery& q, const QString& route)
{
    q.bindValue(0, route + kMark);
    q.bindValue(1, route + QLatin1String("_SUB`"));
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
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select code_tratta from %1 where code_tratta>=? and code_tratta<?").arg(table))) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    bindRange(q, route);
    if (!q.exec()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    while (q.next()) {
        const int i = number(q.value(0).toString(), route);
        if (i >= 1 && i <= count)
            numbers << i;
    }
    if (q.lastError().isValid()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return true;
}

bool addLengths(QSqlQuery& q, const QString& table, const QString& route, int count, const char* caller,
                qint64& length, bool* stale)
{
    if (q.lastQuery().isEmpty()) {
        q.setForwardOnly(true);
        if (!q.prepare(QStringLiteral("select code_tratta,lun_tratto_cm,source from %1 "
                                      "where code_tratta>=? and code_tratta<? order by pkid")
                           .arg(table))) {
            qDebug() << caller << "Db error:" << q.lastError().text();
            return false;
        }
    }
    bindRange(q, route);
    if (!q.exec()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return false;
    }
    QSet<int> counted;
    while (q.next()) {
        const int i = number(q.value(0).toString(), route);
        const bool listed = i >= 1 && i <= count;
        if (stale && !listed && q.value(2).toInt() != 3)
            *stale = true;
        if (listed && !counted.contains(i)) {
            counted.insert(i);
            length += q.value(1).toLongLong();
        }
    }
    const bool ok = !q.lastError().isValid();
    if (!ok)
        qDebug() << caller << "Db error:" << q.lastError().text();
    q.finish();
    return ok;
}

} // namespace subroutes
