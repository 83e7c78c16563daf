#pragma once
// A model on a work database with the real schema in a temporary folder, and a clock.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "edimodel.h"

struct BenchDb
{
    QTemporaryDir dir;
    EdiModel model{QStringLiteral("KVCOLL")};

    BenchDb()
    {
        QSqlDatabase* db = model.getDb();
        db->setDatabaseName(dir.filePath(QStringLiteral("main.db")));
        if (!db->open() || !model.createDbStructure()) {
            std::fprintf(stderr, "cannot create the work database\n");
            std::exit(1);
        }
    }

    QSqlDatabase& db() { return *model.getDb(); }
    sqlite3* handle() { return *static_cast<sqlite3* const*>(db().driver()->handle().data()); }
};

// Best of n runs, in milliseconds.
inline double bestOf(int n, const std::function<void()>& run)
{
    double best = 1e300;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}
