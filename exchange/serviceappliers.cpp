#include "serviceappliers.h"

#include <QJsonArray>

#include <functional>
#include <unordered_map>

#include "edimodel.h"
#include "jsonrow.h"

namespace {

using Applier = std::function<bool(EdiModel&, JsonRowBinder&, const QJsonArray&, bool orig, bool keepUnsent)>;

// Each service's applier; downloaded rows were not made on this device (created 0).
template<bool (EdiModel::*Method)(JsonRowBinder&, const QJsonArray&, bool, int, bool)>
Applier plain()
{
    return [](EdiModel& m, JsonRowBinder& b, const QJsonArray& rows, bool orig, bool keep) {
        return (m.*Method)(b, rows, orig, 0, keep);
    };
}

const std::unordered_map<std::string, Applier>& appliers()
{
    static const std::unordered_map<std::string, Applier> table = {
        {"getNodiPt", plain<&EdiModel::updateNodiPt>()},
        {"getNodiInf", plain<&EdiModel::updateNodiInf>()},
        {"getNodiInfAb", plain<&EdiModel::updateNodiInfAb>()},
        {"getNodiRete", plain<&EdiModel::updateNodiRete>()},
        {"getNodiReteAb", plain<&EdiModel::updateNodiReteAb>()},
        {"getNodiItems", plain<&EdiModel::updateNodiItems>()},
        {"getNodiSheath", plain<&EdiModel::updateNodiSheath>()},
        {"getTratteLn",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool o, bool k) { return m.updateTratteLn(b, r, o, k); }},
        {"getTratteInf", plain<&EdiModel::updateTratteInf>()},
        {"getTratteInfAb", plain<&EdiModel::updateTratteInfAb>()},
        {"getTubiInTratte", plain<&EdiModel::updateTubiInTratte>()},
        {"getTratteTubi", plain<&EdiModel::updateTratteTubi>()},
        {"getTratteTubiAb", plain<&EdiModel::updateTratteTubiAb>()},
        {"getTratteCavo", plain<&EdiModel::updateTratteCavo>()},
        {"getTratteSheath", plain<&EdiModel::updateTratteSheath>()},
        {"getCollCavo", plain<&EdiModel::updateCollCavo>()},
        {"getSheath", plain<&EdiModel::updateSheath>()},
        {"getTerminazione", plain<&EdiModel::updateTerminazione>()},
        {"getTerminazioneDrop", plain<&EdiModel::updateTerminazioneDrop>()},
        {"getTerminazioneNodi", plain<&EdiModel::updateTerminazioneNodi>()},
        {"getRoeCivici", plain<&EdiModel::updateRoeCivici>()},
        {"getCivici",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool, bool) {
             return m.updatePlanimetria(b, r, QStringLiteral("civici"));
         }},
        // The inspection and variant tables have no original copy.
        {"getZaruruzaNodi",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool, bool k) {
             return m.updateZaruruza(b, r, false, QStringLiteral("zaruruza_nodi"), 0, k);
         }},
        {"getZaruruzaTratte",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool, bool k) {
             return m.updateZaruruza(b, r, false, QStringLiteral("zaruruza_tratte"), 0, k);
         }},
        {"getGrMaster", plain<&EdiModel::updateGrMaster>()},
        {"getGrTratte",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool o, bool k) {
             return m.updateGrTratteNodi(b, r, o, 0, QStringLiteral("ntt_gr_tratte"), k);
         }},
        {"getGrNodi",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool o, bool k) {
             return m.updateGrTratteNodi(b, r, o, 0, QStringLiteral("ntt_gr_nodi"), k);
         }},
        {"getDocStorage",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool o, bool k) {
             return m.updateDocStorage(b, r, o, 0, QString(), k);
         }},
        {"getGrPermesso", plain<&EdiModel::updateGrPermesso>()},
        {"getGrDoc", plain<&EdiModel::updateGrDoc>()},
        {"getAnagrafica", plain<&EdiModel::updateAnagrafica>()},
        {"getAnagraficaNodi", plain<&EdiModel::updateAnagraficaNodi>()},
        {"getVariantiNtts",
         [](EdiModel& m, JsonRowBinder& b, const QJsonArray& r, bool, bool) { return m.updateVariantiNtts(b, r, false); }},
    };
    return table;
}

} // namespace

bool applyServiceRows(EdiModel& model, JsonRowBinder& binder, const QString& service, const QJsonArray& rows,
                      bool orig, bool* known, bool keepUnsent)
{
    const auto& table = appliers();
    const auto it = table.find(service.toStdString());
    if (known)
        *known = it != table.end();
    return it != table.end() && it->second(model, binder, rows, orig, keepUnsent);
}
