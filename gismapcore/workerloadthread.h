#pragma once

#include <QThread>

#include <atomic>

namespace vyk {

class GisMapNotifications;
class SourceBag;
class WorkerThreadContextBase;
struct LoadJob;

// One loader thread of a map item: takes jobs from the bag's queue and runs the
// sources' loaders with its own context.
class WorkerLoadThread : public QThread
{
    Q_OBJECT
public:
    WorkerLoadThread(QObject* parent, GisMapNotifications* notifications, SourceBag* bag, int index);

    // Set by the map, which then wakes the queue's waiters and waits for the thread.
    std::atomic<bool> stop{false};

signals:
    void resultReady();

protected:
    void run() override;

private:
    void makeContext();
    void runJob(const LoadJob& job, bool prepared);

    int m_index;
    WorkerThreadContextBase* m_context = nullptr; // owned
    GisMapNotifications* m_notifications;
    SourceBag* m_bag;
};

} // namespace vyk
