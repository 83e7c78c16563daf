// Candidates inside polygons (Horizontal and Free arrangements) and their rating.
// Not available yet: such polygons get no candidate and the rating changes nothing.

#include "feature.h"
#include "labelproblem.h"

#include <iostream>

namespace lbl {

int Feature::polygonCandidates(const PointSet&, double, double,
                               std::vector<std::unique_ptr<LabelPosition>>&)
{
    static bool told = false;
    if (!told) {
        std::cerr << "Polygon candidates not available" << std::endl;
        told = true;
    }
    return 0;
}

void rateAreaCandidates(std::vector<std::unique_ptr<LabelPosition>>&, int, RTree<PointSet*>*,
                        const double[4], const double[4])
{
}

} // namespace lbl
