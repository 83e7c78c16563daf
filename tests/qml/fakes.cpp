/*
 * Carries out the recording and the default answers of the fakes. A fake method works out its
 * usual answer and hands it to dispatch, which notes the call and then returns either that answer
 * or the result of the test's stub. The FakeEdiDb methods also keep a small session in m_meta and
 * m_secrets, so a value written by one call can be read by a later one until reset.
 */
#include "fakes.h"

#include <QDateTime>

int FakeBase::callCount(const QString& name) const
{
    int n = 0;
    for (const QVariant& c : m_calls)
        n += c.toMap().value(QStringLiteral("name")).toString() == name;
    return n;
}

QVariantList FakeBase::lastArgs(const QString& name) const
{
    // Searches from the end to find the latest call. An empty list can mean no call or a call
    // without arguments.
    for (int i = m_calls.size() - 1; i >= 0; --i) {
        const QVariantMap c = m_calls.at(i).toMap();
        if (c.value(QStringLiteral("name")).toString() == name)
            return c.value(QStringLiteral("args")).toList();
    }
    return {};
}

void FakeBase::reset()
{
    m_stubs.clear();
    m_calls.clear();
}

QVariant FakeBase::dispatch(const QString& name, const QVariantList& args, const QVariant& answer)
{
    // Recorded before the stub runs, so a stub that reads callCount already finds its own call.
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    const auto stub = m_stubs.constFind(name);
    if (stub == m_stubs.constEnd() || !stub->isCallable() || !m_engine)
        return answer;
    QJSValueList jsArgs;
    for (const QVariant& a : args)
        jsArgs << m_engine->toScriptValue(a);
    // The copy keeps the function alive even if it replaces its own stub or calls reset while it
    // runs.
    QJSValue fn = *stub;
    return fn.call(jsArgs).toVariant();
}

void FakeEdiDb::reset()
{
    FakeBase::reset();
    m_meta.clear();
    m_secrets.clear();
}

QVariant FakeEdiDb::getMetadata(QString name)
{
    return dispatch(QStringLiteral("getMetadata"), {name}, m_meta.value(name).toString());
}

QVariant FakeEdiDb::getMetadata_i(QString name)
{
    return dispatch(QStringLiteral("getMetadata_i"), {name}, m_meta.value(name).toInt());
}

QVariant FakeEdiDb::setMetadata(QString name, QString value)
{
    // Stored whatever a stub answers, unlike rememberPassword, which stores only on a true answer.
    m_meta.insert(name, value);
    return dispatch(QStringLiteral("setMetadata"), {name, value}, true);
}

QVariant FakeEdiDb::describeCurrentProject()
{
    const QVariantMap none{{"found", false}, {"descr", "Non definito"}, {"status", 0},
                           {"workmode", 7}, {"code_vari", QString()}};
    return dispatch(QStringLiteral("describeCurrentProject"), {}, none);
}

QVariant FakeEdiDb::exportDataStart(int formato, int filtro, QString folder, bool subfolder, int epsg, QString prefix)
{
    const QString result =
        dispatch(QStringLiteral("exportDataStart"), {formato, filtro, folder, subfolder, epsg, prefix}, QString())
            .toString();
    // Queued, so the caller gets its true before the signal arrives from the event loop.
    QMetaObject::invokeMethod(this, [this, result] { emit exportDataFinished(result); }, Qt::QueuedConnection);
    return true;
}

QVariant FakeEdiDb::getDtSyncLocal(QString name, bool isUtc)
{
    const QString stored = m_meta.value(name).toString();
    QDateTime when = QDateTime::fromString(QStringLiteral("1970-01-01 00:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!stored.isEmpty()) {
        when = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (isUtc) {
            // The stored text has no zone. It is read as UTC and then converted, so 10:00 becomes
            // 12:00 where local time is two hours ahead.
            when.setTimeSpec(Qt::UTC);
            when = when.toLocalTime();
        }
    }
    return dispatch(QStringLiteral("getDtSyncLocal"), {name, isUtc}, when);
}

QVariant FakeEdiDb::rememberPassword(QString user, QString pass)
{
    const QVariant ok = dispatch(QStringLiteral("rememberPassword"), {user, pass}, true);
    if (ok.toBool()) {
        m_secrets.insert(user, pass);
        m_meta.insert(QStringLiteral("last_pass"), QStringLiteral("#secret-service#"));
        m_meta.insert(QStringLiteral("remebers_pass"), QStringLiteral("Y"));
    }
    return ok;
}

QVariant FakeEdiDb::recallPassword(QString user)
{
    return dispatch(QStringLiteral("recallPassword"), {user}, m_secrets.value(user));
}

void FakeEdiDb::forgetPassword(QString user)
{
    dispatch(QStringLiteral("forgetPassword"), {user}, QVariant());
    m_secrets.remove(user);
    m_meta.insert(QStringLiteral("last_pass"), QString());
    m_meta.insert(QStringLiteral("remebers_pass"), QStringLiteral("N"));
}
