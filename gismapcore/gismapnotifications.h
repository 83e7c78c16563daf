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
// their map. selectionChanged may arrive on a loader thread and the context hooks always
// do: implementations hand GUI work to the GUI thread. A hook that throws is logged and its
// loads count as failed; the thread goes on.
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
    // Last call on a loader thread, after its context is deleted: per-thread resources
    // (database connections) are closed here, on the thread that made them.
    virtual void workerThreadExiting(int workerIndex) { (void)workerIndex; }
};

} // namespace vyk
