#pragma once
// One atomic write scope on the work database: a SAVEPOINT, which nests inside a caller's
// transaction or starts one of its own. A scope left without release() is rolled back, so
// an early return or an exception cannot leave half of a multi-statement write behind.
//
// Scopes opened with the model's ScopeJournal also hold back what the database cannot roll
// back: spatial-index changes are applied only when the outermost journalled scope is
// released, and dropped with a rolled-back scope; purges of never-sent deleted rows asked
// for inside a scope run once per table, just before that outermost release.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <vector>

#include <geos/geom/Envelope.h>

#include "nttspatialindex.h"

class ScopeJournal
{
public:
    explicit ScopeJournal(NttSpatialIndex& index) : m_index(index) {}
    ScopeJournal(const ScopeJournal&) = delete;
    ScopeJournal& operator=(const ScopeJournal&) = delete;

    bool isOpen() const { return m_depth > 0; }
    // Applied at once when no scope is open.
    void insert(int tree, int id, const geos::geom::Envelope& envelope)
    {
        if (!NttSpatialIndex::isTree(tree))
            return;
        if (isOpen())
            m_changes.push_back({tree, id, true, envelope});
        else
            m_index.insert(tree, id, envelope);
    }
    void remove(int tree, int id)
    {
        if (!NttSpatialIndex::isTree(tree))
            return;
        if (isOpen())
            m_changes.push_back({tree, id, false, geos::geom::Envelope()});
        else
            m_index.remove(tree, id);
    }
    // False when no scope is open: the caller purges at once.
    bool purgeLater(const QString& table)
    {
        if (!isOpen())
            return false;
        if (!m_purges.contains(table))
            m_purges << table;
        return true;
    }

private:
    friend class Savepoint;
    struct Change
    {
        int tree;
        int id;
        bool insert;
        geos::geom::Envelope envelope;
    };

    void apply()
    {
        for (const Change& c : m_changes) {
            if (c.insert)
                m_index.insert(c.tree, c.id, c.envelope);
            else
                m_index.remove(c.tree, c.id);
        }
        m_changes.clear();
    }

    NttSpatialIndex& m_index;
    int m_depth = 0;
    std::vector<Change> m_changes;
    QStringList m_purges;
};

class Savepoint
{
public:
    Savepoint(QSqlDatabase& db, const char* name, ScopeJournal* journal = nullptr)
        : m_q(db), m_name(QLatin1String(name)), m_journal(journal)
    {
    }
    ~Savepoint()
    {
        if (m_open)
            rollback();
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    bool begin()
    {
        m_open = m_q.exec(QStringLiteral("SAVEPOINT ") + m_name);
        if (m_open && m_journal) {
            m_changeMark = m_journal->m_changes.size();
            m_purgeMark = m_journal->m_purges.size();
            ++m_journal->m_depth;
        }
        return m_open;
    }
    bool release()
    {
        const bool outermost = m_journal && m_journal->m_depth == 1;
        if (outermost) {
            for (const QString& table : m_journal->m_purges) {
                if (!m_q.exec(QStringLiteral("delete from %1 where source=3 and created=1").arg(table)))
                    return false;
            }
        }
        if (!m_q.exec(QStringLiteral("RELEASE ") + m_name))
            return false;
        m_open = false;
        if (m_journal) {
            --m_journal->m_depth;
            if (outermost) {
                m_journal->m_purges.clear();
                m_journal->apply();
            }
        }
        return true;
    }
    // Runs the purges asked for so far in the outermost journalled scope, ahead of its
    // release, so that a step which must see the purged tables (a counter refresh) can run
    // before the commit. Nothing to do in a nested scope or without a journal.
    bool purgeNow()
    {
        if (!m_open || !m_journal || m_journal->m_depth != 1)
            return true;
        for (const QString& table : m_journal->m_purges) {
            if (!m_q.exec(QStringLiteral("delete from %1 where source=3 and created=1").arg(table)))
                return false;
        }
        m_journal->m_purges.clear();
        m_purgeMark = 0;
        return true;
    }
    void rollback()
    {
        m_q.exec(QStringLiteral("ROLLBACK TO ") + m_name);
        m_q.exec(QStringLiteral("RELEASE ") + m_name);
        m_open = false;
        if (m_journal) {
            --m_journal->m_depth;
            m_journal->m_changes.resize(m_changeMark);
            while (m_journal->m_purges.size() > m_purgeMark)
                m_journal->m_purges.removeLast();
        }
    }
    QString errorText() const { return m_q.lastError().text(); }

private:
    QSqlQuery m_q;
    QString m_name;
    ScopeJournal* m_journal = nullptr;
    size_t m_changeMark = 0;
    int m_purgeMark = 0;
    bool m_open = false;
};
