#pragma once
// The model's in-memory spatial index: one R-tree of row keys per spatial work table that
// the project map draws. SQLite has no spatial index, so the map loaders ask this one
// which rows meet the envelope they fill. It is rebuilt from the work tables, never stored.

#include <QReadWriteLock>

#include <unordered_map>
#include <vector>

#include "geometryhelpers.h"
#include "vykrtree.h"

namespace geos {
namespace geom {
class Envelope;
} // namespace geom
} // namespace geos

class NttSpatialIndex
{
public:
    // Tree numbers (not object kinds: the photo trees run the other way round).
    enum TreeId {
        NodiPt = 0,
        TratteLn = 1,
        SegmentPhotos = 2,
        NodePhotos = 3,
        Planimetria = 4,
        Strade = 5,
        Cno = 6,
        Terminazione = 7,
        Ripristini = 8,
        Grafo = 9,
        Civici = 10,
        AreeMarvesta = 11,
    };
    static constexpr int treeCount = 12;
    static constexpr int noTree = 12; // writers of tables without a tree pass this

    NttSpatialIndex() = default;
    NttSpatialIndex(const NttSpatialIndex&) = delete;
    NttSpatialIndex& operator=(const NttSpatialIndex&) = delete;

    // A null envelope adds nothing.
    void insert(int tree, int id, const geos::geom::Envelope& envelope);
    void insert(int tree, int id, double minX, double minY, double maxX, double maxY);
    // One map unit on every side of the point, not rounded.
    void insertPoint(int tree, int id, const vyk::GPoint& point);
    void insertBox(int tree, int id, const vyk::GeoExtent& box);

    // Removes an entry carrying the id, wherever it lies; false when there is none. The
    // removed box is handed back so that a caller can undo.
    bool remove(int tree, int id, vyk::GeoExtent* removedBox = nullptr);
    void clear(int tree);
    void clear(); // every tree

    // Empties ids, then appends the id of every entry whose box meets the query box
    // (touching included) in the tree's visiting order; returns the number appended.
    int search(int tree, const geos::geom::Envelope& envelope, std::vector<int>& ids) const;
    int search(int tree, const vyk::GeoExtent& box, std::vector<int>& ids) const;
    // Search with the integer cell around the point.
    int searchPoint(int tree, const vyk::GPoint& point, std::vector<int>& ids) const;

    struct Entry
    {
        int id;
        vyk::GeoExtent box;
    };
    // Every entry of the tree in its walking order (a full walk: for checks, not for loaders).
    std::vector<Entry> entries(int tree) const;

    int count(int tree) const;
    // Centre of the first box inserted while the tree was empty; (0, 0) before any.
    vyk::GPoint firstCentre(int tree) const;

    static bool isTree(int tree) { return tree >= 0 && tree < treeCount; }

private:
    // Loader threads search while the GUI thread and the server client's workers write,
    // and the work-database lock is not theirs: each tree carries its own reader/writer lock.
    struct Box
    {
        double lo[2];
        double hi[2];
    };
    struct Tree
    {
        vyk::RTree<int, double, 2> rtree;
        // Each entry's box by its id, so that a removal descends only under that box
        // instead of walking the whole tree (a node drag removes dozens of routes). Made
        // by the first removal, so that building the index pays nothing for it.
        std::unordered_multimap<int, Box> boxes;
        bool boxesKnown = false;
        int count = 0;
        vyk::GPoint firstCentre;
        mutable QReadWriteLock lock;
    };

    int searchBox(int tree, double minX, double minY, double maxX, double maxY, std::vector<int>& ids) const;
    // With the tree's lock held.
    static bool removeEntry(Tree& t, int id, Box* removed);

    Tree m_trees[treeCount];
};
