#pragma once
// Indexed binary heap over ids 0..maxId; drives the greedy start. Equal keys come out by
// id, smallest first, so the order of the pops depends only on the keys and never on the
// order in which keys were inserted or lowered.

#include <vector>

namespace lbl {

class LabelPriorityQueue
{
public:
    LabelPriorityQueue(int capacity, int maxId, bool smallestFirst);

    void insert(int id, double key);
    int pop();
    int size() const { return m_size; }
    bool contains(int id) const;
    void decreaseKey(int id);
    // Lowers the key of a present id by `by` at once, as `by` calls of decreaseKey would.
    void lowerKey(int id, double by);
    void remove(int id);

private:
    // Whether the entry at heap position a comes strictly before the one at b.
    bool before(int a, int b) const
    {
        const double ka = m_keys[a], kb = m_keys[b];
        if (ka != kb)
            return m_smallest ? ka < kb : ka > kb;
        return m_ids[a] < m_ids[b];
    }
    void swapEntries(int a, int b);
    void siftUp(int i);
    void siftDown(int i);

    int m_capacity;
    int m_size = 0;
    int m_maxId;
    bool m_smallest;
    std::vector<int> m_ids;
    std::vector<double> m_keys;
    std::vector<int> m_pos;
};

} // namespace lbl
