#include "subroutes.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QVariant>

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

bool addLengths(QSqlQuery& q, const QString& table, const QString& route, int count, const char* caller,
                qint64& length, bool* stale)
{
    if (q.lastQuery().isEmpty()) {
        q.setForwardOnly(true);
        // '`' follows '_': the range holds exactly the keys that begin with "<route>_SUB_".
        if (!q.prepare(QStringLiteral("select code_tratta,lun_tratto_cm,source from %1 "
                                      "where code_tratta>=? and code_tratta<? order by pkid")
                           .arg(table))) {
            qDebug() << caller << "Db error:" << q.lastError().text();
            return false;
        }
    }
    q.bindValue(0, route + kMark);
    q.bindValue(1, route + QLatin1String("_SUB`"));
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
