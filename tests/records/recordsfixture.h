#pragma once
// The work-database fixture of the model's tests with a device seed, and helpers to
// write attachment rows and to make a statement fail on purpose.

#include <QTemporaryDir>

#include "workdbfixture.h"

struct RecordsFixture : WorkDbFixture
{
    QTemporaryDir dir; // the test's own files
    RecordsFixture() { ok = ok && model->setSeed(QStringLiteral("T1")); }

    bool exec(const QString& sql) { return WorkDbFixture::exec({sql.toUtf8().constData()}); }

    // A photo row as the server or this device left it.
    bool addPhoto(const QString& table, const QString& code, const QString& parent, int source, int created,
                  const QString& idMaster = QStringLiteral("NULL"), const QString& path = QStringLiteral("NULL"),
                  int binSent = 0, const QString& dtExec = QStringLiteral("2020-01-01 10:00:00"))
    {
        const QString parentColumn = table == QLatin1String("node_photos") ? QStringLiteral("code_node")
                                                                           : QStringLiteral("code_segment");
        return exec(QStringLiteral("insert into %1 (code,%2,dt_exec,dt_local,geom,source,created,id_master,"
                                   "photo_path,bin_sent) values ('%3','%4','%5','2000-01-01 00:00:00',"
                                   "'{\"type\":\"Point\",\"coordinates\":[1.5,2.5]}',%6,%7,%8,%9,")
                        .arg(table, parentColumn, code, parent, dtExec)
                        .arg(source)
                        .arg(created)
                        .arg(idMaster, path)
                    + QString::number(binSent) + QLatin1Char(')'));
    }

    // Every later statement of that kind on the table fails until the trigger is dropped.
    // "abort" undoes the failing statement's earlier rows, "fail" keeps them.
    bool failOn(const QString& table, const QString& event, const QString& when = QString(),
                const QString& how = QStringLiteral("abort"))
    {
        return exec(QStringLiteral("create temp trigger fail_%1_%2 before %2 on %1 %3 begin "
                                   "select raise(%4, 'injected failure'); end")
                        .arg(table, event, when.isEmpty() ? QString() : QStringLiteral("when ") + when, how));
    }
    bool stopFailing(const QString& table, const QString& event)
    {
        return exec(QStringLiteral("drop trigger fail_%1_%2").arg(table, event));
    }
};
