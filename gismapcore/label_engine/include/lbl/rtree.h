/*
 * Stores values of type T under rectangles and finds those whose rectangle overlaps a given one,
 * using a tree in which each branch carries a rectangle covering everything below it. An insertion
 * goes down where the covers grow least; a full node splits, and splits may pass up to the root
 * and make the tree one level taller. A removal unhooks nodes left too small and puts their
 * branches back at their old level. Searches and removals skip branches that do not overlap, so
 * every change must keep the covers large enough. Nothing here locks, so callers must keep changes
 * apart from searches.
 */
#pragma once
// R-tree over 2-D rectangles (quadratic split, 4..8 entries per node). The tree never owns
// its elements.

#include <cmath>
#include <vector>

namespace lbl {

// T needs a default value, assignment and ==, which removal uses to recognise an element.
template <class T>
class RTree
{
public:
    static constexpr int MaxEntries = 8;
    // A split shares out MaxEntries + 1 = 9 branches, so 4 is the largest minimum both halves can
    // meet. The root may hold fewer.
    static constexpr int MinEntries = 4;

    struct Rect
    {
        double min[2];
        double max[2];
    };
    struct Node;
    // Above the leaves child is set and data keeps its default; in a leaf it is the other way
    // round.
    struct Branch
    {
        Rect rect;
        Node* child = nullptr;
        T data{};
    };
    struct Node
    {
        // Slots from count on hold stale branches and must not be read.
        int count = 0;
        int level = 0; // 0 for a leaf
        Branch branch[MaxEntries];
        bool isLeaf() const { return level == 0; }
    };

    RTree() : m_root(new Node) {}
    virtual ~RTree()
    {
        freeNode(m_root);
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    void insert(const double min[2], const double max[2], const T& element)
    {
        Branch b;
        b.rect = makeRect(min, max);
        b.data = element;
        insertAtLevel(b, 0);
    }

    // Takes out at most one entry equal to element. The rectangle only guides the descent, so pass
    // the one used at insertion: one that misses the covers leaves the element in place without
    // notice.
    void remove(const double min[2], const double max[2], const T& element)
    {
        const Rect r = makeRect(min, max);
        std::vector<Node*> unhooked;
        if (!removeRect(r, element, m_root, unhooked)) {
            // Branches go back at the level of the node they came from, so all leaves stay equally
            // deep. This must precede the shortening of the root below, while the tree still
            // reaches above those levels.
            for (Node* n : unhooked) {
                for (int i = 0; i < n->count; ++i)
                    insertAtLevel(n->branch[i], n->level);
                delete n;
            }
            // A root with a single child adds only a step to each search, so the child takes its
            // place.
            if (m_root->count == 1 && !m_root->isLeaf()) {
                Node* child = m_root->branch[0].child;
                delete m_root;
                m_root = child;
            }
        }
    }

    // Calls callback(element, context) for every overlapping entry; stops at once when it
    // returns false. Returns the number of calls made.
    int search(const double min[2], const double max[2], bool (*callback)(T, void*), void* context) const
    {
        return search(min, max, [&](T e) { return callback ? callback(e, context) : true; });
    }

    // Calls f(element) for each overlapping entry until it returns false; the count includes that
    // last call. f must not change the tree, since the walk holds pointers into its nodes.
    template <class F>
    int search(const double min[2], const double max[2], F&& f) const
    {
        const Rect r = makeRect(min, max);
        int found = 0;
        searchNode(m_root, r, found, f);
        return found;
    }

    void removeAll()
    {
        freeNode(m_root);
        m_root = new Node;
    }

    const Node* root() const { return m_root; }

private:
    static Rect makeRect(const double min[2], const double max[2])
    {
        Rect r;
        r.min[0] = min[0];
        r.min[1] = min[1];
        r.max[0] = max[0];
        r.max[1] = max[1];
        return r;
    }

    // std::fmin and std::fmax, NaN ignored as they do, but inline: the library calls cost
    // more than the comparisons on every insertion.
    static double lesser(double a, double b) { return (b < a || a != a) ? b : a; }
    static double greater(double a, double b) { return (b > a || a != a) ? b : a; }

    static Rect combine(const Rect& a, const Rect& b)
    {
        Rect r;
        for (int k = 0; k < 2; ++k) {
            r.min[k] = lesser(a.min[k], b.min[k]);
            r.max[k] = greater(a.max[k], b.max[k]);
        }
        return r;
    }

    // Grows with the squared diagonal, not the area, so flat rectangles still compare by length: 4
    // by 0 gives 4 times the constant, not zero.
    static double volume(const Rect& r)
    {
        // Only comparisons within one tree matter; the constant is kept as it always was.
        const double hw = (r.max[0] - r.min[0]) / 2.0;
        const double hh = (r.max[1] - r.min[1]) / 2.0;
        return 3.1415929794311523 * (hw * hw + hh * hh);
    }

    // Shared borders count as overlap: 0..1 and 1..2 meet at 1.
    static bool overlap(const Rect& a, const Rect& b)
    {
        for (int k = 0; k < 2; ++k)
            if (a.min[k] > b.max[k] || b.min[k] > a.max[k])
                return false;
        return true;
    }

    // Needs at least one entry, since it starts from branch 0.
    static Rect nodeCover(const Node* n)
    {
        Rect r = n->branch[0].rect;
        for (int i = 1; i < n->count; ++i)
            r = combine(r, n->branch[i].rect);
        return r;
    }

    static void freeNode(Node* n)
    {
        if (!n)
            return;
        if (!n->isLeaf())
            for (int i = 0; i < n->count; ++i)
                freeNode(n->branch[i].child);
        delete n;
    }

    template <class F>
    static bool searchNode(const Node* n, const Rect& r, int& found, F& f)
    {
        for (int i = 0; i < n->count; ++i) {
            if (!overlap(r, n->branch[i].rect))
                continue;
            if (n->isLeaf()) {
                ++found;
                if (!f(n->branch[i].data))
                    return false;
            } else if (!searchNode(n->branch[i].child, r, found, f)) {
                return false;
            }
        }
        return true;
    }

    // Picks the branch whose cover grows least when r is added; on equal growth the smaller one
    // wins.
    int pickBranch(const Rect& r, const Node* n) const
    {
        int best = 0;
        double bestIncrease = 0, bestVolume = 0;
        for (int i = 0; i < n->count; ++i) {
            const double vol = volume(n->branch[i].rect);
            const double increase = volume(combine(r, n->branch[i].rect)) - vol;
            if (i == 0 || increase < bestIncrease || (increase == bestIncrease && vol < bestVolume)) {
                best = i;
                bestIncrease = increase;
                bestVolume = vol;
            }
        }
        return best;
    }

    // level is that of the node to receive b: 0 for an element, higher for a subtree put back by
    // remove. Only here does the tree gain a level, when the root itself splits.
    void insertAtLevel(const Branch& b, int level)
    {
        Node* newNode = nullptr;
        if (insertRect(b, m_root, &newNode, level)) {
            Node* newRoot = new Node;
            newRoot->level = m_root->level + 1;
            Branch left;
            left.rect = nodeCover(m_root);
            left.child = m_root;
            Branch right;
            right.rect = nodeCover(newNode);
            right.child = newNode;
            newRoot->branch[0] = left;
            newRoot->branch[1] = right;
            newRoot->count = 2;
            m_root = newRoot;
        }
    }

    // Returns true when the node was split; the new sibling is in *newNode.
    bool insertRect(const Branch& b, Node* n, Node** newNode, int level)
    {
        if (n->level > level) {
            const int i = pickBranch(b.rect, n);
            Node* other = nullptr;
            if (!insertRect(b, n->branch[i].child, &other, level)) {
                n->branch[i].rect = combine(b.rect, n->branch[i].rect);
                return false;
            }
            // The split moved some entries to the sibling, so the old cover may be too large and
            // is computed afresh.
            n->branch[i].rect = nodeCover(n->branch[i].child);
            Branch nb;
            nb.child = other;
            nb.rect = nodeCover(other);
            return addBranch(nb, n, newNode);
        }
        return addBranch(b, n, newNode);
    }

    bool addBranch(const Branch& b, Node* n, Node** newNode)
    {
        if (n->count < MaxEntries) {
            n->branch[n->count++] = b;
            return false;
        }
        splitNode(n, b, newNode);
        return true;
    }

    void splitNode(Node* n, const Branch& extra, Node** newNode)
    {
        constexpr int total = MaxEntries + 1;
        // The copy lets n be refilled in place as one of the two halves.
        Branch buf[total];
        for (int i = 0; i < MaxEntries; ++i)
            buf[i] = n->branch[i];
        buf[MaxEntries] = extra;

        Rect cover = buf[0].rect;
        for (int i = 1; i < total; ++i)
            cover = combine(cover, buf[i].rect);
        const double coverVolume = volume(cover);

        double vol[total];
        for (int i = 0; i < total; ++i)
            vol[i] = volume(buf[i].rect);

        int group[total];
        for (int i = 0; i < total; ++i)
            group[i] = -1;
        int count[2] = {0, 0};
        Rect groupCover[2];

        int seed0 = 0, seed1 = 1;
        // Seeds are the two branches that would waste most space together. The start lies below
        // any waste expected, as a joint cover is no smaller than either part.
        double worst = -coverVolume - 1;
        for (int i = 0; i < total - 1; ++i)
            for (int j = i + 1; j < total; ++j) {
                const double waste = volume(combine(buf[i].rect, buf[j].rect)) - vol[i] - vol[j];
                if (waste > worst) {
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                }
            }
        auto classify = [&](int i, int g) {
            group[i] = g;
            groupCover[g] = count[g] == 0 ? buf[i].rect : combine(groupCover[g], buf[i].rect);
            ++count[g];
        };
        classify(seed0, 0);
        classify(seed1, 1);

        // 9 - 4 = 5: once one group has five, the other gets all the rest and so ends with four.
        const int maxFill = total - MinEntries;
        while (count[0] + count[1] < total && count[0] < maxFill && count[1] < maxFill) {
            int chosen = -1, chosenGroup = 0;
            double biggest = -1;
            for (int i = 0; i < total; ++i) {
                if (group[i] != -1)
                    continue;
                const Rect& r = buf[i].rect;
                const double g0 = volume(combine(r, groupCover[0])) - volume(groupCover[0]);
                const double g1 = volume(combine(r, groupCover[1])) - volume(groupCover[1]);
                // With growths of 2 for group 0 and 10 for group 1, d is 8 and the branch prefers
                // group 0. The branch with the largest difference goes first, as misplacing it
                // costs most.
                const double d = g1 - g0;
                const int target = d >= 0 ? 0 : 1;
                const double ad = std::fabs(d);
                if (ad > biggest || (ad == biggest && count[target] < count[chosenGroup])) {
                    biggest = ad;
                    chosen = i;
                    chosenGroup = target;
                }
            }
            classify(chosen, chosenGroup);
        }
        if (count[0] + count[1] < total) {
            const int rest = count[0] >= maxFill ? 1 : 0;
            for (int i = 0; i < total; ++i)
                if (group[i] == -1)
                    classify(i, rest);
        }

        Node* other = new Node;
        other->level = n->level;
        n->count = 0;
        for (int i = 0; i < total; ++i) {
            Node* target = group[i] == 0 ? n : other;
            target->branch[target->count++] = buf[i];
        }
        *newNode = other;
    }

    // Moves the last branch into the gap, so order is lost and a loop over n must stop afterwards.
    static void disconnect(Node* n, int i)
    {
        n->branch[i] = n->branch[n->count - 1];
        --n->count;
    }

    // Returns true when the element was not found below n.
    bool removeRect(const Rect& r, const T& element, Node* n, std::vector<Node*>& unhooked)
    {
        if (n->isLeaf()) {
            for (int i = 0; i < n->count; ++i)
                if (n->branch[i].data == element) {
                    disconnect(n, i);
                    return false;
                }
            return true;
        }
        for (int i = 0; i < n->count; ++i) {
            if (!overlap(r, n->branch[i].rect))
                continue;
            Node* child = n->branch[i].child;
            if (!removeRect(r, element, child, unhooked)) {
                // An undersized child leaves the tree here but is not deleted; remove puts its
                // branches back and then frees it.
                if (child->count >= MinEntries) {
                    n->branch[i].rect = nodeCover(child);
                } else {
                    unhooked.push_back(child);
                    disconnect(n, i);
                }
                return false;
            }
        }
        return true;
    }

    Node* m_root;
};

} // namespace lbl
