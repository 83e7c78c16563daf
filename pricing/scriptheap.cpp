/*
 * Sums figures from the engine's memory manager: one reading counts all allocated blocks, garbage
 * included, while the other collects first and counts the memory still in use.
 */
#include "scriptheap.h"

#include <QJSEngine>

#include <private/qv4engine_p.h>
#include <private/qv4mm_p.h>

namespace scriptheap {

std::int64_t heldBytes(QJSEngine& engine)
{
    const QV4::MemoryManager* mm = engine.handle()->memoryManager;
    return std::int64_t(mm->getAllocatedMem() + mm->unmanagedHeapSize);
}

std::int64_t liveBytes(QJSEngine& engine)
{
    engine.collectGarbage();
    const QV4::MemoryManager* mm = engine.handle()->memoryManager;
    return std::int64_t(mm->getUsedMem() + mm->getLargeItemsMem() + mm->unmanagedHeapSize);
}

} // namespace scriptheap
