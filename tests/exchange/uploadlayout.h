/*
 * Joins two descriptions of each upload: the column table, which says what the server expects, and
 * the ExchangeModel method that has to produce it. The join is made by service name on the first
 * call of uploadServices() and then kept for the whole run. Tests walk the list, fill the named
 * table from the column specs, call send and compare the rows with what the specs predict. A new
 * service therefore needs an entry both in kvtest::uploadColumnTable() and in the map of builders.
 */
#pragma once
// The upload services as the server reads them (the double's table), each with the model's
// payload builder that must produce it.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "edimodel.h"
#include "exchangemodel.h"
#include "uploadcolumns.h"

// One upload service with all a test needs to fill its table and check its payload, without
// knowing which model method is behind it.
struct UploadService
{
    // Only the pointers are copied from the column table, so the texts they point to must live as
    // long as the list.
    const char* service;
    const char* table;
    bool dtLocalEmpty; // NULL dt_local goes out as "" (else null)
    // The order is that of the payload: the first spec is position 3, after code, dt_local and
    // source, which are not listed here.
    QStringList columns; // "name:enc"
    // Fills the object's "data" with the unsent rows and answers false when the payload could not
    // be built.
    std::function<bool(ExchangeModel&, QJsonObject&)> send;
};

// The returned reference, and pointers to its elements, stay valid because the list is static and
// not changed after it is built.
inline const std::vector<UploadService>& uploadServices()
{
    using Send = std::function<bool(ExchangeModel&, QJsonObject&)>;
    // The keys are std::string so that a lookup compares the text and not the address of a
    // literal. The zaruruza and the ntt_gr_tratte/ntt_gr_nodi services share a method in pairs and
    // differ only in the table name passed to it.
    static const std::map<std::string, Send> builders = {
        {"setNodiPt", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiPt(p); }},
        {"setZaruruzaNodi", [](ExchangeModel& m, QJsonObject& p) { return m.sendZaruruza(p, QStringLiteral("zaruruza_nodi")); }},
        {"setNodiInf", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiInf(p); }},
        {"setNodiInfAb", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiInfAb(p); }},
        {"setNodiRete", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiRete(p); }},
        {"setNodiReteAb", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiReteAb(p); }},
        {"setNodiItems", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiItems(p); }},
        {"setTratteLn", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteLn(p); }},
        {"setZaruruzaTratte", [](ExchangeModel& m, QJsonObject& p) { return m.sendZaruruza(p, QStringLiteral("zaruruza_tratte")); }},
        {"setTratteInf", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteInf(p); }},
        {"setTratteInfAb", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteInfAb(p); }},
        {"setTubiInTratte", [](ExchangeModel& m, QJsonObject& p) { return m.sendTubiInTratte(p); }},
        {"setTratteTubi", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteTubi(p); }},
        {"setTratteTubiAb", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteTubiAb(p); }},
        {"setTratteCavo", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteCavo(p); }},
        {"setTratteSheath", [](ExchangeModel& m, QJsonObject& p) { return m.sendTratteSheath(p); }},
        {"setNodiSheath", [](ExchangeModel& m, QJsonObject& p) { return m.sendNodiSheath(p); }},
        {"setCollCavo", [](ExchangeModel& m, QJsonObject& p) { return m.sendCollCavo(p); }},
        {"setSheath", [](ExchangeModel& m, QJsonObject& p) { return m.sendSheath(p); }},
        {"setTerminazione", [](ExchangeModel& m, QJsonObject& p) { return m.sendTerminazione(p); }},
        {"setRoeCivici", [](ExchangeModel& m, QJsonObject& p) { return m.sendRoeCivici(p); }},
        {"setTerminazioneDrop", [](ExchangeModel& m, QJsonObject& p) { return m.sendTerminazioneDrop(p); }},
        {"setTerminazioneNodi", [](ExchangeModel& m, QJsonObject& p) { return m.sendTerminazioneNodi(p); }},
        {"setGrMaster", [](ExchangeModel& m, QJsonObject& p) { return m.sendGrMaster(p); }},
        {"setGrTratte", [](ExchangeModel& m, QJsonObject& p) { return m.sendGrTratteNodi(p, QStringLiteral("ntt_gr_tratte")); }},
        {"setGrNodi", [](ExchangeModel& m, QJsonObject& p) { return m.sendGrTratteNodi(p, QStringLiteral("ntt_gr_nodi")); }},
        {"setDocStorage", [](ExchangeModel& m, QJsonObject& p) { return m.sendDocStorage(p); }},
        {"setGrPermesso", [](ExchangeModel& m, QJsonObject& p) { return m.sendGrPermesso(p); }},
        {"setGrDoc", [](ExchangeModel& m, QJsonObject& p) { return m.sendGrDoc(p); }},
        {"setAnagrafica", [](ExchangeModel& m, QJsonObject& p) { return m.sendAnagrafica(p); }},
        {"setAnagraficaNodi", [](ExchangeModel& m, QJsonObject& p) { return m.sendAnagraficaNodi(p); }},
    };
    // The map has to be declared before this list, whose initialiser reads it. As a local static,
    // the list is built once, even if several threads make the first call together.
    static const std::vector<UploadService> services = [] {
        std::vector<UploadService> list;
        // The column table decides which services are listed and in what order. A service there
        // without a builder makes at() throw std::out_of_range, so it cannot go untested
        // unnoticed; a builder without a table entry is simply not used.
        for (const kvtest::UploadColumns& c : kvtest::uploadColumnTable())
            list.push_back({c.service, c.table, c.dtLocalEmpty, c.columns, builders.at(c.service)});
        return list;
    }();
    return services;
}
