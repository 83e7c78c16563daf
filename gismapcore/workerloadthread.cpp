#include "workerloadthread.h"

#include <QDebug>

#include <exception>

#include "gismapnotifications.h"
#include "sourcebag.h"

namespace vyk {

namespace {

// Runs a hook or loader of this thread; an exception must not end the process from here.
template <typename F>
bool guarded(const char* what, const QString& name, F&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << what << name << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << what << name << "failed";
    }
    return false;
}

} // namespace

WorkerLoadThread::WorkerLoadThread(QObject* parent, GisMapNotifications* notifications, SourceBag* bag,
                                   int index)
    : QThread(parent), m_index(index), m_notifications(notifications), m_bag(bag)
{
}

void WorkerLoadThread::makeContext()
{
    guarded("createWorkerContext of thread", QString::number(m_index),
            [this] { m_context = m_notifications->createWorkerContext(m_index); });
}

void WorkerLoadThread::run()
{
    if (!m_context)
        makeContext();

    while (!stop.load()) {
        m_bag->waitForJob();
        if (stop.load())
            break;
        LoadJob job = m_bag->takeJob();
        if (!job.source) {
            // Idle only when nothing is queued, not while a queued source is busy. On a throw
            // the thread keeps the context it had.
            if (m_bag->pendingJobs() == 0) {
                guarded("idleWorkerContext of thread", QString::number(m_index),
                        [this] { m_context = m_notifications->idleWorkerContext(m_context); });
            }
            continue;
        }
        if (!m_context)
            makeContext();
        bool prepared = true;
        if (m_context) {
            prepared = guarded("prepareWorkerContext of thread", QString::number(m_index),
                               [this] { m_notifications->prepareWorkerContext(m_context); });
        }

        // A stopping thread still empties the queue first.
        while (job.source) {
            runJob(job, prepared);
            job = m_bag->takeJob();
        }
    }
    delete m_context;
    m_context = nullptr;
    guarded("workerThreadExiting of thread", QString::number(m_index),
            [this] { m_notifications->workerThreadExiting(m_index); });
    qDebug() << "WorkerLoadThread exit";
}

void WorkerLoadThread::runJob(const LoadJob& job, bool prepared)
{
    Source* source = job.source;
    bool result = false;
    bool pruned = false;
    Source::Retired retired;
    {
        // takeJob gave this thread the source's flag; it goes back on every path.
        SourceGuard held(source, SourceGuard::AdoptTaken);
        // A margin for a view the map has left is not loaded: a newer job is queued.
        if (job.margin && !SourceBag::isCurrent(job))
            return;
        source->setLoadView(job.zoom, job.resolution, job.margin);
        // Taken before the loader reads the parameters: a change marked after this outdates
        // the load.
        const unsigned generation = source->loadGeneration();
        // Hidden since it was queued (a basemap switched off frees its tiles): not loaded.
        if (prepared && source->hasVisibleLayers() != 0) {
            guarded("loader of", source->getName(),
                    [&] { result = source->loadFeatures(m_context, job.envelope); });
        }
        // Here rather than in the first paint, which would wait for it on the GUI thread.
        guarded("index of", source->getName(), [source] { source->indexAddedFeatures(); });
        source->setLoadView(job.zoom, job.resolution);
        pruned = source->pruneSelection();
        // Marked unloaded while it ran (a theme changed): the source stays unloaded, and
        // neither its envelope nor a margin of the old state counts.
        const bool current = source->endLoad(result, generation);
        // A margin loaded while the map moved on does not widen what counts as loaded.
        if (current && result && (!job.margin || SourceBag::isCurrent(job)))
            source->setLoadedEnvelope(job.envelope);
        if (current && result)
            SourceBag::holdMargin(job);
        if (!job.margin)
            source->setEndedViewSerial(job.serial);
        retired = source->takeRetired();
    }
    if (pruned)
        guarded("selection callback of", source->getName(), [source] { source->notifySelection(); });
    if (result)
        emit resultReady();
    // The features the load replaced, freed after the new ones can be painted.
    source->disposeRetired(std::move(retired));
}

} // namespace vyk
