#pragma once
// Edits of a synchronisation client, made through the model's own operations, so that the
// test's in-process client and the helper program of another client edit the same way.
// An edit is {"op", "table", "code", "value"}:
//   inspection  notes of an inspection row (zaruruza_nodi / zaruruza_tratte)
//   group       title of a group (ntt_gr_master)
//   newgroup    a new group titled value (its code from the device seed)
//   delete      soft deletion of an inspection row

#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>

#include "edimodel.h"

inline bool applyClientEdit(EdiModel& model, const QJsonObject& edit)
{
    const QString op = edit.value(QLatin1String("op")).toString();
    const QString table = edit.value(QLatin1String("table")).toString();
    const QString code = edit.value(QLatin1String("code")).toString();
    const QString value = edit.value(QLatin1String("value")).toString();
    if (op == QLatin1String("newgroup"))
        return !model.createGruppo(value).isEmpty();
    if (op == QLatin1String("delete"))
        return model.deleteZaruruza(table, code);
    const int pkid = model.getNttIdTbl(table, code);
    if (pkid <= 0)
        return false;
    if (op == QLatin1String("inspection")) {
        const QVariantMap form{{"pkid", pkid}, {"notes", value}, {"fl_zaruruza", 1}, {"fl_da_coll", 0}, {"fl_anomalia", 0}};
        return model.setFormZaruruza(form, table);
    }
    if (op == QLatin1String("group")) {
        QVariantMap form = model.getFormGruppo(pkid, false);
        form.insert(QStringLiteral("titolo"), value);
        return model.setFormGruppo(form) == pkid;
    }
    return false;
}

inline bool applyClientEdits(EdiModel& model, const QJsonArray& edits)
{
    for (const QJsonValue& v : edits) {
        if (!applyClientEdit(model, v.toObject()))
            return false;
    }
    return true;
}
