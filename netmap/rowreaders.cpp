#include "rowreaders.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QThread>

#include <algorithm>
#include <system_error>

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "workdbcontext.h"

namespace {

#if defined(__GLIBC__)
// A large map load makes tens of thousands of small blocks on the reader threads, and the
// loader thread frees the previous load's in bulk once the new one is shown. glibc keeps
// small freed blocks unmerged in "fast bins" and merges all of an arena's at that arena's
// next large allocation: on a reader, at the start of the next load, inside the time the
// user waits. Without fast bins a block is merged when it is freed, after the frame is
// shown. Set when the program starts, before any thread allocates.
[[maybe_unused]] const int fastBinsOff = mallopt(M_MXFAST, 0);
#endif

} // namespace

RowReaders::RowReaders(QString path, QString name, int count) : m_path(std::move(path)), m_name(std::move(name))
{
    m_threads.reserve(std::size_t(std::max(0, count)));
    try {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error& e) {
        // Fewer readers only make large loads slower.
        qDebug() << "RowReaders: thread not started:" << e.what();
    }
}

RowReaders::~RowReaders()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

int RowReaders::worthFor(int batches)
{
    // One batch is read by the loader thread itself; a reader takes a processor the other
    // loader threads and the GUI may want, so a few at most.
    const int processors = std::max(1, QThread::idealThreadCount());
    return std::max(0, std::min({batches - 1, processors - 1, 3}));
}

std::unique_ptr<RowReaders::Running> RowReaders::start(int threads,
                                                      const std::function<void(QSqlDatabase& db)>& task)
{
    auto running = std::make_unique<Running>();
    running->m_running = std::max(0, std::min(threads, count()));
    if (running->m_running == 0)
        return running;
    Running* state = running.get();
    state->m_task = task;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < state->m_running; ++i) {
            m_tasks.emplace_back([state](QSqlDatabase& db) {
                state->m_task(db);
                std::lock_guard<std::mutex> endLock(state->m_mutex);
                if (--state->m_running == 0)
                    state->m_ended.notify_all();
            });
        }
    }
    m_wake.notify_all();
    return running;
}

void RowReaders::Running::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait(lock, [this] { return m_running == 0; });
}

void RowReaders::serve(int index)
{
    pthread_setname_np(pthread_self(), "kv rows reader"); // as profilers and debuggers list it
    const QString name = QStringLiteral("%1#%2").arg(m_name).arg(index);
    {
        QSqlDatabase db;
        bool opened = false;
        for (;;) {
            std::function<void(QSqlDatabase&)> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
                if (m_tasks.empty())
                    break;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            if (!opened) {
                opened = true;
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                if (!WorkDbContext::openReadOnly(db, m_path))
                    qDebug() << "Error: connection with database fail:" << m_path << "on reader" << name;
            }
            task(db);
        }
        db.close();
    }
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}
