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
    m_meta.clear();
}

QVariant FakeBase::dispatch(const QString& name, const QVariantList& args, const QVariant& answer)
{
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    const auto stub = m_stubs.constFind(name);
    if (stub == m_stubs.constEnd() || !stub->isCallable() || !m_engine)
        return answer;
    QJSValueList jsArgs;
    for (const QVariant& a : args)
        jsArgs << m_engine->toScriptValue(a);
    QJSValue fn = *stub;
    return fn.call(jsArgs).toVariant();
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
    m_meta.insert(name, value);
    return dispatch(QStringLiteral("setMetadata"), {name, value}, true);
}

QVariant FakeEdiDb::describeCurrentProject()
{
    const QVariantMap none{{"found", false}, {"descr", "Non definito"}, {"status", 0},
                           {"workmode", 7}, {"code_vari", QString()}};
    return dispatch(QStringLiteral("describeCurrentProject"), {}, none);
}

QVariant FakeEdiDb::getDtSyncLocal(QString name, bool isUtc)
{
    // The model's conversion is tested on the model; here a test stubs the answer.
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0));
    return dispatch(QStringLiteral("getDtSyncLocal"), {name, isUtc}, epoch);
}
