#pragma once
// The project of the pricing benchmarks: a generated format-0 project (100,000 nodes unless
// the first argument says otherwise; 300 in small mode) with its spatial index built, as the
// program has it after a download.

#include <cstdlib>

#include "benchguard.h"
#include "benchproject.h"

inline std::unique_ptr<EdiModel> pricingBenchProject(int argc, char** argv)
{
    auto model = benchProject(0, kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300));
    if (model)
        model->refreshSpatialIndex();
    return model;
}
