/*
 * Matches ids and route lengths against criterion cells, turns price text and lengths into scaled
 * integers, and loads the `listino` table from CSV. The money path runs from parsePrice and
 * routeQuantity through amountCents, which rounds once, to addCents, with overflow reported
 * instead of wrapped. DecimalSum is a second path for doubles: it keeps them as 128-bit counts of
 * 10^-12 and rounds only when multiplied by a price. An import parses the whole text, maps header
 * names to columns, then empties and refills the table inside one savepoint. The order of
 * listinoColumns() ties together the table, the insert and the bound values.
 */
#include "pricelist.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QDebug>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

#include "savepoint.h"

namespace pricelist {

namespace {

// A piece that is no number converts to 0, so it can match only an id of 0.
bool listHas(const QString& criterion, const QSet<int>& ids)
{
    const QStringList pieces = criterion.split(QLatin1Char(';'));
    for (const QString& piece : pieces)
        if (ids.contains(piece.toInt(nullptr, 10)))
            return true;
    return false;
}

// a / b rounded half away from zero, b > 0; without an intermediate that could overflow.
qint64 divideRounded(qint64 a, qint64 b)
{
    // C++ division truncates toward zero, so the remainder shows how far to correct. Comparing it
    // with b minus itself asks whether twice the remainder reaches b, without doubling. With a =
    // -150000 and b = 100000 the quotient is -1 and the remainder -50000; 50000 >= 50000 holds,
    // and the result is -2.
    const qint64 quotient = a / b;
    const qint64 remainder = a % b; // the sign of a
    if (remainder >= 0 ? remainder >= b - remainder : -remainder >= b + remainder)
        return quotient + (a >= 0 ? 1 : -1);
    return quotient;
}

} // namespace

bool matchPriceCriterion(int& counter, int id, const QString& criterion)
{
    if (criterion.isEmpty())
        return true;
    ++counter;
    // Id 0 stands for no value: "all" takes every id but 0, and "none" takes only 0.
    if (criterion == QLatin1String("all"))
        return id != 0;
    if (criterion == QLatin1String("none"))
        return id == 0;
    return listHas(criterion, QSet<int>{id});
}

// One shared id is enough: {3, 7} matches "7;9" through 7. The counter grows by one per criterion,
// not per id, so it stays comparable with the single-id version.
bool matchPriceCriterionSet(int& counter, const QSet<int>& ids, const QString& criterion)
{
    if (criterion.isEmpty())
        return true;
    ++counter;
    if (criterion == QLatin1String("all"))
        return !ids.isEmpty();
    if (criterion == QLatin1String("none"))
        return ids.isEmpty();
    return listHas(criterion, ids);
}

bool matchLengthCriterion(int& counter, int lengthCm, const QString& criterion)
{
    if (criterion.isEmpty())
        return true;
    ++counter;
    // The criterion has been counted by now, so a cell without "<" is a set criterion that fails,
    // not one left unset.
    if (!criterion.startsWith(QLatin1Char('<')))
        return false;
    // Both sides are widened before the metres become centimetres, so a large N cannot overflow.
    // The bound is strict: for "<5", 499 cm passes and 500 cm does not.
    return qint64(lengthCm) < qint64(criterion.mid(1).toInt(nullptr, 10)) * 100;
}

qint64 parsePrice(const QString& text, bool* ok)
{
    // Cleared first, so that each early return below reports failure without touching it again.
    if (ok)
        *ok = false;
    QString t = text.trimmed();
    // Both decimal marks become a dot, so there is no thousands separator: "1.234,50" turns into
    // "1.234.50", the scan stops at the second dot and the text is refused.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool negative = false;
    int i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        negative = t.at(i++) == QLatin1Char('-');
    qint64 whole = 0;
    int wholeDigits = 0;
    for (; i < t.size() && t.at(i).isDigit(); ++i, ++wholeDigits) {
        // Testing after each digit keeps whole small enough for the next step and for the scaling
        // by 10000 below, however long the text is.
        whole = whole * 10 + t.at(i).digitValue();
        if (whole > kMaxPriceEuro)
            return 0; // beyond any price
    }
    qint64 fraction = 0;
    int fractionDigits = 0;
    bool roundUp = false;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        for (++i; i < t.size() && t.at(i).isDigit(); ++i, ++fractionDigits) {
            // Four decimals are kept and the fifth alone decides the rounding; later ones are read
            // only to check that they are digits. "12,34565" gives whole 12, fraction 3456 and
            // roundUp, hence 123457.
            if (fractionDigits < 4)
                fraction = fraction * 10 + t.at(i).digitValue();
            else if (fractionDigits == 4)
                roundUp = t.at(i).digitValue() >= 5;
        }
    }
    // The scan must have used up the text and met at least one digit: "5." and ",5" are accepted,
    // while "-", an empty text and "12 euro" are not.
    if (i != t.size() || wholeDigits + fractionDigits == 0)
        return 0;
    // Pads to four places: "12,5" has fraction 5, which becomes 5000.
    for (int d = fractionDigits; d < 4; ++d)
        fraction *= 10;
    // The rounding unit may carry into the euros: "0,99995" gives 9999 + 1 = 10000, exactly one
    // euro. The sign is applied last, so negative prices round away from zero too.
    qint64 value = whole * 10000 + fraction + (roundUp ? 1 : 0);
    if (ok)
        *ok = true;
    return negative ? -value : value;
}

qint64 routeQuantity(const QString& unit, const QString& itemCode, int tipologia, int lengthCm)
{
    const qint64 cm = lengthCm;
    // One centimetre is 10 thousandths of a metre. For "mq" the factor also includes the width:
    // 250 cm at 2 m wide is 250 × 20 = 5000, or 5 square metres.
    if (unit == QLatin1String("m"))
        return cm * 10;
    if (unit == QLatin1String("mq")) {
        if (itemCode == QLatin1String("B-2.3"))
            return tipologia == 1 ? cm * 24 : cm * 5;
        return cm * 20;
    }
    return 1000;
}

qint64 amountCents(qint64 quantityThousandths, qint64 unitPriceTenThousandths, bool* ok)
{
    // thousandths × ten-thousandths = 1e-7 euro; a cent is 1e5 of those.
    qint64 product = 0;
    // For 2.5 units at 12.50 euro, 2500 × 125000 = 312500000, and dividing by 100000 gives 3125
    // cents.
    if (__builtin_mul_overflow(quantityThousandths, unitPriceTenThousandths, &product)) {
        if (ok)
            *ok = false;
        return 0;
    }
    if (ok)
        *ok = true;
    return divideRounded(product, 100000);
}

// The builtin stores the wrapped sum even when it overflows, so a caller must discard total after
// a false.
bool addCents(qint64& total, qint64 cents)
{
    return !__builtin_add_overflow(total, cents, &total);
}

namespace {

__extension__ typedef __int128 Wide;
constexpr int kDecimalPlaces = 12;

// A signed 128-bit integer holds powers up to 10^38; n must not exceed that. Zero or a negative n
// gives 1.
Wide powerOfTen(int n)
{
    Wide p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// The value in 10^-12 from its shortest decimal form, dropped digits rounded half away
// from zero.
bool toUnits(double value, Wide& units)
{
    // Below 10^25 the scaled value stays under 10^37, within the 128 bits.
    if (!std::isfinite(value) || std::fabs(value) >= 1e25)
        return false;
    const QByteArray text = QByteArray::number(value, 'e', QLocale::FloatingPointShortest);
    // d.ddddde[+-]xx
    const int e = text.indexOf('e');
    if (e < 0)
        return false;
    QByteArray digits;
    bool negative = false;
    for (int i = 0; i < e; ++i) {
        const char c = text.at(i);
        if (c == '-')
            negative = true;
        else if (c >= '0' && c <= '9')
            digits.append(c);
    }
    // For 1.005 the text is "1.005e+00": digits 1005, exponent 0, shift 0 + 1 - 4 + 12 = 9, so
    // 1005 × 10^9 units.
    const int exponent = text.mid(e + 1).toInt();
    // value = 0.digits × 10^(exponent + 1); in units: digits × 10^(exponent + 1 - len + 12).
    int shift = exponent + 1 - digits.size() + kDecimalPlaces;
    Wide mantissa = 0;
    int kept = digits.size();
    bool roundUp = false;
    if (shift < 0) {
        kept = std::max(0, digits.size() + shift);
        roundUp = kept < digits.size() && digits.at(kept) >= '5';
        shift = 0;
    }
    for (int i = 0; i < kept; ++i)
        mantissa = mantissa * 10 + (digits.at(i) - '0');
    mantissa = mantissa * powerOfTen(shift) + (roundUp ? 1 : 0);
    units = negative ? -mantissa : mantissa;
    return true;
}

} // namespace

bool DecimalSum::add(double value)
{
    Wide units = 0;
    // Inexactness is permanent: after one failure every later add is refused, and m_units no
    // longer stands for the full sum. value() does not look at the flag, so callers need
    // isExact().
    if (!m_exact || !toUnits(value, units)) {
        m_exact = false;
        return false;
    }
    if (__builtin_add_overflow(m_units, units, &m_units)) {
        m_exact = false;
        return false;
    }
    return true;
}

double DecimalSum::value() const
{
    const Wide scale = powerOfTen(kDecimalPlaces);
    const Wide magnitude = m_units < 0 ? -m_units : m_units;
    // QByteArray::number takes no 128-bit integer, so a whole part beyond 64 bits falls back to
    // plain floating division.
    if (magnitude / scale > Wide(std::numeric_limits<qint64>::max()))
        return double(m_units) / double(scale);
    // The padding keeps the fraction's leading zeros: for 1.005 the remainder 5000000000 has ten
    // digits and must become "005000000000".
    const QByteArray fraction = QByteArray::number(qint64(magnitude % scale)).rightJustified(kDecimalPlaces, '0');
    const QByteArray text = (m_units < 0 ? "-" : "") + QByteArray::number(qint64(magnitude / scale)) + '.' + fraction;
    return text.toDouble();
}

qint64 DecimalSum::amountCents(qint64 unitPriceCents, bool* ok) const
{
    const Wide scale = powerOfTen(kDecimalPlaces);
    const Wide limit = powerOfTen(37);
    const Wide magnitude = m_units < 0 ? -m_units : m_units;
    // Widened before negating, since the lowest 64-bit value has no positive counterpart in 64
    // bits.
    const Wide price = unitPriceCents < 0 ? -Wide(unitPriceCents) : Wide(unitPriceCents);
    // Dividing the limit tests the product without computing it; the zero price is checked first
    // to avoid dividing by zero. The limit of 10^37 also leaves room for the half added below.
    if (ok)
        *ok = m_exact && (price == 0 || magnitude <= limit / price);
    if (ok && !*ok)
        return 0;
    // Works on magnitudes, so adding half rounds away from zero once the sign is restored. A sum
    // of 1.005 at 100 cents is 100.5 and gives 101.
    Wide cents = (magnitude * price + scale / 2) / scale;
    if (cents > Wide(std::numeric_limits<qint64>::max())) {
        if (ok)
            *ok = false;
        return 0;
    }
    return ((m_units < 0) != (unitPriceCents < 0) ? -1 : 1) * qint64(cents);
}

// Positions in this list serve as column numbers in importListino. A name added here reaches only
// newly created tables, because ensureListino leaves an existing one as it is.
const QStringList& listinoColumns()
{
    static const QStringList columns{
        QStringLiteral("intervento"),  QStringLiteral("lotto"),          QStringLiteral("codice_lotto"),
        QStringLiteral("descr"),       QStringLiteral("capitolato"),     QStringLiteral("descrizione"),
        QStringLiteral("unita"),       QStringLiteral("prezzo"),         QStringLiteral("idnodo"),
        QStringLiteral("idtipochiusino"), QStringLiteral("idmateriale"), QStringLiteral("idcategoria"),
        QStringLiteral("idtipologia"), QStringLiteral("idsedeposa"),     QStringLiteral("idsuperficieposa"),
        QStringLiteral("Proprietario"), QStringLiteral("idtubo"),        QStringLiteral("idcavo"),
        QStringLiteral("Lunghezza"),
    };
    return columns;
}

bool ensureListino(QSqlDatabase& db)
{
    QStringList defs;
    for (const QString& c : listinoColumns())
        defs << c + QStringLiteral(" TEXT");
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("create table if not exists listino(%1)").arg(defs.join(QLatin1Char(','))))) {
        qDebug().noquote() << "pricelist::ensureListino Db error:" << q.lastError().text();
        return false;
    }
    return true;
}

namespace {

// One record of the file and the line it starts on.
struct CsvRecord
{
    int line = 0;
    QStringList fields;
    bool blank = false; // an empty or blank line with nothing quoted
};

// The records of a ";"-separated text read as RFC 4180 does: a field in double quotes may
// hold ";", line breaks and "" for "; records end at CRLF, LF or CR. False, with the line
// in *error, for a quote left open or text after a closing quote. A quote inside a field
// that does not start with one ("12\" tubo") is kept as it stands, as spreadsheets read it:
// files that an earlier import took stay importable.
bool readCsv(const QString& text, QVector<CsvRecord>* records, QString* error)
{
    const QChar quote = QLatin1Char('"'), separator = QLatin1Char(';'), cr = QLatin1Char('\r'),
                lf = QLatin1Char('\n');
    int line = 1;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        bool anyQuoted = false;
        for (;;) {
            QString field;
            if (i < n && text.at(i) == quote) {
                anyQuoted = true;
                // Kept apart because line moves on inside the quotes, and the error must name
                // where the quote was opened.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        *error = QStringLiteral("riga %1: virgolette aperte e mai chiuse").arg(opened);
                        return false;
                    }
                    const QChar c = text.at(i++);
                    if (c == quote) {
                        if (i < n && text.at(i) == quote) {
                            field += quote;
                            ++i;
                            continue;
                        }
                        break;
                    }
                    // A CR followed by LF is not counted here; the LF counts on the next pass, so
                    // CRLF adds one line.
                    if (c == lf || (c == cr && (i >= n || text.at(i) != lf)))
                        ++line;
                    field += c;
                }
                if (i < n && text.at(i) != separator && text.at(i) != cr && text.at(i) != lf) {
                    *error = QStringLiteral("riga %1: testo dopo le virgolette di chiusura di un campo").arg(line);
                    return false;
                }
            } else {
                const int start = i;
                while (i < n && text.at(i) != separator && text.at(i) != cr && text.at(i) != lf)
                    ++i;
                field = text.mid(start, i - start);
            }
            record.fields << field;
            // After a separator another field always follows, even at the end of the text: "a;"
            // gives "a" and an empty field.
            if (i < n && text.at(i) == separator) {
                ++i;
                continue;
            }
            // The record's end: a line break or the end of the text.
            if (i < n && text.at(i) == cr)
                ++i;
            if (i < n && text.at(i) == lf)
                ++i;
            ++line;
            break;
        }
        // A lone "" is quoted, so it counts as a record with one empty field rather than a blank
        // line.
        record.blank = !anyQuoted && record.fields.size() == 1 && record.fields.first().trimmed().isEmpty();
        records->append(record);
    }
    return true;
}

} // namespace

bool importListino(QSqlDatabase& db, const QByteArray& csv, int* rows, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (rows)
        *rows = 0;
    QString text = QString::fromUtf8(csv);
    // A byte order mark left in place would stick to the first header name and keep it from being
    // found.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // The whole file is read before anything is written: a malformed one changes nothing.
    QVector<CsvRecord> records;
    if (!readCsv(text, &records, error))
        return false;
    while (!records.isEmpty() && records.last().blank)
        records.removeLast();
    if (records.isEmpty()) {
        *error = QStringLiteral("file vuoto");
        return false;
    }
    const QStringList header = records.takeFirst().fields;
    QVector<int> position(listinoColumns().size(), -1); // column -> field index
    bool any = false;
    for (int f = 0; f < header.size(); ++f) {
        // Names must match exactly apart from surrounding spaces; unknown ones are ignored, and
        // when a name is repeated its last position wins.
        const int c = listinoColumns().indexOf(header.at(f).trimmed());
        if (c >= 0) {
            position[c] = f;
            any = true;
        }
    }
    if (!any) {
        *error = QStringLiteral("l'intestazione non nomina colonne del listino");
        return false;
    }
    if (!ensureListino(db)) {
        *error = QStringLiteral("tabella listino non creata");
        return false;
    }
    // Every failure from here on returns without reaching release(), and keeping the old rows
    // depends on that. The table itself is created before this scope opens.
    Savepoint scope(db, "import_listino");
    if (!scope.begin()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("delete from listino"))) {
        *error = q.lastError().text();
        return false;
    }
    QStringList marks;
    for (int i = 0; i < listinoColumns().size(); ++i)
        marks << QStringLiteral("?");
    if (!q.prepare(QStringLiteral("insert into listino(%1) values(%2)")
                       .arg(listinoColumns().join(QLatin1Char(',')), marks.join(QLatin1Char(','))))) {
        *error = q.lastError().text();
        return false;
    }
    int count = 0;
    for (const CsvRecord& record : std::as_const(records)) {
        if (record.blank)
            continue;
        for (int c = 0; c < position.size(); ++c) {
            // f is -1 for a column the header lacks and may lie past the end of a short record;
            // both give a null string.
            const int f = position.at(c);
            // Empty text, never NULL: the price-list selection tests text lengths.
            const QString value = f >= 0 && f < record.fields.size() ? record.fields.at(f) : QString();
            // A field written as "" also arrives as a null QString, which Qt would bind as NULL,
            // so the test covers more than missing columns.
            q.bindValue(c, value.isNull() ? QStringLiteral("") : value);
        }
        if (!q.exec()) {
            *error = QStringLiteral("riga %1: %2").arg(record.line).arg(q.lastError().text());
            return false;
        }
        ++count;
    }
    if (!scope.release()) {
        *error = db.lastError().text();
        return false;
    }
    // Set only after the release; on every failure the caller keeps the 0 stored at the start.
    if (rows)
        *rows = count;
    return true;
}

} // namespace pricelist
