#include "sampleprojectdb.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "edimodel.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "nttspatialindex.h"
#include "serviceappliers.h"

namespace kvtest {

namespace {

bool applyReply(EdiModel& m, const sampleproject::Reply& reply, bool orig)
{
    // The original copy holds the as-built rows where the generator made them.
    const QByteArray& json = orig && !reply.origJson.isEmpty() ? reply.origJson : reply.json;
    const QJsonObject body = QJsonDocument::fromJson(json).object();
    const QJsonArray rows = body.value(QStringLiteral("data")).toArray();
    JsonRowBinder b(m.geometryFactory());
    b.layoutVersion = JsonRowBinder::layoutOf(body.value(QStringLiteral("srv")));
    const QString& s = reply.service;
    if (s.startsWith(QLatin1String("getBackgroundLayer-")))
        return m.exchange().updatePlanimetria(b, rows, reply.table);
    bool known = false;
    const bool applied = applyServiceRows(m.exchange(), b, s, rows, orig, &known);
    return applied || !known; // attachments: not applied here
}

} // namespace

bool applySampleProject(EdiModel& model, const sampleproject::Project& project)
{
    for (const sampleproject::Reply& reply : project.replies) {
        if (reply.json.isEmpty())
            continue; // not serialised
        if (!applyReply(model, reply, false)) {
            qWarning() << "applySampleProject: refused" << reply.service;
            return false;
        }
        if (project.options.format == 0 && reply.original && !applyReply(model, reply, true)) {
            qWarning() << "applySampleProject: refused" << reply.service << "(original copy)";
            return false;
        }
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
        if (!reply || reply->json.isEmpty())
            continue;
        const QJsonArray rows = QJsonDocument::fromJson(reply->json).object().value(QStringLiteral("data")).toArray();
        if (!model.updateAttachment(rows, false, QLatin1String(list.table), QLatin1String(list.parentColumn), 0,
                                    list.tree, false)) {
            qWarning() << "applySampleAttachments: refused" << list.service;
            return false;
        }
    }
    return true;
}

} // namespace kvtest
