#pragma once
// Dynamic R-tree (Guttman, quadratic split) over closed two-dimensional boxes.
//
// The choices below fix the tree's shape and therefore the order in which Search and
// Iterator report entries; callers break ties by that order, so keep them as they are:
// the "spherical" volume (half-diagonal squared times a single-precision pi), the branch
// choice by least enlargement, the seed and distribution rules of the split, and the
// reinsertion of eliminated nodes in last-eliminated-first order. Many entries added at once
// are packed instead (sort-tile-recursive): searches find the same entries, in the packed
// tree's order.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vyk {

template <class DATATYPE, class ELEMTYPE = double, int NUMDIMS = 2, class ELEMTYPEREAL = ELEMTYPE,
          int TMAXNODES = 8, int TMINNODES = TMAXNODES / 2>
class RTree
{
    static_assert(NUMDIMS == 2, "the volume measure is the two-dimensional one");
    static_assert(TMINNODES > 0 && TMINNODES <= TMAXNODES / 2, "minimum fill must allow a split");

public:
    enum { MAXNODES = TMAXNODES, MINNODES = TMINNODES };

    struct Rect
    {
        ELEMTYPE min[NUMDIMS];
        ELEMTYPE max[NUMDIMS];
    };

    struct Node;

    // One entry to add in bulk.
    struct Entry
    {
        Rect rect;
        DATATYPE data;
    };

    // Below this many entries a bulk add inserts them one by one, as Insert would.
    enum { PACK_AT_LEAST = 64 };

    struct Branch
    {
        Rect rect;
        Node* child; // internal nodes
        DATATYPE data; // leaves
    };

    struct Node
    {
        int count = 0;
        int level = 0; // 0 for a leaf
        Branch branch[MAXNODES];

        bool isInternal() const { return level > 0; }
        bool isLeaf() const { return level == 0; }
    };

    RTree() : m_root(allocNode()) {}
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;
    virtual ~RTree() { removeAllRec(m_root); }

    void Insert(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], const DATATYPE& a_dataId)
    {
        Branch branch;
        branch.child = nullptr;
        branch.data = a_dataId;
        for (int d = 0; d < NUMDIMS; ++d) {
            branch.rect.min[d] = a_min[d];
            branch.rect.max[d] = a_max[d];
        }
        insertRect(branch, &m_root, 0);
    }

    // Adds the entries. Many of them (PACK_AT_LEAST and a quarter of the entries held, at
    // least) are packed together with the tree's own into a new tree, which is far quicker
    // than inserting them one by one and gives a tree whose nodes overlap less; fewer are
    // inserted in their order. Either way a search finds the same entries afterwards.
    void InsertMany(const std::vector<Entry>& entries)
    {
        if (entries.empty())
            return;
        if (entries.size() < std::size_t(PACK_AT_LEAST)) {
            for (const Entry& entry : entries)
                insertEntry(entry);
            return;
        }
        int held = 0;
        countRec(m_root, held);
        if (entries.size() * 4 < std::size_t(held)) {
            for (const Entry& entry : entries)
                insertEntry(entry);
            return;
        }
        std::vector<Branch> items;
        items.reserve(std::size_t(held) + entries.size());
        collectRec(m_root, items);
        for (const Entry& entry : entries)
            items.push_back(leafBranch(entry));
        Node* packed = pack(std::move(items));
        removeAllRec(m_root);
        m_root = packed;
    }

    // Removes the first entry of the key found under the box; false when there is none.
    bool Remove(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], const DATATYPE& a_dataId)
    {
        return removeRect(makeRect(a_min, a_max), a_dataId, &m_root, false);
    }

    // Removes the entry stored with exactly this box and key; false when there is none. A key
    // stored more than once is removed where the caller says, not wherever it is met first.
    bool RemoveEntry(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], const DATATYPE& a_dataId)
    {
        return removeRect(makeRect(a_min, a_max), a_dataId, &m_root, true);
    }

    // Calls the callback with the key of every entry whose box meets the query box; a false
    // answer stops the whole search. Returns the number of hits, the stopping one included.
    // The callback may be an empty std::function or nullptr: the search then only counts.
    template <class Callback>
    int Search(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS], Callback&& callback) const
    {
        const Rect rect = makeRect(a_min, a_max);
        int found = 0;
        auto countOnly = [](const DATATYPE&) { return true; };
        if constexpr (std::is_same<std::decay_t<Callback>, std::nullptr_t>::value) {
            searchRec(m_root, rect, found, countOnly);
        } else if (isEmptyCallback(callback)) {
            searchRec(m_root, rect, found, countOnly);
        } else {
            searchRec(m_root, rect, found, callback);
        }
        return found;
    }

    int Search(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS]) const
    {
        return Search(a_min, a_max, nullptr);
    }

    void RemoveAll()
    {
        removeAllRec(m_root);
        m_root = allocNode();
    }

    // Exchanges the entries of two trees, shape included.
    void swap(RTree& other) noexcept { std::swap(m_root, other.m_root); }

    // Number of leaf entries (a full walk).
    int Count() const
    {
        int count = 0;
        countRec(m_root, count);
        return count;
    }

    // The root, for callers that inspect the tree's shape.
    const Node* Root() const { return m_root; }

    // Depth-first walk over the leaf entries, branches in index order.
    class Iterator
    {
    public:
        Iterator() = default;

        bool IsNull() const { return m_stack.empty(); }

        const DATATYPE& operator*() const
        {
            const StackElement& top = m_stack.back();
            return top.node->branch[top.branchIndex].data;
        }

        void GetBounds(ELEMTYPE a_min[NUMDIMS], ELEMTYPE a_max[NUMDIMS]) const
        {
            const StackElement& top = m_stack.back();
            const Rect& r = top.node->branch[top.branchIndex].rect;
            for (int d = 0; d < NUMDIMS; ++d) {
                a_min[d] = r.min[d];
                a_max[d] = r.max[d];
            }
        }

        bool operator++() { return findNextData(); }

    private:
        friend class RTree;

        struct StackElement
        {
            const Node* node;
            int branchIndex;
        };

        void start(const Node* root)
        {
            m_stack.clear();
            if (!root || root->count == 0)
                return;
            descendFrom(root);
        }

        // Pushes node and the first branches down to a leaf.
        void descendFrom(const Node* node)
        {
            m_stack.push_back({node, 0});
            while (node->isInternal()) {
                node = node->branch[0].child;
                m_stack.push_back({node, 0});
            }
        }

        bool findNextData()
        {
            while (!m_stack.empty()) {
                StackElement current = m_stack.back();
                m_stack.pop_back();
                const int next = current.branchIndex + 1;
                if (next < current.node->count) {
                    if (current.node->isLeaf()) {
                        m_stack.push_back({current.node, next});
                    } else {
                        m_stack.push_back({current.node, next});
                        descendFrom(current.node->branch[next].child);
                    }
                    return true;
                }
            }
            return false;
        }

        std::vector<StackElement> m_stack;
    };

    void GetFirst(Iterator& it) const { it.start(m_root); }
    void GetNext(Iterator& it) const { ++it; }
    bool IsNull(const Iterator& it) const { return it.IsNull(); }

    // The volume measure of the tree, exposed for tests of its shape.
    static ELEMTYPEREAL RectVolume(const Rect& r)
    {
        ELEMTYPEREAL sumOfSquares = 0;
        for (int d = 0; d < NUMDIMS; ++d) {
            const ELEMTYPEREAL half = (ELEMTYPEREAL(r.max[d]) - ELEMTYPEREAL(r.min[d])) * ELEMTYPEREAL(0.5);
            sumOfSquares += half * half;
        }
        return sumOfSquares * unitSphereVolume();
    }

    static bool Overlap(const Rect& a, const Rect& b)
    {
        for (int d = 0; d < NUMDIMS; ++d) {
            if (a.min[d] > b.max[d] || b.min[d] > a.max[d])
                return false;
        }
        return true;
    }

    static Rect NodeCover(const Node* node)
    {
        Rect rect = node->branch[0].rect;
        for (int i = 1; i < node->count; ++i)
            rect = combineRect(rect, node->branch[i].rect);
        return rect;
    }

private:
    // Partition state of one quadratic split.
    struct PartitionVars
    {
        enum { NOT_TAKEN = -1 };
        int partition[MAXNODES + 1];
        int total = 0;
        int minFill = 0;
        int count[2] = {0, 0};
        Rect cover[2];
        ELEMTYPEREAL area[2] = {0, 0};
        Branch branchBuf[MAXNODES + 1];
        int branchCount = 0;
        Rect coverSplit;
        ELEMTYPEREAL coverSplitArea = 0;
    };

    struct ListNode
    {
        ListNode* next;
        Node* node;
    };

    static ELEMTYPEREAL unitSphereVolume() { return ELEMTYPEREAL(3.141593f); }

    static Node* allocNode() { return new Node(); }
    static void freeNode(Node* node) { delete node; }

    static Rect makeRect(const ELEMTYPE a_min[NUMDIMS], const ELEMTYPE a_max[NUMDIMS])
    {
        Rect rect;
        for (int d = 0; d < NUMDIMS; ++d) {
            rect.min[d] = a_min[d];
            rect.max[d] = a_max[d];
        }
        return rect;
    }

    static Rect combineRect(const Rect& a, const Rect& b)
    {
        Rect r;
        for (int d = 0; d < NUMDIMS; ++d) {
            r.min[d] = a.min[d] < b.min[d] ? a.min[d] : b.min[d];
            r.max[d] = a.max[d] > b.max[d] ? a.max[d] : b.max[d];
        }
        return r;
    }

    static void removeAllRec(Node* node)
    {
        if (node->isInternal()) {
            for (int i = 0; i < node->count; ++i)
                removeAllRec(node->branch[i].child);
        }
        freeNode(node);
    }

    static Branch leafBranch(const Entry& entry)
    {
        Branch branch;
        branch.rect = entry.rect;
        branch.child = nullptr;
        branch.data = entry.data;
        return branch;
    }

    void insertEntry(const Entry& entry) { insertRect(leafBranch(entry), &m_root, 0); }

    static void collectRec(const Node* node, std::vector<Branch>& items)
    {
        if (node->isInternal()) {
            for (int i = 0; i < node->count; ++i)
                collectRec(node->branch[i].child, items);
        } else {
            items.insert(items.end(), node->branch, node->branch + node->count);
        }
    }

    // Twice the centre along a dimension, the sort key of packing; a box of NaN sorts first
    // instead of breaking the sort.
    static ELEMTYPEREAL packKey(const Rect& r, int d)
    {
        const ELEMTYPEREAL key = ELEMTYPEREAL(r.min[d]) + ELEMTYPEREAL(r.max[d]);
        return std::isnan(key) ? -HUGE_VAL : key;
    }

    // The start of run `part` of `parts` runs cut as evenly as possible from [begin, end).
    static std::size_t runStart(std::size_t begin, std::size_t end, std::size_t part, std::size_t parts)
    {
        return begin + (end - begin) * part / parts;
    }

    // Sort-tile-recursive packing of leaf entries, level by level up to the root: the
    // branches sorted along x are cut into vertical slices, each sorted along y and cut into
    // nodes. Runs are cut evenly, so every node but the root holds MINNODES at least. The
    // sorts move (key, place) pairs, not the branches.
    static Node* pack(std::vector<Branch> items)
    {
        const std::size_t maxNodes = std::size_t(MAXNODES);
        std::vector<std::pair<ELEMTYPEREAL, std::size_t>> order;
        const auto byKey = [](const std::pair<ELEMTYPEREAL, std::size_t>& a,
                              const std::pair<ELEMTYPEREAL, std::size_t>& b) { return a.first < b.first; };
        int level = 0;
        while (items.size() > maxNodes) {
            const std::size_t nodes = (items.size() + maxNodes - 1) / maxNodes;
            const std::size_t slices = std::size_t(std::ceil(std::sqrt(double(nodes))));
            order.resize(items.size());
            for (std::size_t i = 0; i < items.size(); ++i)
                order[i] = {packKey(items[i].rect, 0), i};
            std::sort(order.begin(), order.end(), byKey);
            std::vector<Branch> parents;
            parents.reserve(nodes);
            for (std::size_t slice = 0; slice < slices; ++slice) {
                const std::size_t sliceBegin = runStart(0, items.size(), slice, slices);
                const std::size_t sliceEnd = runStart(0, items.size(), slice + 1, slices);
                for (std::size_t i = sliceBegin; i < sliceEnd; ++i)
                    order[i].first = packKey(items[order[i].second].rect, 1);
                std::sort(order.begin() + std::ptrdiff_t(sliceBegin), order.begin() + std::ptrdiff_t(sliceEnd), byKey);
                const std::size_t inSlice = (sliceEnd - sliceBegin + maxNodes - 1) / maxNodes;
                for (std::size_t part = 0; part < inSlice; ++part) {
                    Node* node = allocNode();
                    node->level = level;
                    const std::size_t to = runStart(sliceBegin, sliceEnd, part + 1, inSlice);
                    for (std::size_t i = runStart(sliceBegin, sliceEnd, part, inSlice); i < to; ++i)
                        node->branch[node->count++] = items[order[i].second];
                    Branch parent;
                    parent.rect = NodeCover(node);
                    parent.child = node;
                    parents.push_back(parent);
                }
            }
            items.swap(parents);
            ++level;
        }
        Node* root = allocNode();
        root->level = level;
        for (const Branch& item : items)
            root->branch[root->count++] = item;
        return root;
    }

    static void countRec(const Node* node, int& count)
    {
        if (node->isInternal()) {
            for (int i = 0; i < node->count; ++i)
                countRec(node->branch[i].child, count);
        } else {
            count += node->count;
        }
    }

    template <class F>
    static bool isEmptyCallback(const F&) { return false; }
    template <class R, class... A>
    static bool isEmptyCallback(const std::function<R(A...)>& f) { return !f; }

    template <class Callback>
    static bool searchRec(const Node* node, const Rect& rect, int& found, Callback& callback)
    {
        if (node->isInternal()) {
            for (int i = 0; i < node->count; ++i) {
                if (Overlap(rect, node->branch[i].rect)) {
                    if (!searchRec(node->branch[i].child, rect, found, callback))
                        return false;
                }
            }
        } else {
            for (int i = 0; i < node->count; ++i) {
                if (Overlap(rect, node->branch[i].rect)) {
                    ++found;
                    if (!callback(node->branch[i].data))
                        return false;
                }
            }
        }
        return true;
    }

    // Inserts a branch at the given level; returns true when the root split.
    static bool insertRect(const Branch& branch, Node** root, int level)
    {
        Node* newNode = nullptr;
        if (insertRectRec(branch, *root, &newNode, level)) {
            Node* newRoot = allocNode();
            newRoot->level = (*root)->level + 1;
            Branch b;
            b.rect = NodeCover(*root);
            b.child = *root;
            addBranch(b, newRoot, nullptr);
            b.rect = NodeCover(newNode);
            b.child = newNode;
            addBranch(b, newRoot, nullptr);
            *root = newRoot;
            return true;
        }
        return false;
    }

    // Returns true when node split; the second half is stored in *newNode.
    static bool insertRectRec(const Branch& branch, Node* node, Node** newNode, int level)
    {
        if (node->level > level) {
            const int index = pickBranch(branch.rect, node);
            Node* otherNode = nullptr;
            const bool childSplit = insertRectRec(branch, node->branch[index].child, &otherNode, level);
            if (!childSplit) {
                node->branch[index].rect = combineRect(branch.rect, node->branch[index].rect);
                return false;
            }
            node->branch[index].rect = NodeCover(node->branch[index].child);
            Branch b;
            b.child = otherNode;
            b.rect = NodeCover(otherNode);
            return addBranch(b, node, newNode);
        }
        return addBranch(branch, node, newNode);
    }

    // Adds a branch, splitting a full node; true when it split.
    static bool addBranch(const Branch& branch, Node* node, Node** newNode)
    {
        if (node->count < MAXNODES) {
            node->branch[node->count] = branch;
            ++node->count;
            return false;
        }
        splitNode(node, branch, newNode);
        return true;
    }

    static void disconnectBranch(Node* node, int index)
    {
        node->branch[index] = node->branch[node->count - 1];
        --node->count;
    }

    // Least volume increase, then smaller volume, then lowest index.
    static int pickBranch(const Rect& rect, const Node* node)
    {
        bool firstTime = true;
        ELEMTYPEREAL bestIncrease = 0;
        ELEMTYPEREAL bestArea = 0;
        int best = 0;
        for (int i = 0; i < node->count; ++i) {
            const Rect& current = node->branch[i].rect;
            const ELEMTYPEREAL area = RectVolume(current);
            const ELEMTYPEREAL increase = RectVolume(combineRect(rect, current)) - area;
            if (firstTime || increase < bestIncrease) {
                best = i;
                bestArea = area;
                bestIncrease = increase;
                firstTime = false;
            } else if (increase == bestIncrease && area < bestArea) {
                best = i;
                bestArea = area;
                bestIncrease = increase;
            }
        }
        return best;
    }

    static void splitNode(Node* node, const Branch& branch, Node** newNode)
    {
        PartitionVars vars;
        getBranches(node, branch, vars);
        choosePartition(vars, MINNODES);
        *newNode = allocNode();
        (*newNode)->level = node->level;
        node->count = 0;
        loadNodes(node, *newNode, vars);
    }

    static void getBranches(const Node* node, const Branch& branch, PartitionVars& vars)
    {
        for (int i = 0; i < MAXNODES; ++i)
            vars.branchBuf[i] = node->branch[i];
        vars.branchBuf[MAXNODES] = branch;
        vars.branchCount = MAXNODES + 1;
        vars.coverSplit = vars.branchBuf[0].rect;
        for (int i = 1; i < MAXNODES + 1; ++i)
            vars.coverSplit = combineRect(vars.coverSplit, vars.branchBuf[i].rect);
        vars.coverSplitArea = RectVolume(vars.coverSplit);
    }

    static void choosePartition(PartitionVars& vars, int minFill)
    {
        vars.count[0] = vars.count[1] = 0;
        vars.area[0] = vars.area[1] = 0;
        vars.total = vars.branchCount;
        vars.minFill = minFill;
        for (int i = 0; i < vars.total; ++i)
            vars.partition[i] = PartitionVars::NOT_TAKEN;

        pickSeeds(vars);

        while ((vars.count[0] + vars.count[1]) < vars.total
               && vars.count[0] < (vars.total - vars.minFill)
               && vars.count[1] < (vars.total - vars.minFill)) {
            ELEMTYPEREAL biggestDiff = -1;
            int chosen = 0;
            int betterGroup = 0;
            for (int index = 0; index < vars.total; ++index) {
                if (vars.partition[index] != PartitionVars::NOT_TAKEN)
                    continue;
                const Rect& current = vars.branchBuf[index].rect;
                const ELEMTYPEREAL growth0 = RectVolume(combineRect(current, vars.cover[0])) - vars.area[0];
                const ELEMTYPEREAL growth1 = RectVolume(combineRect(current, vars.cover[1])) - vars.area[1];
                ELEMTYPEREAL diff = growth1 - growth0;
                int group;
                if (diff >= 0) {
                    group = 0;
                } else {
                    group = 1;
                    diff = -diff;
                }
                if (diff > biggestDiff) {
                    biggestDiff = diff;
                    chosen = index;
                    betterGroup = group;
                } else if (diff == biggestDiff && vars.count[group] < vars.count[betterGroup]) {
                    chosen = index;
                    betterGroup = group;
                }
            }
            classify(chosen, betterGroup, vars);
        }

        if ((vars.count[0] + vars.count[1]) < vars.total) {
            const int group = vars.count[0] >= vars.total - vars.minFill ? 1 : 0;
            for (int index = 0; index < vars.total; ++index) {
                if (vars.partition[index] == PartitionVars::NOT_TAKEN)
                    classify(index, group, vars);
            }
        }
    }

    static void pickSeeds(PartitionVars& vars)
    {
        ELEMTYPEREAL area[MAXNODES + 1];
        for (int i = 0; i < vars.total; ++i)
            area[i] = RectVolume(vars.branchBuf[i].rect);

        ELEMTYPEREAL worst = -vars.coverSplitArea - 1;
        int seed0 = 0;
        int seed1 = 1;
        for (int a = 0; a < vars.total - 1; ++a) {
            for (int b = a + 1; b < vars.total; ++b) {
                const Rect one = combineRect(vars.branchBuf[a].rect, vars.branchBuf[b].rect);
                const ELEMTYPEREAL waste = RectVolume(one) - area[a] - area[b];
                if (waste > worst) {
                    worst = waste;
                    seed0 = a;
                    seed1 = b;
                }
            }
        }
        classify(seed0, 0, vars);
        classify(seed1, 1, vars);
    }

    static void classify(int index, int group, PartitionVars& vars)
    {
        vars.partition[index] = group;
        if (vars.count[group] == 0)
            vars.cover[group] = vars.branchBuf[index].rect;
        else
            vars.cover[group] = combineRect(vars.branchBuf[index].rect, vars.cover[group]);
        vars.area[group] = RectVolume(vars.cover[group]);
        ++vars.count[group];
    }

    static void loadNodes(Node* nodeA, Node* nodeB, const PartitionVars& vars)
    {
        for (int index = 0; index < vars.total; ++index) {
            Node* target = vars.partition[index] == 0 ? nodeA : nodeB;
            addBranch(vars.branchBuf[index], target, nullptr);
        }
    }

    static bool sameRect(const Rect& a, const Rect& b)
    {
        for (int d = 0; d < NUMDIMS; ++d) {
            if (a.min[d] != b.min[d] || a.max[d] != b.max[d])
                return false;
        }
        return true;
    }

    // True when the entry was found and removed; with exact set only an entry stored with
    // rect counts.
    static bool removeRect(const Rect& rect, const DATATYPE& id, Node** root, bool exact)
    {
        ListNode* reInsertList = nullptr;
        if (!removeRectRec(rect, id, *root, &reInsertList, exact))
            return false;

        // Last eliminated first; each node's branches go back at the node's own level.
        while (reInsertList) {
            Node* eliminated = reInsertList->node;
            for (int i = 0; i < eliminated->count; ++i)
                insertRect(eliminated->branch[i], root, eliminated->level);
            ListNode* done = reInsertList;
            reInsertList = reInsertList->next;
            freeNode(done->node);
            delete done;
        }

        if ((*root)->count == 1 && (*root)->isInternal()) {
            Node* child = (*root)->branch[0].child;
            freeNode(*root);
            *root = child;
        }
        return true;
    }

    static bool removeRectRec(const Rect& rect, const DATATYPE& id, Node* node, ListNode** listNode, bool exact)
    {
        if (node->isInternal()) {
            for (int i = 0; i < node->count; ++i) {
                if (!Overlap(rect, node->branch[i].rect))
                    continue;
                Node* child = node->branch[i].child;
                if (removeRectRec(rect, id, child, listNode, exact)) {
                    if (child->count >= MINNODES) {
                        node->branch[i].rect = NodeCover(child);
                    } else {
                        *listNode = new ListNode{*listNode, child};
                        disconnectBranch(node, i);
                    }
                    return true;
                }
            }
            return false;
        }
        for (int i = 0; i < node->count; ++i) {
            if (node->branch[i].data == id && (!exact || sameRect(node->branch[i].rect, rect))) {
                disconnectBranch(node, i);
                return true;
            }
        }
        return false;
    }

    Node* m_root;
};

} // namespace vyk
