#include "nttspatialindex.h"

#include <QReadLocker>
#include <QWriteLocker>

#include <cmath>
#include <unordered_set>

#include <geos/geom/Envelope.h>

void NttSpatialIndex::insert(int tree, int id, const geos::geom::Envelope& envelope)
{
    if (envelope.isNull())
        return;
    insert(tree, id, envelope.getMinX(), envelope.getMinY(), envelope.getMaxX(), envelope.getMaxY());
}

void NttSpatialIndex::insert(int tree, int id, double minX, double minY, double maxX, double maxY)
{
    Q_ASSERT(isTree(tree));
    if (!isTree(tree))
        return;
    Tree& t = m_trees[tree];
    const double lo[2] = {minX, minY};
    const double hi[2] = {maxX, maxY};
    QWriteLocker locker(&t.lock);
    if (t.count == 0)
        t.firstCentre = vyk::GPoint((minX + maxX) / 2, (minY + maxY) / 2);
    t.rtree.Insert(lo, hi, id);
    ++t.count;
}

void NttSpatialIndex::insertPoint(int tree, int id, const vyk::GPoint& point)
{
    insert(tree, id, point.x - 1, point.y - 1, point.x + 1, point.y + 1);
}

void NttSpatialIndex::insertBox(int tree, int id, const vyk::GeoExtent& box)
{
    insert(tree, id, box.minX, box.minY, box.maxX, box.maxY);
}

bool NttSpatialIndex::remove(int tree, int id, vyk::GeoExtent* removedBox)
{
    if (!isTree(tree))
        return false;
    Tree& t = m_trees[tree];
    QWriteLocker locker(&t.lock);
    using RTreeType = vyk::RTree<int, double, 2>;
    RTreeType::Iterator it;
    for (t.rtree.GetFirst(it); !t.rtree.IsNull(it); t.rtree.GetNext(it)) {
        if (*it != id)
            continue;
        double lo[2];
        double hi[2];
        it.GetBounds(lo, hi);
        if (!t.rtree.Remove(lo, hi, id))
            return false;
        --t.count;
        if (removedBox)
            *removedBox = vyk::GeoExtent(lo[0], lo[1], hi[0], hi[1]);
        return true;
    }
    return false;
}

int NttSpatialIndex::removeMany(int tree, const std::vector<int>& ids)
{
    if (!isTree(tree) || ids.empty())
        return 0;
    // One walk finds the boxes; each removal then descends only under its own box, instead
    // of a walk per id.
    std::unordered_set<int> wanted(ids.begin(), ids.end());
    struct Found
    {
        double lo[2];
        double hi[2];
        int id;
    };
    std::vector<Found> found;
    Tree& t = m_trees[tree];
    QWriteLocker locker(&t.lock);
    using RTreeType = vyk::RTree<int, double, 2>;
    RTreeType::Iterator it;
    for (t.rtree.GetFirst(it); !t.rtree.IsNull(it) && !wanted.empty(); t.rtree.GetNext(it)) {
        const auto w = wanted.find(*it);
        if (w == wanted.end())
            continue;
        Found f;
        f.id = *it;
        it.GetBounds(f.lo, f.hi);
        found.push_back(f);
        wanted.erase(w);
    }
    int removed = 0;
    for (const Found& f : found) {
        if (t.rtree.Remove(f.lo, f.hi, f.id)) {
            --t.count;
            ++removed;
        }
    }
    return removed;
}

void NttSpatialIndex::clear(int tree)
{
    if (!isTree(tree))
        return;
    Tree& t = m_trees[tree];
    QWriteLocker locker(&t.lock);
    t.rtree.RemoveAll();
    t.count = 0;
}

void NttSpatialIndex::clear()
{
    for (int tree = 0; tree < treeCount; ++tree)
        clear(tree);
}

int NttSpatialIndex::searchBox(int tree, double minX, double minY, double maxX, double maxY,
                               std::vector<int>& ids) const
{
    ids.clear();
    if (!isTree(tree))
        return 0;
    const Tree& t = m_trees[tree];
    const double lo[2] = {minX, minY};
    const double hi[2] = {maxX, maxY};
    QReadLocker locker(&t.lock);
    t.rtree.Search(lo, hi, [&ids](const int& id) {
        ids.push_back(id);
        return true;
    });
    return int(ids.size());
}

int NttSpatialIndex::search(int tree, const geos::geom::Envelope& envelope, std::vector<int>& ids) const
{
    if (envelope.isNull()) {
        ids.clear();
        return 0;
    }
    return searchBox(tree, envelope.getMinX(), envelope.getMinY(), envelope.getMaxX(), envelope.getMaxY(), ids);
}

int NttSpatialIndex::search(int tree, const vyk::GeoExtent& box, std::vector<int>& ids) const
{
    return searchBox(tree, box.minX, box.minY, box.maxX, box.maxY, ids);
}

int NttSpatialIndex::searchPoint(int tree, const vyk::GPoint& point, std::vector<int>& ids) const
{
    return searchBox(tree, std::floor(point.x), std::floor(point.y), std::ceil(point.x), std::ceil(point.y), ids);
}

int NttSpatialIndex::count(int tree) const
{
    if (!isTree(tree))
        return 0;
    QReadLocker locker(&m_trees[tree].lock);
    return m_trees[tree].count;
}

vyk::GPoint NttSpatialIndex::firstCentre(int tree) const
{
    if (!isTree(tree))
        return vyk::GPoint();
    QReadLocker locker(&m_trees[tree].lock);
    return m_trees[tree].firstCentre;
}
