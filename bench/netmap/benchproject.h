#pragma once
// A generated project in a fresh work database, as a download leaves it. The benchmark's
// main makes the private home it lies in (kvbench::PrivateHome, benchhome.h) first.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

#include "edimodel.h"
#include "sampleprojectdb.h"

// The work-database file of a fresh project: test mode on (below the private home), any
// earlier main.db removed.
inline void freshBenchDatabase()
{
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    QFile::remove(folder + QStringLiteral("/main.db"));
}

// Fills an opened, empty work database with a generated project of the format, with its
// photo lists when asked.
inline bool fillBenchProject(EdiModel& model, int format, int nodes, bool photos = false)
{
    sampleproject::Options options;
    options.format = format;
    options.nodes = nodes;
    QElapsedTimer timer;
    timer.start();
    const sampleproject::Project project = sampleproject::generate(options);
    if (!model.newProject(1, QStringLiteral("B"), QStringLiteral("bench"), QDateTime::currentDateTime(), 0, 0, 1, 0,
                          0, QString(), format, QString()) ||
        !kvtest::applySampleProject(model, project) || (photos && !kvtest::applySampleAttachments(model, project)))
        return false;
    std::printf("project: format %d, %d nodes, made in %.1f s\n", format, nodes, timer.elapsed() / 1000.0);
    return true;
}

inline std::unique_ptr<EdiModel> benchProject(int format, int nodes)
{
    freshBenchDatabase();
    auto model = std::make_unique<EdiModel>(QStringLiteral("KVCOLL"));
    if (!model->openDb() || !model->createDbStructure() || !fillBenchProject(*model, format, nodes))
        return nullptr;
    return model;
}

// Best of the runs, in milliseconds.
template <typename F>
double bestMs(int runs, F&& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}
