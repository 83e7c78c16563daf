#pragma once
// What the tests that drive the program's pages from C++ share: calls of QML functions that
// tell when the function is not there, the main window's page stack, objects by name, clicks,
// and waits on a condition. Making one installs the QML error guard, so an error the pages
// log (console.error, a TypeError) fails the running test.

#include <QtTest>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <functional>

#include "qmlerrorguard.h"

namespace kvtest {

class PageDriver
{
public:
    PageDriver() { installQmlErrorGuard(); }

    // The main window (main.qml's root object), whose page stack push() and current() use.
    void setWindow(QObject* window) { m_window = window; }
    QObject* window() const { return m_window; }

    // Calls a QML function with QVariant arguments (at most six). False, with the reason
    // printed, when the object has no function of that name taking that many arguments, so
    // that QVERIFY(invoke(...)) ends a test at once instead of letting it wait for an effect
    // that cannot come.
    template <class... Args>
    [[nodiscard]] bool invoke(QObject* target, const char* fn, const Args&... args)
    {
        return invokeList(target, fn, QVariantList{toVariant(args)...}, nullptr);
    }

    // The function's return value. A call that cannot be made fails the running test here,
    // where the call is, and gives an invalid value.
    template <class... Args>
    QVariant call(QObject* target, const char* fn, const Args&... args)
    {
        return callList(target, fn, QVariantList{toVariant(args)...});
    }
    QVariant callList(QObject* target, const char* fn, const QVariantList& args)
    {
        QVariant result;
        if (!invokeList(target, fn, args, &result)) {
            const QByteArray what = QByteArray("cannot call ") + fn;
            QTest::qVerify(false, "invokeMethod", what.constData(), __FILE__, __LINE__);
        }
        return result;
    }

    // Pushes a page (by its file below qrc:/) on the main window's stack, with an id for the
    // pages that take one; the page, or null.
    QObject* push(const QString& page, const QVariant& id = QVariant())
    {
        const QVariant pushed = id.isValid() ? call(m_window, "pushStackViewId", page, id)
                                             : call(m_window, "pushStackView", page);
        return pushed.value<QObject*>();
    }
    bool pop() { return call(m_window, "popStackView").toBool(); }
    QObject* current() const { return m_window ? m_window->property("currentPage").value<QObject*>() : nullptr; }
    QString currentTitle() const
    {
        const QObject* page = current();
        return page ? page->property("title").toString() : QString();
    }

    // The object of that objectName below root. Never null: a missing object is reported
    // and stands in as an empty object, whose properties read as invalid, so the check that
    // reads it fails instead of the run crashing.
    static QObject* child(QObject* root, const char* name)
    {
        static QObject missing;
        QObject* found = root ? root->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
        if (!found)
            qWarning() << "no object" << name;
        return found ? found : &missing;
    }
    // An object a page publishes as a property (an alias of one of its items); null when
    // there is none.
    static QObject* alias(QObject* page, const char* name)
    {
        return page ? page->property(name).value<QObject*>() : nullptr;
    }
    static QString text(QObject* root, const char* name) { return child(root, name)->property("text").toString(); }

    // Views make their delegates without an object parent: this searches the item tree.
    static QQuickItem* findItem(QQuickItem* root, const QString& name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        const QList<QQuickItem*> children = root->childItems();
        for (QQuickItem* c : children) {
            if (QQuickItem* found = findItem(c, name))
                return found;
        }
        return nullptr;
    }

    // A real click in the middle of a visible item of the page, once it is laid out.
    bool click(QObject* page, const QString& name)
    {
        QQuickItem* item = nullptr;
        if (!waitFor([&] { return (item = findItem(qobject_cast<QQuickItem*>(page), name)) != nullptr
                                  && item->isVisible() && item->width() > 0; },
                     10000))
            return false;
        auto* window = qobject_cast<QQuickWindow*>(m_window);
        if (!window)
            window = item->window();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }

    // Waits, handling events, until the condition holds (true) or the time is up. It also
    // gives up as soon as the running test has failed (a QML error, a call that could not be
    // made): nothing it waits for can then make the test pass.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return QTest::currentTestFailed() || condition(); }, timeoutMs)
            && !QTest::currentTestFailed();
    }

private:
    static QVariant toVariant(const QVariant& v) { return v; }
    static QVariant toVariant(const char* text) { return QString::fromUtf8(text); }
    template <class T>
    static QVariant toVariant(const T& v)
    {
        return QVariant::fromValue(v);
    }

    bool invokeList(QObject* target, const char* fn, const QVariantList& args, QVariant* result)
    {
        if (!target || args.size() > 6) {
            qWarning() << "cannot call" << fn << "with" << args.size() << "arguments on" << target;
            return false;
        }
        QVariant v[6];
        QGenericArgument a[6];
        for (int i = 0; i < args.size(); ++i) {
            v[i] = args.at(i);
            a[i] = Q_ARG(QVariant, v[i]);
        }
        QVariant ignored;
        const bool ok = QMetaObject::invokeMethod(target, fn, Q_RETURN_ARG(QVariant, result ? *result : ignored), a[0],
                                                  a[1], a[2], a[3], a[4], a[5]);
        if (!ok)
            qWarning() << "no function" << fn << "taking" << args.size() << "arguments on" << target;
        return ok;
    }

    QObject* m_window = nullptr; // not owned
};

} // namespace kvtest
