#pragma once
// A work database holding a generated project of either format, started the way a project
// download starts it (a new project row, then every service through its applier).

#include "../workdb/workdbfixture.h"
#include "sampleprojectdb.h"

inline bool loadSampleProject(EdiModel& model, int format, int nodes, quint64 seed = 1)
{
    sampleproject::Options options;
    options.format = format;
    options.nodes = nodes;
    options.seed = seed;
    if (!model.newProject(700 + format, QStringLiteral("SP%1").arg(format), QStringLiteral("sample"),
                          QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), format, QString()))
        return false;
    return kvtest::applySampleProject(model, sampleproject::generate(options));
}
