#pragma once
// Dates and numbers as the screens show them: one form for a day ("dd/MM/yyyy", a time after
// it) and decimal numbers with the Italian comma and no thousands separator ("83,04").
// Only texts meant for the eye go through here: files, exports and the wire keep the point
// and their own date patterns. The QML pages use the same rules from "vrelt/UiFormat.js".

#include <QDate>
#include <QDateTime>
#include <QString>

namespace vyk {

class UiFormat
{
public:
    static const QString& datePattern();

    // An invalid date or date-time gives an empty text.
    static QString date(const QDate& date);
    static QString dateTime(const QDateTime& dateTime, bool withSeconds = true);
    // A stored "yyyy-MM-dd..." text (a date, or a date and a time) as a day; anything else
    // an empty text. Read on the text's fields alone, so no time zone can move the day.
    static QString storedDate(const QString& stored);

    // A fixed number of decimals with a comma; NaN and the infinities give an empty text.
    static QString decimal(double value, int decimals);
    // As few decimals as the value needs, at most maxDecimals (2.5 -> "2,5", 2 -> "2").
    static QString shortDecimal(double value, int maxDecimals);
};

} // namespace vyk
