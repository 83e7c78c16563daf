/*
 * Keeps a binary heap in two parallel arrays, ids and keys, with a third array that maps each id
 * to its heap position, or to -1 when it is absent. swapEntries keeps the three in step, and a
 * sift restores the order after an entry inside the heap changes. Thanks to the position map,
 * lowering a key or removing an id needs no search.
 */
#include "labelpriorityqueue.h"

#include "labelexceptions.h"

#include <utility>

namespace lbl {

LabelPriorityQueue::LabelPriorityQueue(int capacity, int maxId, bool smallestFirst)
    : m_capacity(capacity < 0 ? 0 : capacity)
    , m_maxId(maxId)
    , m_smallest(smallestFirst)
    , m_ids(m_capacity)
    , m_keys(m_capacity)
    , m_pos(maxId + 1 > 0 ? maxId + 1 : 0, -1)
{
}

void LabelPriorityQueue::swapEntries(int a, int b)
{
    std::swap(m_ids[a], m_ids[b]);
    std::swap(m_keys[a], m_keys[b]);
    m_pos[m_ids[a]] = a;
    m_pos[m_ids[b]] = b;
}

void LabelPriorityQueue::siftUp(int i)
{
    while (i > 0) {
        const int parent = (i - 1) / 2;
        // The parent moves down only while it comes strictly later in the order.
        if (!before(i, parent))
            break;
        swapEntries(i, parent);
        i = parent;
    }
}

void LabelPriorityQueue::siftDown(int i)
{
    for (;;) {
        const int left = 2 * i + 1;
        const int right = left + 1;
        if (left >= m_size)
            break;
        int child = right;
        if (right >= m_size || before(left, right))
            child = left;
        if (!before(child, i))
            break;
        swapEntries(i, child);
        i = child;
    }
}

void LabelPriorityQueue::insert(int id, double key)
{
    // The id must not be queued already: a second entry would take over its place in m_pos and
    // leave the first out of reach.
    if (m_size == m_capacity || id < 0 || id > m_maxId)
        throw InternalException::Full();
    m_ids[m_size] = id;
    m_keys[m_size] = key;
    m_pos[id] = m_size;
    ++m_size;
    siftUp(m_size - 1);
}

int LabelPriorityQueue::pop()
{
    if (m_size == 0)
        throw InternalException::Empty();
    const int top = m_ids[0];
    m_pos[top] = -1;
    --m_size;
    if (m_size > 0) {
        m_ids[0] = m_ids[m_size];
        m_keys[0] = m_keys[m_size];
        m_pos[m_ids[0]] = 0;
        siftDown(0);
    }
    return top;
}

bool LabelPriorityQueue::contains(int id) const
{
    return id >= 0 && id <= m_maxId && m_pos[id] != -1;
}

void LabelPriorityQueue::decreaseKey(int id)
{
    lowerKey(id, 1);
}

void LabelPriorityQueue::lowerKey(int id, double by)
{
    if (!contains(id))
        return;
    const int i = m_pos[id];
    m_keys[i] -= by;
    // The entry moves one way only: towards the top when it now comes earlier, else down.
    if ((by > 0) == m_smallest)
        siftUp(i);
    else
        siftDown(i);
}

void LabelPriorityQueue::remove(int id)
{
    if (!contains(id))
        return;
    const int i = m_pos[id];
    m_pos[id] = -1;
    --m_size;
    if (i == m_size)
        return;
    // The last entry fills the hole. It may come from another branch, so it can belong above or
    // below position i; at most one of the two sifts moves it, and m_pos tells where it stands
    // after the first.
    m_ids[i] = m_ids[m_size];
    m_keys[i] = m_keys[m_size];
    const int moved = m_ids[i];
    m_pos[moved] = i;
    siftUp(i);
    siftDown(m_pos[moved]);
}

} // namespace lbl
