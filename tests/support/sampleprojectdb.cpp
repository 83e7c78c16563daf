#include "sampleprojectdb.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "edimodel.h"
#include "jsonrow.h"

namespace kvtest {

namespace {

bool applyReply(EdiModel& m, const sampleproject::Reply& reply, bool orig)
{
    const QJsonObject body = QJsonDocument::fromJson(reply.json).object();
    const QJsonArray rows = body.value(QStringLiteral("data")).toArray();
    JsonRowBinder b(m.geometryFactory());
    b.layoutVersion = JsonRowBinder::layoutOf(body.value(QStringLiteral("srv")));
    const QString& s = reply.service;
    if (s == QLatin1String("getNodiPt")) return m.updateNodiPt(b, rows, orig, 0);
    if (s == QLatin1String("getTratteLn")) return m.updateTratteLn(b, rows, orig);
    if (s == QLatin1String("getNodiInf")) return m.updateNodiInf(b, rows, orig, 0);
    if (s == QLatin1String("getNodiInfAb")) return m.updateNodiInfAb(b, rows, orig, 0);
    if (s == QLatin1String("getNodiRete")) return m.updateNodiRete(b, rows, orig, 0);
    if (s == QLatin1String("getNodiReteAb")) return m.updateNodiReteAb(b, rows, orig, 0);
    if (s == QLatin1String("getNodiItems")) return m.updateNodiItems(b, rows, orig, 0);
    if (s == QLatin1String("getNodiSheath")) return m.updateNodiSheath(b, rows, orig, 0);
    if (s == QLatin1String("getTratteInf")) return m.updateTratteInf(b, rows, orig, 0);
    if (s == QLatin1String("getTratteInfAb")) return m.updateTratteInfAb(b, rows, orig, 0);
    if (s == QLatin1String("getTratteTubi")) return m.updateTratteTubi(b, rows, orig, 0);
    if (s == QLatin1String("getTratteTubiAb")) return m.updateTratteTubiAb(b, rows, orig, 0);
    if (s == QLatin1String("getTubiInTratte")) return m.updateTubiInTratte(b, rows, orig, 0);
    if (s == QLatin1String("getTratteCavo")) return m.updateTratteCavo(b, rows, orig, 0);
    if (s == QLatin1String("getTratteSheath")) return m.updateTratteSheath(b, rows, orig, 0);
    if (s == QLatin1String("getCollCavo")) return m.updateCollCavo(b, rows, orig, 0);
    if (s == QLatin1String("getSheath")) return m.updateSheath(b, rows, orig, 0);
    if (s == QLatin1String("getTerminazione")) return m.updateTerminazione(b, rows, orig, 0);
    if (s == QLatin1String("getRoeCivici")) return m.updateRoeCivici(b, rows, orig, 0);
    if (s == QLatin1String("getTerminazioneDrop")) return m.updateTerminazioneDrop(b, rows, orig, 0);
    if (s == QLatin1String("getTerminazioneNodi")) return m.updateTerminazioneNodi(b, rows, orig, 0);
    if (s == QLatin1String("getZaruruzaNodi") || s == QLatin1String("getZaruruzaTratte"))
        return m.updateZaruruza(b, rows, orig, reply.table, 0);
    if (s == QLatin1String("getGrMaster")) return m.updateGrMaster(b, rows, orig, 0);
    if (s == QLatin1String("getGrTratte") || s == QLatin1String("getGrNodi"))
        return m.updateGrTratteNodi(b, rows, orig, 0, reply.table);
    if (s == QLatin1String("getGrPermesso")) return m.updateGrPermesso(b, rows, orig, 0);
    if (s == QLatin1String("getDocStorage")) return m.updateDocStorage(b, rows, orig, 0, QString());
    if (s == QLatin1String("getGrDoc")) return m.updateGrDoc(b, rows, orig, 0);
    if (s == QLatin1String("getAnagrafica")) return m.updateAnagrafica(b, rows, orig, 0);
    if (s == QLatin1String("getAnagraficaNodi")) return m.updateAnagraficaNodi(b, rows, orig, 0);
    if (s == QLatin1String("getVariantiNtts")) return m.updateVariantiNtts(b, rows, orig);
    if (s == QLatin1String("getCivici") || s.startsWith(QLatin1String("getBackgroundLayer-")))
        return m.updatePlanimetria(b, rows, reply.table);
    return true; // attachments: not applied here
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

} // namespace kvtest
