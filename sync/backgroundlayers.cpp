// Background layers: the reference data of the project that the map draws under the
// network, downloaded one layer a step and then indexed.
#include "ediservices.h"

#include <QDebug>
#include <QJsonArray>

#include "edimodel.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "replyfields.h"

// The one list of accepted layers. getMapsAppend checks against it, so a layer missing here cannot
// be requested through that method.
const QStringList& EdiServices::backgroundLayerNames()
{
    static const QStringList names = {QStringLiteral("cno"),   QStringLiteral("ripristini"),
                                      QStringLiteral("planimetria"), QStringLiteral("strade"),
                                      QStringLiteral("grafo"), QStringLiteral("aree_marvesta")};
    return names;
}

void EdiServices::getMapsAppend(QString layer)
{
    // The name ends up naming a table: only the known ones pass.
    if (!backgroundLayerNames().contains(layer)) {
        qWarning() << "EdiServices::getMapsAppend: no such background layer" << layer;
        return;
    }
    // The order of the calls is the order of the download steps. Duplicates are kept, so a layer
    // appended twice is downloaded twice.
    m_mapLayers.append(layer);
}

bool EdiServices::getMapsDo(int step)
{
    // With two layers, step 0 contacts the server, steps 1 and 2 download, and step 3 rebuilds the
    // indexes. getMapsRun divides the steps in the same way, and the two must stay in agreement or
    // the text shown would not match the work.
    const int n = int(m_mapLayers.size());
    QString text;
    if (step <= 0)
        text = QStringLiteral("Contatto il server");
    else if (step <= n)
        text = QStringLiteral("Download map %1").arg(step);
    else
        text = QStringLiteral("Rigenero indici");
    return startStep(StepOperation{JobMaps, &EdiServices::getMapEvent, text, "Errore",
                                   &EdiServices::getMapThreadFinished},
                     step);
}

// The index step reports no result of its own, so the outcome of the last download stands. Steps
// after it do nothing.
void EdiServices::getMapsRun(int step)
{
    const int n = int(m_mapLayers.size());
    if (step <= 0)
        setLastStepOk(fetchAPIServer());
    else if (step <= n)
        setLastStepOk(downloadBackgroundLayer(m_mapLayers.at(step - 1)));
    else if (step == n + 1)
        m_model->refreshSpatialIndexPni();
}

bool EdiServices::downloadBackgroundLayer(const QString& layer)
{
    const QString url = serviceBase() + QStringLiteral("/getBackgroundLayer?")
        + queryString({{"pkid", QString::number(m_model->getCurrentNetProject())},
                       {"layer", layer},
                       {"version", QString::number(appVersion)},
                       {"vari", m_model->getCurrentNetProjectVari(false)},
                       {"work_app", m_model->getWorkApp()},
                       {"bbox", m_curBbox}});
    QString reply;
    // The reply is applied only if the request succeeded, and either failure is noted below.
    const bool ok = serverGet(url, reply) && applyBackgroundLayerReply(*m_model, layer, reply);
    if (!ok) {
        qDebug() << "Error on getBackgroundLayer";
        noteReplyFailure();
    }
    return ok;
}

bool EdiServices::applyBackgroundLayerReply(EdiModel& model, const QString& layer, const QString& reply)
{
    QJsonObject obj;
    // "data" that is no array would empty the layer and mark it downloaded.
    constexpr auto method = "EdiServices::downloadBackgroundLayer";
    using replyfields::Kind;
    // "data" must be present and an array, though it may be empty; "srv" may be missing but must
    // be an integer when sent. Both are checked before the model is changed.
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"data", Kind::Array, true}, {"srv", Kind::Int}}, method))
        return false;
    JsonRowBinder binder(model.geometryFactory());
    // Without "srv" the binder keeps its default layout. The version has to be set before
    // updatePlanimetria, which receives the binder together with the rows.
    if (obj.contains(QLatin1String("srv")))
        binder.layoutVersion = JsonRowBinder::layoutOf(obj.value(QLatin1String("srv")));
    return model.exchange().updatePlanimetria(binder, obj.value(QLatin1String("data")).toArray(), layer);
}
