#pragma once
// Indexed binary heap over ids 0..maxId; drives the greedy start.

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
    void remove(int id);

private:
    bool before(double a, double b) const { return m_smallest ? a < b : a > b; }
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
