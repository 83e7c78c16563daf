#include "rowreaders.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QThread>

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>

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

std::shared_ptr<RowReaders> RowReaders::shared(const QString& path, const QString& name, int count)
{
    static std::mutex mutex;
    static std::map<std::tuple<QString, QString, int>, std::weak_ptr<RowReaders>> sets;
    // Each set's connections have names of their own: a set being destroyed may still hold
    // its connections while a new one of the same key opens.
    static int serial = 0;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = sets.begin(); it != sets.end();)
        it = it->second.expired() ? sets.erase(it) : std::next(it);
    std::weak_ptr<RowReaders>& slot = sets[std::make_tuple(path, name, count)];
    std::shared_ptr<RowReaders> readers = slot.lock();
    if (!readers) {
        readers = std::make_shared<RowReaders>(path, QStringLiteral("%1.%2").arg(name).arg(++serial), count);
        slot = readers;
    }
    return readers;
}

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
    state->m_owner = this;
    state->m_task = task;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < state->m_running; ++i) {
            m_tasks.push_back({state, [state](QSqlDatabase& db) {
                                   state->m_task(db);
                                   std::lock_guard<std::mutex> endLock(state->m_mutex);
                                   if (--state->m_running == 0)
                                       state->m_ended.notify_all();
                               }});
        }
    }
    m_wake.notify_all();
    return running;
}

int RowReaders::withdraw(const Running* owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = std::remove_if(m_tasks.begin(), m_tasks.end(), [owner](const Task& t) { return t.owner == owner; });
    const int taken = int(m_tasks.end() - kept);
    m_tasks.erase(kept, m_tasks.end());
    return taken;
}

void RowReaders::Running::wait()
{
    // A task still queued waits for readers busy with another load; the caller has done its
    // work by now, so it is not run at all.
    const int withdrawn = m_owner ? m_owner->withdraw(this) : 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_running -= withdrawn;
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
                task = std::move(m_tasks.front().run);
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
