#pragma once
// The attachment tables as the attachment store (records/) and their transfer rows
// (exchange/) both take them: which table names may reach SQL text, the parent column of
// each, and the stored form of a time the server sends.

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QString>
#include <QTime>

#include "replyfields.h"

namespace attachmenttables {

inline bool isAttachmentTable(const QString& table)
{
    return table == QLatin1String("node_photos") || table == QLatin1String("segment_photos")
        || table == QLatin1String("edi_photos") || table == QLatin1String("scala_photos");
}

// Table names reach SQL text: only the attachment tables pass (the transfer readers also
// take the documents table).
inline bool acceptTable(const QString& table, const char* caller, bool documentsToo = false)
{
    if (isAttachmentTable(table) || (documentsToo && table == QLatin1String("doc_storage")))
        return true;
    qDebug() << caller << "refused table name" << table;
    return false;
}

inline QString parentColumnOf(const QString& table)
{
    if (table == QLatin1String("node_photos"))
        return QStringLiteral("code_node");
    if (table == QLatin1String("segment_photos"))
        return QStringLiteral("code_segment");
    if (table == QLatin1String("doc_storage"))
        return QStringLiteral("code");
    return QStringLiteral("code_parent");
}

// A parent column named by a caller must be the table's own.
inline bool acceptParentColumn(const QString& table, const QString& column, const char* caller)
{
    if (column == parentColumnOf(table))
        return true;
    qDebug() << caller << "refused parent column" << column << "for" << table;
    return false;
}

// Field by field, as the download appliers store dates: no time-zone lookup per row (a
// downloaded list has thousands), and a time that local clocks skip stays as sent instead
// of becoming the fallback.
inline QString wireToDb(const QString& wire, const QString& fallback)
{
    bool digits = wire.size() == 14;
    for (int i = 0; digits && i < wire.size(); ++i)
        digits = wire.at(i) >= QLatin1Char('0') && wire.at(i) <= QLatin1Char('9');
    const auto field = [&wire](int from, int length) { return wire.midRef(from, length).toInt(); };
    if (digits && QDate::isValid(field(0, 4), field(4, 2), field(6, 2))
        && QTime::isValid(field(8, 2), field(10, 2), field(12, 2))) {
        return wire.left(4) + QLatin1Char('-') + wire.midRef(4, 2) + QLatin1Char('-') + wire.midRef(6, 2)
            + QLatin1Char(' ') + wire.midRef(8, 2) + QLatin1Char(':') + wire.midRef(10, 2) + QLatin1Char(':')
            + wire.midRef(12, 2);
    }
    const QDateTime t = replyfields::wireTimeOf(wire);
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : fallback;
}

} // namespace attachmenttables
