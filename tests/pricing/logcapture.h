/*
 * Swaps Qt's message handler for the length of a scope and keeps the text of each message in
 * order. Messages are not passed on to the previous handler, so they do not reach the usual
 * output. The static handler finds its object through one shared pointer, so captures must not
 * overlap.
 */
#pragma once
// Collects the log lines written while it lives, so a test can check what was logged.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler is installed, so the first message already finds its capture; the
        // destructor undoes the two steps in reverse.
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList matching(const QString& part) const { return lines().filter(part); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (LogCapture* self = instance()) {
            // Qt calls the handler in whichever thread logs, hence the lock around the list.
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << message;
        }
        Q_UNUSED(type) Q_UNUSED(context)
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
