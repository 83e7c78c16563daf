#pragma once
// A records fixture with a loaded project of the chosen format (and variant), for the
// creation, deletion, paste and inspection tests.

#include "recordsfixture.h"

struct LifecycleFixture : RecordsFixture
{
    explicit LifecycleFixture(int format = 0, const QString& variant = QString())
    {
        ok = ok
            && model->newProject(7, QStringLiteral("P7"), QStringLiteral("Prova"), QDateTime::currentDateTime(), 0, 0, 0,
                                0, 0, QString(), format, variant);
    }

    QString one(const QString& sql) { return dump(sql); }
    int count(const QString& sql) { return dump(sql).toInt(); }
    // Every row of every table, table by table: equal before and after an operation that
    // changed nothing.
    QString everything(const QStringList& tables)
    {
        QStringList all;
        for (const QString& t : tables)
            all << t + ":" + dump("select * from " + t + " order by pkid");
        return all.join('\n');
    }
};
