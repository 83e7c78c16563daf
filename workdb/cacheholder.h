#pragma once
// Stand-in for the holder of the derived cache columns and map-filter sets: it only keeps
// the connection it works on. Replaced by the real holder with the full schema.

class QSqlDatabase;

class CacheHolder
{
public:
    explicit CacheHolder(QSqlDatabase* db) : m_db(db) {}
    CacheHolder(const CacheHolder&) = delete;
    CacheHolder& operator=(const CacheHolder&) = delete;

private:
    QSqlDatabase* m_db; // borrowed from the model's base
};
