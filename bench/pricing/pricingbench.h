#pragma once
// The project of the pricing benchmarks: a generated format-0 project (100,000 nodes unless
// the first argument says otherwise) with its spatial index built, as the program has it
// after a download.

#include <cstdlib>

#include "benchproject.h"

inline std::unique_ptr<EdiModel> pricingBenchProject(int argc, char** argv)
{
    auto model = benchProject(0, argc > 1 ? std::atoi(argv[1]) : 100000);
    if (model)
        model->refreshSpatialIndex();
    return model;
}
