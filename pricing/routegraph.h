#pragma once
// The small graph of one cable: its rows' end nodes as vertices, the rows as edges
// weighted by length. Shortest paths come from a search whose queue is a binary heap
// ordered by tentative distance, then by the order in which each vertex got that
// distance (unreached vertices by code), which settles vertices in the same order as a
// list kept stably sorted after every relaxation, at a fraction of the cost.

#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

class RouteGraph
{
public:
    using Adjacency = QMap<QString, QMap<QString, int>>;
    static constexpr int kUnreached = 2147483647;

    explicit RouteGraph(const Adjacency& adjacency);

    // The vertices of a shortest path from `from` to `to`, both included; empty when none.
    QVector<QString> shortestPath(const QString& from, const QString& to);
    // The paths from `from` to each of `targets`, in their order, each as shortestPath gives
    // it, from one search: a path is taken when its end is settled, as that search stops.
    QVector<QVector<QString>> shortestPaths(const QString& from, const QVector<QString>& targets);

private:
    struct Entry
    {
        int distance;
        std::uint64_t order;
        int vertex;
    };
    static bool later(const Entry& a, const Entry& b);
    void reset(int from);
    void push(int vertex);
    // Takes the next vertex off the queue and marks it settled; -1 when the queue is empty.
    int settleNext();
    void relaxFrom(int u);
    QVector<QString> pathTo(int from, int to) const;

    QVector<QString> m_codes;                        // vertex index -> code, ascending
    QMap<QString, int> m_index;                      // code -> vertex index
    std::vector<std::vector<std::pair<int, int>>> m_edges; // neighbours ascending by code, weight
    std::vector<int> m_distance;
    std::vector<int> m_predecessor;
    std::vector<std::uint64_t> m_order; // order of the entry that stands for the vertex
    std::vector<char> m_settled;
    std::vector<Entry> m_heap;
    std::uint64_t m_nextOrder = 0;
};
