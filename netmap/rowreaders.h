#pragma once
// Threads that read rows of the work database for the loader threads of one map item, each
// on a read-only connection of its own, so that a large load is read by several threads at
// once.
//
// A connection is used only by the thread that opened it: each reader opens its own the
// first time it is given work and closes it when the readers are destroyed. Tasks never
// outlive their caller: a `Running` waits for its started tasks when it is destroyed and
// takes back those no reader has started.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QSqlDatabase;

class RowReaders
{
public:
    // `count` threads reading the file at `path`, their connections named "<name>#<n>".
    RowReaders(QString path, QString name, int count);
    ~RowReaders();
    RowReaders(const RowReaders&) = delete;
    RowReaders& operator=(const RowReaders&) = delete;

    // The readers of one name, file and count, made at the first call and shared by every
    // holder until the last lets go: the loader threads of a map item share one set, so a
    // load finds them warm whichever loader thread runs it.
    static std::shared_ptr<RowReaders> shared(const QString& path, const QString& name, int count);

    int count() const { return int(m_threads.size()); }

    // Tasks started together; destroying it waits until all have ended.
    class Running
    {
    public:
        ~Running() { wait(); }
        // Takes back the tasks no reader has started (readers busy with another load) and
        // waits for the others to end.
        void wait();

    private:
        friend class RowReaders;
        RowReaders* m_owner = nullptr;
        std::mutex m_mutex;
        std::condition_variable m_ended;
        int m_running = 0;
        std::function<void(QSqlDatabase&)> m_task;
    };

    // Starts `task` on `threads` readers at once (at most count()), each with its open
    // connection, or with a closed one when it could not be opened. The task is copied into
    // the result and must not throw.
    std::unique_ptr<Running> start(int threads, const std::function<void(QSqlDatabase& db)>& task);

    // Readers a load of that many batches is worth, given the machine's processors.
    static int worthFor(int batches);

private:
    struct Task
    {
        Running* owner;
        std::function<void(QSqlDatabase&)> run;
    };

    void serve(int index);
    // Removes the owner's tasks that no reader has taken; returns how many.
    int withdraw(const Running* owner);

    QString m_path;
    QString m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
