#pragma once
// Stand-in for the model's in-memory spatial index: twelve empty trees. Replaced by the
// real index over the R-tree together with the full work-database schema.

class NttSpatialIndex
{
public:
    static constexpr int treeCount = 12;
    static constexpr int noTree = 12;

    NttSpatialIndex() = default;
    NttSpatialIndex(const NttSpatialIndex&) = delete;
    NttSpatialIndex& operator=(const NttSpatialIndex&) = delete;

    void clear() {}
};
