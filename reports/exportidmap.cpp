#include "exportidmap.h"

namespace {

bool allDigits(const QString& code)
{
    for (const QChar c : code) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

QString ExportIdMap::getId(int kind, const QString& code, bool numbersOnly)
{
    Bucket& bucket = m_buckets[kind == Nodes ? 0 : kind == Routes ? 1 : 2];
    const auto found = bucket.ids.constFind(code);
    if (found != bucket.ids.constEnd())
        return QString::number(found.value());

    if (allDigits(code) && code.size() <= kMaxDigits) {
        const qint64 own = code.isEmpty() ? 0 : code.toLongLong();
        // A number another code of the bucket already holds ("7" after "007") would make
        // two records share one id: such a code is numbered like any other instead.
        if (!bucket.used.contains(own)) {
            bucket.ids.insert(code, own);
            bucket.used.insert(own);
            return QString::number(own);
        }
    }
    if (numbersOnly)
        return QString();
    do {
        ++m_counter;
    } while (bucket.used.contains(m_counter));
    bucket.ids.insert(code, m_counter);
    bucket.used.insert(m_counter);
    return QString::number(m_counter);
}
