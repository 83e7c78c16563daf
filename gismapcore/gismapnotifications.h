#pragma once

namespace vyk {

// Per-thread context that a loader thread hands to every loader it runs; the thread owns
// and deletes it.
class WorkerThreadContextBase
{
public:
    virtual ~WorkerThreadContextBase() = default;
};

// How the parts a map item owns (source bag, loader threads, layer bag, view) report to
// their map. selectionChanged may arrive on a loader thread and the three context hooks
// always do: implementations hand GUI work to the GUI thread.
class GisMapNotifications
{
public:
    virtual ~GisMapNotifications() = default;

    virtual void selectionChanged() {}
    virtual void repaint() {}
    virtual void sourcesChanged() {}
    virtual void viewChanged() {}
    virtual WorkerThreadContextBase* createWorkerContext(int workerIndex)
    {
        (void)workerIndex;
        return nullptr;
    }
    virtual bool prepareWorkerContext(WorkerThreadContextBase* context)
    {
        (void)context;
        return true;
    }
    virtual WorkerThreadContextBase* idleWorkerContext(WorkerThreadContextBase* context)
    {
        return context;
    }
};

} // namespace vyk
