#pragma once
// Matching a node or a route against the local price list, and the money arithmetic of
// the price reports. Money is integral: unit prices in ten-thousandths of a euro,
// quantities in thousandths of their unit, amounts in cents.

#include <QSet>
#include <QString>
#include <QStringList>

class QSqlDatabase;

namespace pricelist {

// A criterion cell: empty (not set), "all", "none" or ids joined by ";". counter grows by
// one for every set criterion, whatever the outcome.
bool matchPriceCriterion(int& counter, int id, const QString& criterion);
bool matchPriceCriterionSet(int& counter, const QSet<int>& ids, const QString& criterion);
// "<N": the route is shorter than N whole metres.
bool matchLengthCriterion(int& counter, int lengthCm, const QString& criterion);

// Whole euros of the largest price that parsePrice reads.
constexpr qint64 kMaxPriceEuro = 99999999999LL;

// The stored price text ("12,50" or "12.50") in ten-thousandths of a euro; more decimals
// are rounded half away from zero. ok is false (and the result 0) for text that is no number
// or more than kMaxPriceEuro whole euros.
qint64 parsePrice(const QString& text, bool* ok = nullptr);

// Thousandths of the unit that one route row counts: metres for "m", square metres for
// "mq" (the item "B-2.3" is 2.4 m wide on type 1 routes, else 0.5 m; others 2 m), one
// piece otherwise.
qint64 routeQuantity(const QString& unit, const QString& itemCode, int tipologia, int lengthCm);

// The reason shown for an amount that does not fit in 64-bit cents.
inline QString amountTooLargeText() { return QStringLiteral("importo oltre il limite calcolabile"); }

// quantity × unit price in cents, rounded once, half away from zero; ok false (and 0) when
// the product does not fit.
qint64 amountCents(qint64 quantityThousandths, qint64 unitPriceTenThousandths, bool* ok);
// total += cents; false (total unspecified) when the sum does not fit.
bool addCents(qint64& total, qint64 cents);

// Script quantities summed exactly as the decimals they print as (1.005 stays 1.005, twelve
// decimals kept), so that sums carry no binary residue and amounts round like the reports.
class DecimalSum
{
public:
    // False (and the sum no longer exact) for NaN, infinities, magnitudes past 10^25 and a
    // sum past what 128 bits of 10^-12 hold.
    bool add(double value);
    bool isExact() const { return m_exact; }
    // The sum as the nearest double of its decimal form.
    double value() const;
    // sum × unit price in cents, rounded once, half away from zero; ok false on overflow.
    qint64 amountCents(qint64 unitPriceCents, bool* ok) const;

private:
    __extension__ typedef __int128 Wide;
    Wide m_units = 0; // 10^-12
    bool m_exact = true;
};

// The columns of `listino`, all text.
const QStringList& listinoColumns();
// Creates `listino` with those columns when it is absent.
bool ensureListino(QSqlDatabase& db);

// Replaces the rows of `listino` (created when absent) by the rows of a ";"-separated UTF-8
// text whose first record names the columns, read as RFC 4180 CSV (a quoted field may hold
// ";", line breaks and "" for a quote). Missing columns and empty fields are empty text; a
// header naming no column of the list is refused, and so is a malformed file, its line named
// in error, before anything is written. One write scope: on any failure the old rows stay.
// rows gets the number imported.
bool importListino(QSqlDatabase& db, const QByteArray& csv, int* rows, QString* error);

} // namespace pricelist
