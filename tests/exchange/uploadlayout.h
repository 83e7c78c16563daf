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
#include "uploadcolumns.h"

struct UploadService
{
    const char* service;
    const char* table;
    bool dtLocalEmpty; // NULL dt_local goes out as "" (else null)
    QStringList columns; // "name:enc"
    std::function<bool(EdiModel&, QJsonObject&)> send;
};

inline const std::vector<UploadService>& uploadServices()
{
    using Send = std::function<bool(EdiModel&, QJsonObject&)>;
    static const std::map<std::string, Send> builders = {
        {"setNodiPt", [](EdiModel& m, QJsonObject& p) { return m.sendNodiPt(p); }},
        {"setZaruruzaNodi", [](EdiModel& m, QJsonObject& p) { return m.sendZaruruza(p, QStringLiteral("zaruruza_nodi")); }},
        {"setNodiInf", [](EdiModel& m, QJsonObject& p) { return m.sendNodiInf(p); }},
        {"setNodiInfAb", [](EdiModel& m, QJsonObject& p) { return m.sendNodiInfAb(p); }},
        {"setNodiRete", [](EdiModel& m, QJsonObject& p) { return m.sendNodiRete(p); }},
        {"setNodiReteAb", [](EdiModel& m, QJsonObject& p) { return m.sendNodiReteAb(p); }},
        {"setNodiItems", [](EdiModel& m, QJsonObject& p) { return m.sendNodiItems(p); }},
        {"setTratteLn", [](EdiModel& m, QJsonObject& p) { return m.sendTratteLn(p); }},
        {"setZaruruzaTratte", [](EdiModel& m, QJsonObject& p) { return m.sendZaruruza(p, QStringLiteral("zaruruza_tratte")); }},
        {"setTratteInf", [](EdiModel& m, QJsonObject& p) { return m.sendTratteInf(p); }},
        {"setTratteInfAb", [](EdiModel& m, QJsonObject& p) { return m.sendTratteInfAb(p); }},
        {"setTubiInTratte", [](EdiModel& m, QJsonObject& p) { return m.sendTubiInTratte(p); }},
        {"setTratteTubi", [](EdiModel& m, QJsonObject& p) { return m.sendTratteTubi(p); }},
        {"setTratteTubiAb", [](EdiModel& m, QJsonObject& p) { return m.sendTratteTubiAb(p); }},
        {"setTratteCavo", [](EdiModel& m, QJsonObject& p) { return m.sendTratteCavo(p); }},
        {"setTratteSheath", [](EdiModel& m, QJsonObject& p) { return m.sendTratteSheath(p); }},
        {"setNodiSheath", [](EdiModel& m, QJsonObject& p) { return m.sendNodiSheath(p); }},
        {"setCollCavo", [](EdiModel& m, QJsonObject& p) { return m.sendCollCavo(p); }},
        {"setSheath", [](EdiModel& m, QJsonObject& p) { return m.sendSheath(p); }},
        {"setTerminazione", [](EdiModel& m, QJsonObject& p) { return m.sendTerminazione(p); }},
        {"setRoeCivici", [](EdiModel& m, QJsonObject& p) { return m.sendRoeCivici(p); }},
        {"setTerminazioneDrop", [](EdiModel& m, QJsonObject& p) { return m.sendTerminazioneDrop(p); }},
        {"setTerminazioneNodi", [](EdiModel& m, QJsonObject& p) { return m.sendTerminazioneNodi(p); }},
        {"setGrMaster", [](EdiModel& m, QJsonObject& p) { return m.sendGrMaster(p); }},
        {"setGrTratte", [](EdiModel& m, QJsonObject& p) { return m.sendGrTratteNodi(p, QStringLiteral("ntt_gr_tratte")); }},
        {"setGrNodi", [](EdiModel& m, QJsonObject& p) { return m.sendGrTratteNodi(p, QStringLiteral("ntt_gr_nodi")); }},
        {"setDocStorage", [](EdiModel& m, QJsonObject& p) { return m.sendDocStorage(p); }},
        {"setGrPermesso", [](EdiModel& m, QJsonObject& p) { return m.sendGrPermesso(p); }},
        {"setGrDoc", [](EdiModel& m, QJsonObject& p) { return m.sendGrDoc(p); }},
        {"setAnagrafica", [](EdiModel& m, QJsonObject& p) { return m.sendAnagrafica(p); }},
        {"setAnagraficaNodi", [](EdiModel& m, QJsonObject& p) { return m.sendAnagraficaNodi(p); }},
    };
    static const std::vector<UploadService> services = [] {
        std::vector<UploadService> list;
        for (const kvtest::UploadColumns& c : kvtest::uploadColumnTable())
            list.push_back({c.service, c.table, c.dtLocalEmpty, c.columns, builders.at(c.service)});
        return list;
    }();
    return services;
}
