/*
 * Keeps several independent R-trees of integer ids under bounding boxes, chosen by tree number,
 * and answers which ids have boxes meeting a given box. Each tree has its own read-write lock,
 * entry count and first centre, so work on one does not block another. Searches share the lock,
 * while changes take it exclusively. Removal by id needs the stored box, so the first removal
 * builds a map from id to box, which later inserts and removals keep in step until the tree is
 * cleared.
 */
#include "nttspatialindex.h"

#include <QReadLocker>
#include <QWriteLocker>

#include <cmath>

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
    // A box the tree cannot compare (NaN) or measure (infinite) would never be found or
    // removed again; writers refuse such geometry before it gets here.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY))
        return;
    Tree& t = m_trees[tree];
    const double lo[2] = {minX, minY};
    const double hi[2] = {maxX, maxY};
    QWriteLocker locker(&t.lock);
    // Set whenever the tree is empty, so it can change after a clear or after the last removal. A
    // box from (0, 0) to (10, 4) gives (5, 2).
    if (t.count == 0)
        t.firstCentre = vyk::GPoint((minX + maxX) / 2, (minY + maxY) / 2);
    t.rtree.Insert(lo, hi, id);
    // Before the first removal the map is not kept, so a tree that is only filled and searched
    // does without its cost.
    if (t.boxesKnown)
        t.boxes.emplace(id, Box{{minX, minY}, {maxX, maxY}});
    ++t.count;
}

// Stores a point as a box two units wide: (10, 20) becomes 9..11 by 19..21.
void NttSpatialIndex::insertPoint(int tree, int id, const vyk::GPoint& point)
{
    insert(tree, id, point.x - 1, point.y - 1, point.x + 1, point.y + 1);
}

void NttSpatialIndex::insertBox(int tree, int id, const vyk::GeoExtent& box)
{
    insert(tree, id, box.minX, box.minY, box.maxX, box.maxY);
}

// The caller must hold the tree's write lock, since even a failed removal may build the map.
bool NttSpatialIndex::removeEntry(Tree& t, int id, Box* removed)
{
    if (!t.boxesKnown) {
        t.boxes.reserve(size_t(t.count));
        vyk::RTree<int, double, 2>::Iterator it;
        for (t.rtree.GetFirst(it); !t.rtree.IsNull(it); t.rtree.GetNext(it)) {
            Box box;
            it.GetBounds(box.lo, box.hi);
            t.boxes.emplace(*it, box);
        }
        t.boxesKnown = true;
    }
    const auto it = t.boxes.find(id);
    if (it == t.boxes.end())
        return false;
    // The tree gives up the entry of exactly this box: its own removal takes the first
    // entry of the id that it meets, which for an id stored twice may be the other one, and
    // the boxes known by id would then no longer be the tree's.
    Box box = it->second;
    if (!t.rtree.RemoveEntry(box.lo, box.hi, id))
        return false;
    // Map and count change only after the tree has given up its entry, so a refusal leaves all
    // three in agreement.
    t.boxes.erase(it);
    --t.count;
    if (removed)
        *removed = box;
    return true;
}

bool NttSpatialIndex::remove(int tree, int id, vyk::GeoExtent* removedBox)
{
    if (!isTree(tree))
        return false;
    Tree& t = m_trees[tree];
    QWriteLocker locker(&t.lock);
    Box box;
    if (!removeEntry(t, id, &box))
        return false;
    if (removedBox)
        *removedBox = vyk::GeoExtent(box.lo[0], box.lo[1], box.hi[0], box.hi[1]);
    return true;
}

// Copies everything under one read lock, so the result is a consistent snapshot that later changes
// do not touch.
std::vector<NttSpatialIndex::Entry> NttSpatialIndex::entries(int tree) const
{
    std::vector<Entry> out;
    if (!isTree(tree))
        return out;
    const Tree& t = m_trees[tree];
    QReadLocker locker(&t.lock);
    out.reserve(size_t(t.count));
    vyk::RTree<int, double, 2>::Iterator it;
    for (t.rtree.GetFirst(it); !t.rtree.IsNull(it); t.rtree.GetNext(it)) {
        double lo[2], hi[2];
        it.GetBounds(lo, hi);
        out.push_back({*it, vyk::GeoExtent(lo[0], lo[1], hi[0], hi[1])});
    }
    return out;
}

void NttSpatialIndex::clear(int tree)
{
    if (!isTree(tree))
        return;
    Tree& t = m_trees[tree];
    QWriteLocker locker(&t.lock);
    t.rtree.RemoveAll();
    t.boxes.clear();
    // Returns the tree to its initial mode: a refill records no boxes until something is removed
    // again.
    t.boxesKnown = false;
    t.count = 0;
}

void NttSpatialIndex::clear()
{
    // Each tree is locked in turn, not all together, so a concurrent reader may find some emptied
    // and others still full.
    for (int tree = 0; tree < treeCount; ++tree)
        clear(tree);
}

int NttSpatialIndex::searchBox(int tree, double minX, double minY, double maxX, double maxY,
                               std::vector<int>& ids) const
{
    // Emptied before the tree check, so an invalid tree number leaves no ids from an earlier
    // search.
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
    // Widens the point to whole units: (10.3, 20.7) searches 10..11 by 20..21, while a whole
    // coordinate gives zero width on its axis.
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
