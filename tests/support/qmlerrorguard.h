#pragma once

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtTest>

// Fails the running test on an error logged by the pages: console.error (a critical
// message), a script error the engine reports (a TypeError or ReferenceError, for
// instance a call of a method the published object does not have), or a binding loop (a
// page that lays itself out again and again, and fills the log). The message is still
// printed by the test log's own handler.
//
// The test log installs its own handler when the first test case starts and passes
// nothing on to one installed before it; Quick tests start logging only after the set-up
// ran. So the guard puts its handler back in front whenever the main thread handles an
// event, and keeps whatever handler it found as the one it passes messages to.
namespace kvtest {

inline bool isQmlError(QtMsgType type, const QString& message)
{
    if (type == QtCriticalMsg)
        return true;
    return type == QtWarningMsg
        && (message.contains(QLatin1String("TypeError:")) || message.contains(QLatin1String("ReferenceError:"))
            || message.contains(QLatin1String("Binding loop detected")));
}

inline QtMessageHandler& previousQmlErrorHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

inline void qmlErrorHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (QtMessageHandler previous = previousQmlErrorHandler())
        previous(type, context, message);
    // Failing needs the test thread; messages of other threads are only printed.
    if (isQmlError(type, message) && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // A failed check rather than QFAIL, so that a test may expect the failure.
        const QByteArray text = message.toUtf8();
        QTest::qVerify(false, "no error logged", text.constData(), context.file ? context.file : "qml",
                       context.line);
    }
}

inline void putQmlErrorHandlerInFront()
{
    const QtMessageHandler current = qInstallMessageHandler(qmlErrorHandler);
    if (current != qmlErrorHandler)
        previousQmlErrorHandler() = current;
}

class QmlErrorGuardFilter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        putQmlErrorHandlerInFront();
        return QObject::eventFilter(watched, event);
    }
};

inline void installQmlErrorGuard()
{
    static QmlErrorGuardFilter* filter = nullptr;
    putQmlErrorHandlerInFront();
    if (!filter && QCoreApplication::instance()) {
        filter = new QmlErrorGuardFilter;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
}

} // namespace kvtest
