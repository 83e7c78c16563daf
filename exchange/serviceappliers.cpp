/*
 * Turns a service name into the ExchangeModel update method that takes its rows, and runs that
 * method. applyServiceRows() looks the name up in a table built once and shared by later calls,
 * and the entry found calls the model with the caller's binder, rows and flags. Entries made by
 * plain() pass the flags on unchanged, while those written out as lambdas adapt them to methods
 * that take other arguments, such as a table name. The result is the update method's own.
 */
#include "serviceappliers.h"

#include <QJsonArray>

#include <functional>
#include <unordered_map>

#include "exchangemodel.h"
#include "jsonrow.h"
#include "replyrows.h"

namespace {

using Applier = std::function<bool(ExchangeModel&, JsonRowBinder&, const ReplyRows&, bool orig, bool keepUnsent)>;

// Each service's applier; downloaded rows were not made on this device (created 0).
template<bool (ExchangeModel::*Method)(JsonRowBinder&, const ReplyRows&, bool, int, bool)>
Applier plain()
{
    // Method is a template argument, so the lambda captures nothing and is bound to its method at
    // compile time. A method with another parameter list does not fit here and needs its own
    // lambda in the table below.
    return [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& rows, bool orig, bool keep) {
        return (m.*Method)(b, rows, orig, 0, keep);
    };
}

const std::unordered_map<std::string, Applier>& appliers()
{
    // Built on the first call, which C++ makes thread-safe for a local static, and only read
    // afterwards. Names match exactly, case included.
    static const std::unordered_map<std::string, Applier> table = {
        {"getNodiPt", plain<&ExchangeModel::updateNodiPt>()},
        {"getNodiInf", plain<&ExchangeModel::updateNodiInf>()},
        {"getNodiInfAb", plain<&ExchangeModel::updateNodiInfAb>()},
        {"getNodiRete", plain<&ExchangeModel::updateNodiRete>()},
        {"getNodiReteAb", plain<&ExchangeModel::updateNodiReteAb>()},
        {"getNodiItems", plain<&ExchangeModel::updateNodiItems>()},
        {"getNodiSheath", plain<&ExchangeModel::updateNodiSheath>()},
        {"getTratteLn",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool o, bool k) { return m.updateTratteLn(b, r, o, k); }},
        {"getTratteInf", plain<&ExchangeModel::updateTratteInf>()},
        {"getTratteInfAb", plain<&ExchangeModel::updateTratteInfAb>()},
        {"getTubiInTratte", plain<&ExchangeModel::updateTubiInTratte>()},
        {"getTratteTubi", plain<&ExchangeModel::updateTratteTubi>()},
        {"getTratteTubiAb", plain<&ExchangeModel::updateTratteTubiAb>()},
        {"getTratteCavo", plain<&ExchangeModel::updateTratteCavo>()},
        {"getTratteSheath", plain<&ExchangeModel::updateTratteSheath>()},
        {"getCollCavo", plain<&ExchangeModel::updateCollCavo>()},
        {"getSheath", plain<&ExchangeModel::updateSheath>()},
        {"getTerminazione", plain<&ExchangeModel::updateTerminazione>()},
        {"getTerminazioneDrop", plain<&ExchangeModel::updateTerminazioneDrop>()},
        {"getTerminazioneNodi", plain<&ExchangeModel::updateTerminazioneNodi>()},
        {"getRoeCivici", plain<&ExchangeModel::updateRoeCivici>()},
        {"getCivici",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool, bool) {
             // Both flags are dropped: orig and keepUnsent make no difference to this service.
             return m.updatePlanimetria(b, r, QStringLiteral("civici"));
         }},
        // The inspection and variant tables have no original copy.
        {"getZaruruzaNodi",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool, bool k) {
             return m.updateZaruruza(b, r, false, QStringLiteral("zaruruza_nodi"), 0, k);
         }},
        {"getZaruruzaTratte",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool, bool k) {
             return m.updateZaruruza(b, r, false, QStringLiteral("zaruruza_tratte"), 0, k);
         }},
        {"getGrMaster", plain<&ExchangeModel::updateGrMaster>()},
        {"getGrTratte",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool o, bool k) {
             // getGrTratte and getGrNodi share one update method, so the table name given here is
             // what tells them apart.
             return m.updateGrTratteNodi(b, r, o, 0, QStringLiteral("ntt_gr_tratte"), k);
         }},
        {"getGrNodi",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool o, bool k) {
             return m.updateGrTratteNodi(b, r, o, 0, QStringLiteral("ntt_gr_nodi"), k);
         }},
        {"getDocStorage",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool o, bool k) {
             return m.updateDocStorage(b, r, o, 0, QString(), k);
         }},
        {"getGrPermesso", plain<&ExchangeModel::updateGrPermesso>()},
        {"getGrDoc", plain<&ExchangeModel::updateGrDoc>()},
        {"getAnagrafica", plain<&ExchangeModel::updateAnagrafica>()},
        {"getAnagraficaNodi", plain<&ExchangeModel::updateAnagraficaNodi>()},
        {"getVariantiNtts",
         [](ExchangeModel& m, JsonRowBinder& b, const ReplyRows& r, bool, bool) { return m.updateVariantiNtts(b, r.toJsonArray(), false); }},
    };
    return table;
}

} // namespace

// False has two meanings, which known separates: with known false the service has no applier and
// nothing ran, with known true the update method itself returned false.
bool applyServiceRows(ExchangeModel& model, JsonRowBinder& binder, const QString& service, const ReplyRows& rows,
                      bool orig, bool* known, bool keepUnsent)
{
    const auto& table = appliers();
    const auto it = table.find(service.toStdString());
    if (known)
        *known = it != table.end();
    // The test comes first so that the end iterator is never dereferenced for an unlisted service.
    return it != table.end() && it->second(model, binder, rows, orig, keepUnsent);
}
