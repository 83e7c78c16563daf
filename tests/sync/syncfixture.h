#pragma once
// A project downloaded from the double (its clock standing still), ready to be edited and
// synchronised step by step the way the synchronisation page does.

#include <QtTest>

#include <QSqlQuery>

#include "serverfixture.h"
#include "stepdriver.h"

// Generated projects of 15 nodes and the two demonstration projects.
const QStringList kSyncDoubleArgs = {"--demo", "--projects", "1", "--project-nodes", "15"};
constexpr auto kDownloadTime = "20300101101010";

struct SyncFixture
{
    ServerFixture f{QString::fromUtf8(kApiPassword), kSyncDoubleArgs};
    int pkid = 0;
    int formato = 0;

    // Downloads the project as user (edit mode 1: a read-only download), then moves the
    // double's clock on so that what changes next is newer than the download.
    bool load(const QString& code, const QString& vari = QString(), const QString& user = "progettista",
              int editMode = 0)
    {
        if (!f.ready() || !f.model().setMetadata("last_user", user) || !f.server.setClock(kDownloadTime))
            return false;
        for (const QJsonValue& v : f.server.projects()) {
            if (v.toObject().value("code").toString() == code) {
                pkid = v.toObject().value("pkid").toInt();
                formato = v.toObject().value("formato").toInt();
            }
        }
        if (pkid == 0
            || !f.services->downloadProjectSetParameters(pkid, code, "descr", QDateTime::currentDateTime(), 1, editMode,
                                                         0, 0, 40, "040012", formato, vari))
            return false;
        if (!runDownload(*f.services, f.server).ok)
            return false;
        return f.server.advanceClock(60);
    }

    // Runs the 54 steps; before each, hook(step) may arrange something on the double.
    StepRun sync(const std::function<void(int)>& hook = {})
    {
        EdiServices& s = *f.services;
        return runSteps(s, f.server, s.syncCount(),
                        [&](int step) {
                            if (hook)
                                hook(step);
                            return s.syncDo(step);
                        },
                        &EdiServices::syncEvent, &EdiServices::syncNext);
    }

    QString value(const QString& sql)
    {
        QSqlQuery q(f.db->db());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QString();
    }
    // Code of the table's n-th row from the server (0 the first), in pkid order.
    QString serverCode(const char* table, int n)
    {
        return value(QStringLiteral("select code from %1 where source=0 order by pkid limit 1 offset %2").arg(table).arg(n));
    }
    int unsent(const QString& table)
    {
        return value("select count(*) from " + table + " where ifnull(id_master,0)=0").toInt();
    }
    // The first server row of an inspection table, made a local edit through the form save.
    QString editInspection(const QString& table, const QString& notes)
    {
        const QString pkid = value("select pkid from " + table + " where source=0 order by pkid limit 1");
        const QString code = value("select code from " + table + " where pkid=" + pkid);
        QVariantMap form{{"pkid", pkid.toInt()}, {"notes", notes}, {"fl_zaruruza", 1}, {"fl_da_coll", 0},
                         {"fl_anomalia", 0}};
        return f.model().setFormZaruruza(form, table) ? code : QString();
    }
    // The same server row changed there by someone else, now: its position 3 (the notes or
    // the title).
    qint64 changeOnServer(const QString& service, const QString& code, const QString& notes)
    {
        QJsonArray row = f.server.row(pkid, service, code);
        if (row.size() < 4)
            return 0;
        row[3] = notes;
        return f.server.putRow(pkid, service, row);
    }
};

// The requests a run makes, step by step.
inline QList<QStringList> requestedServices(const StepRun& run)
{
    QList<QStringList> out;
    for (int i = 0; i < run.requests.size(); ++i)
        out << run.services(i);
    return out;
}
