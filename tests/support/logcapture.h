#pragma once
// Collects the log lines written while it lives, from every thread, so a test can check what
// was logged. Each line still goes on to the handler that was in place before (the test log's,
// so QTest::ignoreMessage keeps working), and that handler is put back when the capture ends.
// Captures may nest; the inner one must end first.
//
// Construct it inside a test function or initTestCase: the test log installs its own handler
// when the test case starts and passes nothing on to one installed before.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker lock(&mutex());
        m_outer = innermost();
        innermost() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        QMutexLocker lock(&mutex());
        Q_ASSERT(innermost() == this);
        qInstallMessageHandler(m_previous);
        innermost() = m_outer;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return m_lines;
    }
    QStringList matching(const QString& part) const { return lines().filter(part); }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_lines.clear();
    }

private:
    // One lock for every capture: a thread that logs while a capture ends either finds it
    // whole or finds it gone.
    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }
    static LogCapture*& innermost()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            for (LogCapture* c = innermost(); c; c = c->m_outer) {
                c->m_lines << message;
                next = c->m_previous;
            }
        }
        // The handler the outermost capture found (Qt's default one when there was none).
        if (next)
            next(type, context, message);
    }

    LogCapture* m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
