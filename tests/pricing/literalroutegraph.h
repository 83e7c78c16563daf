#pragma once
// The shortest-path search written the plain way: the queue a list stably re-sorted after
// every relaxation. Kept beside the tests as the reference the heap search must match.
// Its one addition: the predecessor walk stops at the start or at a vertex met twice, since
// a negative edge lets predecessors form a cycle that the plain walk would follow for ever.

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <algorithm>

class LiteralRouteGraph
{
public:
    static constexpr int kInf = 2147483647;
    explicit LiteralRouteGraph(const QMap<QString, QMap<QString, int>>& adjacency) : m_adjacency(adjacency) {}

    QVector<QString> shortestPath(const QString& from, const QString& to)
    {
        reset(from);
        while (!m_queue.isEmpty()) {
            const QString u = m_queue.takeFirst();
            if (u == to)
                return pathTo(from, to);
            if (m_distances.value(u) == kInf)
                return {};
            const QMap<QString, int> neighbours = m_adjacency.value(u);
            for (auto it = neighbours.cbegin(); it != neighbours.cend(); ++it) {
                const qint64 candidate = qint64(m_distances.value(u)) + it.value();
                if (candidate < m_distances.value(it.key())) {
                    m_distances[it.key()] = int(candidate);
                    m_predecessors[it.key()] = u;
                    sortQueue();
                }
            }
        }
        return {};
    }

private:
    void reset(const QString& from)
    {
        m_queue.clear();
        m_distances.clear();
        m_predecessors.clear();
        for (auto it = m_adjacency.cbegin(); it != m_adjacency.cend(); ++it) {
            m_distances[it.key()] = it.key() == from ? 0 : kInf;
            m_queue.append(it.key());
        }
        sortQueue();
    }
    void sortQueue()
    {
        std::stable_sort(m_queue.begin(), m_queue.end(), [this](const QString& a, const QString& b) {
            return m_distances.value(a) < m_distances.value(b);
        });
    }
    QVector<QString> pathTo(const QString& from, const QString& to) const
    {
        QVector<QString> path;
        QSet<QString> seen;
        QString current = to;
        while (current != from && m_predecessors.contains(current) && !seen.contains(current)) {
            seen.insert(current);
            path.prepend(current);
            current = m_predecessors.value(current);
        }
        path.prepend(current);
        return path;
    }

    QMap<QString, QMap<QString, int>> m_adjacency;
    QStringList m_queue;
    QHash<QString, int> m_distances;
    QHash<QString, QString> m_predecessors;
};
