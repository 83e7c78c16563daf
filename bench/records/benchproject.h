#pragma once
// The record benchmarks' generated project: a new work database at a path, filled by the
// appliers from the sample-project generator; the model is left open on it.

#include <QString>

#include <cstdio>

#include "edimodel.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"

namespace benchproject {

inline bool build(EdiModel& model, const QString& path, const sampleproject::Options& options)
{
    model.getDb()->setDatabaseName(path);
    if (!model.getDb()->open() || !model.createDbStructure() || !model.setSeed(QStringLiteral("B1"))
        || !kvtest::applySampleProject(model, sampleproject::generate(options))) {
        std::fprintf(stderr, "cannot build the project\n");
        return false;
    }
    return true;
}

inline sampleproject::Options options(int nodes, int format)
{
    sampleproject::Options o;
    o.nodes = nodes;
    o.format = format;
    return o;
}

} // namespace benchproject
