#pragma once
// Timing two sides fairly: one untimed run of each first (caches, connections, threads and
// statements warm), then rounds that alternate which side goes first, so that neither always
// meets what the other left behind; the best round of each side is its figure, the median
// shows the spread. In small mode each side runs once, unwarmed: only their results count.

#include <algorithm>
#include <vector>

#include "benchguard.h"

namespace kvbench {

struct RoundTimes
{
    std::vector<double> ours;
    std::vector<double> reference;

    static double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double oursBest() const { return best(ours); }
    double referenceBest() const { return best(reference); }
    double oursMedian() const { return median(ours); }
    double referenceMedian() const { return median(reference); }
};

// Each side runs once untimed, then `rounds` times; a side returns the time of its own
// measured part (what it prepares beforehand is not counted).
template <typename Ours, typename Reference>
RoundTimes alternateRounds(int rounds, Ours&& ours, Reference&& reference)
{
    RoundTimes times;
    if (smallMode()) {
        times.ours.push_back(ours());
        times.reference.push_back(reference());
        return times;
    }
    ours();
    reference();
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            times.ours.push_back(ours());
            times.reference.push_back(reference());
        } else {
            times.reference.push_back(reference());
            times.ours.push_back(ours());
        }
    }
    return times;
}

} // namespace kvbench
