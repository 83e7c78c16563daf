#pragma once
// What a download stored, compared with what its reference stored: per work table the number
// of rows and a checksum of their values. The reference keeps each reply in a table of its
// own (t<n> for the n-th address asked, column c<p> for wire position p); the download keeps
// the rows in the work tables, in their stored forms. Each side's rows are reduced to the
// values the reply carried, written alike (a stored date in its wire form, an integral real as
// an integer, an empty text as NULL, bytes in hex), hashed one by one, and the hashes summed,
// so the rows' order does not count.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

#include "sampleproject.h"

namespace storedrows {

// A stored column and the wire position its value comes from.
struct Column
{
    QByteArray name;
    int position;
};

// Where a service's rows are stored and which of their values are compared.
struct Target
{
    QString table;
    std::vector<Column> columns;
};

// The stored tables of the services the project download asks for, as the sample projects
// lay out their rows (layout 104: id, code and source, then the service's columns).
inline std::map<QString, Target> downloadTargets()
{
    std::map<QString, Target> targets;
    for (const int format : {0, 1}) {
        sampleproject::Options options;
        options.format = format;
        options.only = QStringList{QStringLiteral("-")}; // names and columns only, no bodies
        for (const sampleproject::Reply& r : sampleproject::generate(options).replies) {
            if (r.columns.isEmpty())
                continue;
            Target t{r.table, {{"id_master", 0}, {"code", 1}, {"source", 2}}};
            for (int i = 0; i < r.columns.size(); ++i)
                t.columns.push_back({r.columns.at(i).toUtf8(), 3 + i});
            targets[r.service] = t;
        }
    }
    // The house numbers are a background layer: notes, geometry, kind, then the address.
    Target civici{QStringLiteral("civici"), {{"id_master", 0}, {"code", 1}, {"source", 2}}};
    int position = 3;
    for (const char* c : {"notes", "geom", "tipo", "v_type", "v_name", "ebw_indiri", "ebw_frazio", "address_nu",
                          "ebw_fis_na", "ebw_codice"})
        civici.columns.push_back({c, position++});
    targets[QStringLiteral("getCivici")] = civici;
    // Attachment lists: every value but the point, which is stored in another notation.
    for (const char* what : {"node_photos", "segment_photos"}) {
        Target t{QLatin1String(what), {}};
        const QByteArray parent = QByteArray(what) == "node_photos" ? "code_node" : "code_segment";
        const char* names[] = {"id_master", "code",     "dt_master", "dt_local",  "dt_exec",  parent.constData(),
                               "h_accuracy", "a_x",     "a_y",       "a_z",       "azimuth",  "altitude",
                               "v_accuracy", nullptr,   "m_x",       "m_y",       "m_z",      "angleCalc",
                               "f_ext",      "attach_type", "gr_notes", "source"};
        for (int p = 0; p < int(std::size(names)); ++p) {
            if (names[p])
                t.columns.push_back({names[p], p});
        }
        targets[QStringLiteral("getAttachments-") + QLatin1String(what)] = t;
    }
    targets[QStringLiteral("getVariantiNtts")] = Target{QStringLiteral("varianti_ntts"), {{"fk_table", 0}, {"code_ntt", 1}}};
    // The price lots come with the decode tables, position by position.
    Target lots{QStringLiteral("computo_lotti"), {}};
    position = 0;
    for (const char* c : {"code", "intervento", "lotto", "descrizione", "dt_update", "formato", "sql_group_1",
                          "sql_group_2"})
        lots.columns.push_back({c, position++});
    targets[QStringLiteral("getLotti")] = lots;
    return targets;
}

// The service an address asks for, as downloadTargets() names it, and whether it asks for the
// as-built copy.
inline QString serviceOf(const QString& url, bool& original)
{
    const QUrl u(url);
    const QUrlQuery q(u);
    original = q.queryItemValue(QStringLiteral("orig")) == QLatin1String("1");
    QString service = u.path().section(QLatin1Char('/'), -1);
    if (service == QLatin1String("getZaruruza"))
        service = q.queryItemValue(QStringLiteral("ntt")) == QLatin1String("1") ? QStringLiteral("getZaruruzaNodi")
                                                                                : QStringLiteral("getZaruruzaTratte");
    else if (service == QLatin1String("getAttachments"))
        service += QLatin1Char('-') + q.queryItemValue(QStringLiteral("what"));
    return service;
}

// One value in the form both sides share.
inline void appendValue(QByteArray& out, sqlite3_stmt* s, int column)
{
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER: out += 'n' + QByteArray::number(sqlite3_column_int64(s, column)); break;
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(s, column);
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            out += 'n' + QByteArray::number(qint64(d));
        else
            out += 'n' + QByteArray::number(d, 'g', 17);
        break;
    }
    case SQLITE_TEXT: {
        QByteArray text(reinterpret_cast<const char*>(sqlite3_column_text(s, column)), sqlite3_column_bytes(s, column));
        if (text.isEmpty()) {
            out += '~';
            break;
        }
        // "yyyy-MM-dd HH:mm:ss" as stored, "yyyyMMddHHmmss" on the wire.
        if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':'
            && text[16] == ':')
            text = text.left(4) + text.mid(5, 2) + text.mid(8, 2) + text.mid(11, 2) + text.mid(14, 2) + text.mid(17, 2);
        out += 't' + text;
        break;
    }
    case SQLITE_BLOB:
        out += 'b'
            + QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column))
                  .toHex();
        break;
    default: out += '~';
    }
    out += '\x1f';
}

struct Sum
{
    qint64 rows = 0;
    quint64 checksum = 0;
    bool readable = true;

    void add(const QByteArray& row)
    {
        const QByteArray h = QCryptographicHash::hash(row, QCryptographicHash::Sha1);
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | quint8(h[i]);
        checksum += v;
        ++rows;
    }
};

// Adds the rows a select gives; `positions` picks and orders the result columns (-1: NULL).
inline bool addRows(sqlite3* db, const QByteArray& sql, const std::vector<int>& positions, Sum& sum)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
        std::printf("  cannot read stored rows (%s): %s\n", sql.constData(), sqlite3_errmsg(db));
        sum.readable = false;
        return false;
    }
    const int count = sqlite3_column_count(s);
    QByteArray row;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        row.clear();
        for (const int p : positions) {
            if (p >= 0 && p < count)
                appendValue(row, s, p);
            else
                row += "~\x1f";
        }
        sum.add(row);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        sum.readable = false;
        return false;
    }
    return true;
}

struct TableSums
{
    const Target* target = nullptr;
    Sum ours;
    Sum reference;
};

// The sums of every work table the addresses fill, on both sides. `targets` is
// downloadTargets(), kept by the caller as long as the result; `urls` are the addresses in the
// order the reference stored them; an address whose rows the reference stored but whose
// service has no known table is listed in `unknown`.
inline std::map<QString, TableSums> compare(const std::map<QString, Target>& targets, const QStringList& urls,
                                            sqlite3* ours, sqlite3* reference, QStringList& unknown)
{
    std::map<QString, TableSums> tables;
    for (int i = 0; i < urls.size(); ++i) {
        bool original = false;
        const QString service = serviceOf(urls.at(i), original);
        const QByteArray referenceTable = "t" + QByteArray::number(i);
        sqlite3_stmt* exists = nullptr;
        sqlite3_prepare_v2(reference, "select 1 from sqlite_master where type='table' and name=?", -1, &exists, nullptr);
        sqlite3_bind_text(exists, 1, referenceTable.constData(), referenceTable.size(), SQLITE_TRANSIENT);
        const bool stored = sqlite3_step(exists) == SQLITE_ROW;
        sqlite3_finalize(exists);
        const auto target = targets.find(service);
        if (target == targets.end()) {
            if (stored)
                unknown << service;
            continue;
        }
        const QString table = target->second.table + (original ? QStringLiteral("_orig") : QString());
        TableSums& sums = tables[table]; // a table no reply filled must be empty on our side too
        sums.target = &target->second;
        if (!stored)
            continue;
        std::vector<int> positions;
        for (const Column& c : target->second.columns)
            positions.push_back(c.position);
        addRows(reference, "select * from " + referenceTable, positions, sums.reference);
    }
    for (auto& [table, sums] : tables) {
        QByteArray select = "select ";
        std::vector<int> positions;
        for (const Column& c : sums.target->columns) {
            select += (positions.empty() ? "\"" : ",\"") + c.name + '"';
            positions.push_back(int(positions.size()));
        }
        select += " from " + table.toUtf8();
        // A new project makes its own session group (never sent, id -1): not a downloaded row.
        if (sums.target->columns.front().name == "id_master")
            select += " where id_master is null or id_master<>-1";
        addRows(ours, select, positions, sums.ours);
    }
    return tables;
}

} // namespace storedrows
