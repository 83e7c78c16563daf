#include "workerloadthread.h"

#include <QDebug>

#include <exception>

#include "gismapnotifications.h"
#include "sourcebag.h"

namespace vyk {

WorkerLoadThread::WorkerLoadThread(QObject* parent, GisMapNotifications* notifications, SourceBag* bag,
                                   int index)
    : QThread(parent), m_index(index), m_notifications(notifications), m_bag(bag)
{
}

void WorkerLoadThread::run()
{
    if (!m_context)
        m_context = m_notifications->createWorkerContext(m_index);

    while (!stop.load()) {
        m_bag->waitForJob();
        if (stop.load())
            break;
        LoadJob job = m_bag->takeJob();
        if (!job.source) {
            m_context = m_notifications->idleWorkerContext(m_context);
            continue;
        }
        if (!m_context)
            m_context = m_notifications->createWorkerContext(m_index);
        if (m_context)
            m_notifications->prepareWorkerContext(m_context);

        // A stopping thread still empties the queue first.
        while (job.source) {
            Source* source = job.source;
            bool result = false;
            try {
                result = source->loadFeatures(m_context, job.envelope);
            } catch (const std::exception& e) {
                // An engine exception must not end the process from a loader thread.
                qWarning().noquote() << "loader of" << source->getName() << "failed:" << e.what();
                result = false;
            }
            const bool pruned = source->pruneSelection();
            source->setLoaded(result);
            if (result)
                source->setLoadedEnvelope(job.envelope);
            m_bag->unlockSource(source);
            if (pruned)
                source->notifySelection();
            if (result)
                emit resultReady();
            job = m_bag->takeJob();
        }
    }
    delete m_context;
    m_context = nullptr;
    qDebug() << "WorkerLoadThread exit";
}

} // namespace vyk
