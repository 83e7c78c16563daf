#include "sampleprojectdb.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include "edimodel.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "nttspatialindex.h"
#include "serviceappliers.h"

namespace kvtest {

namespace {

// Rows the generator marks as local edits waiting to be sent carry server id 0, which a
// download refuses: they go in under an id from this range and are then marked unsent.
constexpr qint64 kUnsentStandIn = 2000000000;

// Column 0 of a row is its server id. With next at 2000000000, rows whose ids are 0, 57, 0 come
// back with 2000000000, 57, 2000000001, and next is left at 2000000002 for the following reply.
// Only the number 0 is replaced: a null or a text there stays.
QJsonArray standInUnsent(QJsonArray rows, qint64& next)
{
    for (int i = 0; i < rows.size(); ++i) {
        QJsonArray row = rows.at(i).toArray();
        if (!row.isEmpty() && row.at(0).isDouble() && row.at(0).toDouble() == 0) {
            // row is a copy of the array's element, so it has to be written back into rows.
            row[0] = double(next++);
            rows[i] = row;
        }
    }
    return rows;
}

// Finds the tables by their id_master column, so a table added to the schema is covered without a
// change here. The update reaches whole tables: a row with an id from 2000000000 up becomes
// unsent, whoever stored it.
bool markStandInsUnsent(EdiModel& m)
{
    QSqlQuery tables(*m.getDb());
    if (!tables.exec(QStringLiteral("select m.name from sqlite_master m join pragma_table_info(m.name) c "
                                    "where m.type='table' and c.name='id_master'")))
        return false;
    // The names are read to the end first, so the select on the schema is finished before the
    // updates start.
    QStringList names;
    while (tables.next())
        names << tables.value(0).toString();
    for (const QString& table : std::as_const(names)) {
        QSqlQuery q(*m.getDb());
        if (!q.exec(QStringLiteral("update %1 set id_master=0 where id_master>=%2").arg(table).arg(kUnsentStandIn)))
            return false;
    }
    return true;
}

bool applyReply(EdiModel& m, const sampleproject::Reply& reply, bool orig, qint64& nextStandIn)
{
    // The original copy holds the as-built rows where the generator made them.
    const QByteArray& json = orig && !reply.origJson.isEmpty() ? reply.origJson : reply.json;
    // Text that does not parse gives an empty object, hence no rows, not an error at this point.
    const QJsonObject body = QJsonDocument::fromJson(json).object();
    const QJsonArray rows = reply.unsent > 0 ? standInUnsent(body.value(QStringLiteral("data")).toArray(), nextStandIn)
                                             : body.value(QStringLiteral("data")).toArray();
    JsonRowBinder b(m.geometryFactory());
    b.layoutVersion = JsonRowBinder::layoutOf(body.value(QStringLiteral("srv")));
    const QString& s = reply.service;
    if (s.startsWith(QLatin1String("getBackgroundLayer-")))
        return m.exchange().updatePlanimetria(b, rows, reply.table);
    // known tells a refused reply from a service that has no applier; only the first counts as a
    // failure.
    bool known = false;
    const bool applied = applyServiceRows(m.exchange(), b, s, rows, orig, &known);
    return applied || !known; // attachments: not applied here
}

} // namespace

bool applySampleProject(EdiModel& model, const sampleproject::Project& project)
{
    qint64 nextStandIn = kUnsentStandIn;
    for (const sampleproject::Reply& reply : project.replies) {
        if (reply.json.isEmpty())
            continue; // not serialised
        if (!applyReply(model, reply, false, nextStandIn)) {
            qWarning() << "applySampleProject: refused" << reply.service;
            return false;
        }
        if (project.options.format == 0 && reply.original && !applyReply(model, reply, true, nextStandIn)) {
            qWarning() << "applySampleProject: refused" << reply.service << "(original copy)";
            return false;
        }
    }
    if (nextStandIn > kUnsentStandIn && !markStandInsUnsent(model)) {
        qWarning() << "applySampleProject: unsent rows not marked";
        return false;
    }
    return true;
}

bool applySampleAttachments(EdiModel& model, const sampleproject::Project& project)
{
    struct List
    {
        const char* service;
        const char* table;
        const char* parentColumn;
        int tree;
    };
    static const List lists[] = {
        {"getAttachments-node_photos", "node_photos", "code_node", NttSpatialIndex::NodePhotos},
        {"getAttachments-segment_photos", "segment_photos", "code_segment", NttSpatialIndex::SegmentPhotos},
    };
    for (const List& list : lists) {
        const sampleproject::Reply* reply = project.find(QLatin1String(list.service));
        // A project without this list, or with one not serialised, is no failure.
        if (!reply || reply->json.isEmpty())
            continue;
        const QJsonArray rows = QJsonDocument::fromJson(reply->json).object().value(QStringLiteral("data")).toArray();
        if (!model.exchange().updateAttachment(rows, false, QLatin1String(list.table), QLatin1String(list.parentColumn), 0,
                                               list.tree, false)) {
            qWarning() << "applySampleAttachments: refused" << list.service;
            return false;
        }
    }
    return true;
}

} // namespace kvtest
