#pragma once
// Runs every queued cache refresh once when the operation's scope ends, after its write
// scope has been committed or rolled back, so the counters match what was kept.

#include "cacheholder.h"

class RefreshAtEnd
{
public:
    explicit RefreshAtEnd(CacheHolder& cache) : m_cache(cache) {}
    ~RefreshAtEnd() { m_cache.updateAll(); }
    RefreshAtEnd(const RefreshAtEnd&) = delete;
    RefreshAtEnd& operator=(const RefreshAtEnd&) = delete;

private:
    CacheHolder& m_cache;
};
