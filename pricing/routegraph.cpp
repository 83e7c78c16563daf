#include "routegraph.h"

#include <QDebug>

#include <algorithm>

// Heap order: the smallest distance first, then the earliest order.
bool RouteGraph::later(const Entry& a, const Entry& b)
{
    if (a.distance != b.distance)
        return a.distance > b.distance;
    return a.order > b.order;
}

RouteGraph::RouteGraph(const Adjacency& adjacency)
{
    // Every code named as a vertex or as a neighbour becomes a vertex.
    QMap<QString, int> all;
    for (auto it = adjacency.cbegin(); it != adjacency.cend(); ++it) {
        all.insert(it.key(), 0);
        for (auto n = it.value().cbegin(); n != it.value().cend(); ++n)
            all.insert(n.key(), 0);
    }
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        m_index.insert(it.key(), m_codes.size());
        m_codes.append(it.key());
    }
    m_edges.resize(m_codes.size());
    for (auto it = adjacency.cbegin(); it != adjacency.cend(); ++it) {
        auto& out = m_edges[m_index.value(it.key())];
        for (auto n = it.value().cbegin(); n != it.value().cend(); ++n)
            out.emplace_back(m_index.value(n.key()), n.value());
    }
}

void RouteGraph::push(int vertex)
{
    m_order[vertex] = m_nextOrder++;
    m_heap.push_back({m_distance[vertex], m_order[vertex], vertex});
    std::push_heap(m_heap.begin(), m_heap.end(), &RouteGraph::later);
}

void RouteGraph::reset(int from)
{
    const int n = m_codes.size();
    m_distance.assign(n, kUnreached);
    m_predecessor.assign(n, -1);
    m_order.assign(n, 0);
    m_settled.assign(n, 0);
    m_heap.clear();
    m_nextOrder = 0;
    if (from >= 0)
        m_distance[from] = 0;
    // In code order: among unreached vertices (and the start alone at 0) code order decides.
    for (int v = 0; v < n; ++v)
        push(v);
}

int RouteGraph::settleNext()
{
    const auto cmp = &RouteGraph::later;
    while (!m_heap.empty()) {
        std::pop_heap(m_heap.begin(), m_heap.end(), cmp);
        const Entry e = m_heap.back();
        m_heap.pop_back();
        const int u = e.vertex;
        if (m_settled[u] || e.order != m_order[u])
            continue; // superseded by a later decrease
        m_settled[u] = 1;
        return u;
    }
    return -1;
}

void RouteGraph::relaxFrom(int u)
{
    for (const auto& [v, w] : m_edges[u]) {
        const qint64 candidate = qint64(m_distance[u]) + w;
        if (candidate < m_distance[v]) {
            m_distance[v] = int(candidate);
            m_predecessor[v] = u;
            // A vertex already taken off the queue keeps its new distance but is not
            // queued again, as with a sorted list it had left.
            if (!m_settled[v])
                push(v);
        }
    }
}

QVector<QString> RouteGraph::shortestPath(const QString& from, const QString& to)
{
    const int start = m_index.value(from, -1);
    reset(start);
    for (int u = settleNext(); u >= 0; u = settleNext()) {
        if (m_codes[u] == to)
            return pathTo(start, u);
        if (m_distance[u] == kUnreached) {
            qDebug().noquote() << "There is no path leading from" << from << "over" << m_codes[u] << "to" << to;
            return {};
        }
        relaxFrom(u);
    }
    return {};
}

QVector<QVector<QString>> RouteGraph::shortestPaths(const QString& from, const QVector<QString>& targets)
{
    QVector<QVector<QString>> paths(targets.size());
    std::vector<char> done(size_t(targets.size()), 0);
    // The targets ending at each vertex; a code that is no vertex is never settled.
    std::vector<std::vector<int>> endingAt(size_t(m_codes.size()));
    for (int i = 0; i < targets.size(); ++i) {
        const int v = m_index.value(targets.at(i), -1);
        if (v >= 0)
            endingAt[size_t(v)].push_back(i);
    }
    int left = targets.size();
    const int start = m_index.value(from, -1);
    reset(start);
    for (int u = settleNext(); u >= 0 && left > 0; u = settleNext()) {
        if (!endingAt[size_t(u)].empty()) {
            const QVector<QString> path = pathTo(start, u);
            for (const int i : endingAt[size_t(u)]) {
                paths[i] = path;
                done[size_t(i)] = 1;
                --left;
            }
        }
        if (m_distance[u] == kUnreached) {
            // Where each search still under way would have stopped.
            for (int i = 0; i < targets.size(); ++i)
                if (!done[size_t(i)])
                    qDebug().noquote() << "There is no path leading from" << from << "over" << m_codes[u] << "to"
                                       << targets.at(i);
            break;
        }
        relaxFrom(u);
    }
    return paths;
}

QVector<QString> RouteGraph::pathTo(int from, int to) const
{
    // With negative weights predecessors can form a cycle; the walk stops at the start or
    // at the first vertex met twice instead of looping for ever.
    QVector<QString> path;
    std::vector<char> seen(m_codes.size(), 0);
    int current = to;
    while (current != from && m_predecessor[current] >= 0 && !seen[current]) {
        seen[current] = 1;
        path.prepend(m_codes[current]);
        current = m_predecessor[current];
    }
    path.prepend(m_codes[current]);
    return path;
}
