#pragma once
// The identifiers a layer draws out of its source's features.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vyk {

// A set of ids kept as one sorted vector. A load puts in tens of thousands of ids, in the
// order of the spatial index, and the next load frees them all: as a tree that is one node
// to allocate and free per id, here a few allocations for all of them. Ids go in at the end;
// those out of order are sorted in at the first read, or by settle(), which the writer calls
// when done so that readers find the set ready.
// Not thread-safe, reads included: a layer's filter is read and written under its source's
// busy flag, as the rest of the source.
class IdFilter
{
public:
    using const_iterator = std::vector<int>::const_iterator;

    IdFilter() = default;
    IdFilter(std::initializer_list<int> ids) : m_ids(ids) {}
    IdFilter(const IdFilter&) = default;
    IdFilter& operator=(const IdFilter&) = default;
    // What is left behind is empty.
    IdFilter(IdFilter&& other) noexcept { swap(other); }
    IdFilter& operator=(IdFilter&& other) noexcept
    {
        IdFilter taken(std::move(other));
        swap(taken);
        return *this;
    }

    void insert(int id)
    {
        if (m_sorted == m_ids.size() && (m_ids.empty() || id > m_ids.back()))
            ++m_sorted;
        m_ids.push_back(id);
    }
    void clear()
    {
        m_ids.clear();
        m_sorted = 0;
    }
    void swap(IdFilter& other) noexcept
    {
        m_ids.swap(other.m_ids);
        std::swap(m_sorted, other.m_sorted);
    }

    // Sorts in the ids put in since the last time and drops repeats.
    void settle() const
    {
        if (m_sorted == m_ids.size())
            return;
        const auto tail = m_ids.begin() + std::ptrdiff_t(m_sorted);
        std::sort(tail, m_ids.end());
        std::inplace_merge(m_ids.begin(), tail, m_ids.end());
        m_ids.erase(std::unique(m_ids.begin(), m_ids.end()), m_ids.end());
        m_sorted = m_ids.size();
    }

    bool empty() const { return m_ids.empty(); }
    std::size_t size() const
    {
        settle();
        return m_ids.size();
    }
    std::size_t count(int id) const
    {
        settle();
        return std::binary_search(m_ids.begin(), m_ids.end(), id) ? 1 : 0;
    }
    // In rising order, each id once.
    const_iterator begin() const
    {
        settle();
        return m_ids.begin();
    }
    const_iterator end() const
    {
        settle();
        return m_ids.end();
    }
    int front() const { return *begin(); }
    int back() const
    {
        settle();
        return m_ids.back();
    }

    bool operator==(const IdFilter& other) const
    {
        settle();
        other.settle();
        return m_ids == other.m_ids;
    }
    bool operator!=(const IdFilter& other) const { return !(*this == other); }

private:
    mutable std::vector<int> m_ids;
    mutable std::size_t m_sorted = 0; // the leading ids, sorted and each once
};

} // namespace vyk
