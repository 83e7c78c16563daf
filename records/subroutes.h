#pragma once
// Sub-route keys: sub-route i of route R is the infrastructure row whose code_tratta is
// "R_SUB_i", i = 1, 2, ... in decimal without leading zeros; a route counts its sub-routes 1
// to its num_tratti. Every key that begins with "R_SUB_" lies in one range of the
// code_tratta index, so a route's sub-route rows are read in one step, however large the
// count its main row gives.

#include <QLatin1String>
#include <QSqlQuery>
#include <QString>
#include <QVector>

class QSqlDatabase;

namespace subroutes {

extern const QLatin1String kMark; // "_SUB_"

// The most sub-routes a route's form shows (and makes rows for): a count beyond it, which
// no route is cut into, comes from a damaged row or reply and is refused with the route named.
constexpr int kMostShown = 1000;
// True (logged as "<caller>: route R has N sub-routes, more than 1000: refused") for such a count.
bool refuseShownCount(const QString& route, int count, const char* caller);

// The sub-route the key names for the route (key = route + "_SUB_" + i), else 0.
int number(const QString& key, const QString& route);

// Adds to length the lengths of the route's sub-routes 1 to count, from one read of the rows
// of the table whose key begins with the route's mark; of several rows with one key the first
// by pkid counts, whatever its source. With stale given, it is set when a live row names no
// sub-route of 1 to count. The query is prepared at its first use and may be kept for other
// routes of the same table. False (logged as "<caller> Db error:") when the read fails.
bool addLengths(QSqlQuery& q, const QString& table, const QString& route, int count, const char* caller,
                qint64& length, bool* stale = nullptr);

// The numbers, ascending, of the route's sub-routes 1 to count that have a row in the table
// (any source): a loop over a count read from a row or a reply visits only these, so a huge
// count costs one read. False (logged as "<caller> Db error:") when the read fails.
bool existingNumbers(QSqlDatabase& db, const QString& table, const QString& route, int count, const char* caller,
                     QVector<int>& numbers);

} // namespace subroutes
