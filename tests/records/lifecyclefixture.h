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
};
