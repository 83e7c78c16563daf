/*
 * Builds the texts shown for days, times and decimals, with an empty text for a value that cannot
 * be shown. storedDate() ends in date() and shortDecimal() trims what decimal() returns, so each
 * inherits the other's refusals.
 */
#include "uiformat.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vyk {

const QString& UiFormat::datePattern()
{
    static const QString pattern(QStringLiteral("dd/MM/yyyy"));
    return pattern;
}

QString UiFormat::date(const QDate& date)
{
    return date.isValid() ? date.toString(datePattern()) : QString();
}

QString UiFormat::dateTime(const QDateTime& dateTime, bool withSeconds)
{
    if (!dateTime.isValid())
        return QString();
    return dateTime.toString(datePattern() + (withSeconds ? QLatin1String(" HH:mm:ss") : QLatin1String(" HH:mm")));
}

QString UiFormat::storedDate(const QString& stored)
{
    // "2024-03-05T23:30Z" passes and gives "05/03/2024"; "2024-03-051" is refused.
    if (stored.size() < 10 || (stored.size() > 10 && stored.at(10) != QLatin1Char(' ')
                               && stored.at(10) != QLatin1Char('T')))
        return QString();
    // A day that does not exist, such as 2024-02-30, parses to an invalid date, which date() turns
    // into an empty text.
    return date(QDate::fromString(stored.left(10), QStringLiteral("yyyy-MM-dd")));
}

QString UiFormat::decimal(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    // The C formatting of QString::number never depends on the locale: only the point moves.
    QString text = QString::number(value, 'f', std::max(0, decimals));
    // A small negative value rounded to nothing would read "-0,00".
    if (text.startsWith(QLatin1Char('-')) && !text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        text.remove(0, 1);
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString UiFormat::shortDecimal(double value, int maxDecimals)
{
    QString text = decimal(value, maxDecimals);
    // Without a comma the zeros are significant: "100" must not become "1". "2,00" loses its
    // zeros, then the bare comma.
    if (text.contains(QLatin1Char(','))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char(',')))
            text.chop(1);
    }
    return text;
}

} // namespace vyk
