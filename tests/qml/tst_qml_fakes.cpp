// The fakes of the QML tests may only offer what the real objects offer: every method,
// signal and property a fake declares (its test controls live in FakeBase) must exist on
// the real class with the same kind and parameter types. A page that works on a fake
// then cannot call something the program's objects do not have.
#include "kvtestmain.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include "edimodel.h"
#include "ediservices.h"
#include "fakes.h"

namespace {

bool isSignal(const QMetaMethod& m)
{
    return m.methodType() == QMetaMethod::Signal;
}

bool sameMethod(const QMetaMethod& fake, const QMetaMethod& real)
{
    if (fake.name() != real.name() || isSignal(fake) != isSignal(real)
        || fake.parameterTypes() != real.parameterTypes())
        return false;
    // A fake answers through QVariant, which stands for any value but not for none.
    if (fake.returnType() == QMetaType::QVariant)
        return real.returnType() != QMetaType::Void;
    return fake.returnType() == real.returnType();
}

bool isCallableFromQml(const QMetaMethod& m)
{
    return m.access() == QMetaMethod::Public
        && (m.methodType() == QMetaMethod::Method || m.methodType() == QMetaMethod::Slot || isSignal(m));
}

// Members declared by `fake`'s own class (not its bases) that `real` lacks.
QStringList membersMissingOnReal(const QMetaObject& fake, const QMetaObject& real)
{
    QStringList missing;
    for (int i = fake.methodOffset(); i < fake.methodCount(); ++i) {
        const QMetaMethod m = fake.method(i);
        if (!isCallableFromQml(m))
            continue;
        bool found = false;
        for (int j = 0; j < real.methodCount() && !found; ++j)
            found = isCallableFromQml(real.method(j)) && sameMethod(m, real.method(j));
        if (!found)
            missing << QString::fromLatin1(m.methodSignature());
    }
    for (int i = fake.propertyOffset(); i < fake.propertyCount(); ++i) {
        const QMetaProperty p = fake.property(i);
        const int j = real.indexOfProperty(p.name());
        if (j < 0 || real.property(j).userType() != p.userType())
            missing << QStringLiteral("property ") + QLatin1String(p.name());
    }
    return missing;
}

} // namespace

// A fake that offers what its real class does not, to prove the walk sees it.
class DriftedFake : public FakeBase
{
    Q_OBJECT
    Q_PROPERTY(int projectCount READ projectCount)
public:
    int projectCount() const { return 0; }
    Q_INVOKABLE QVariant isSeedOk() { return dispatch("isSeedOk", {}, true); }
    Q_INVOKABLE QVariant getProjectUpdate() { return dispatch("getProjectUpdate", {}, QVariantMap()); }
    Q_INVOKABLE QVariant getAppVersion(int build) { return dispatch("getAppVersion", {build}, 518); }
    Q_INVOKABLE QVariant askAndroidPermissions() { return dispatch("askAndroidPermissions", {}, true); }
signals:
    void fetchAPIServer();
};

class TestQmlFakes : public QObject
{
    Q_OBJECT
private slots:
    void fakesOfferOnlyRealMembers_data()
    {
        QTest::addColumn<int>("pair");
        QTest::newRow("ediDb") << 0;
        QTest::newRow("ediServices") << 1;
    }

    void fakesOfferOnlyRealMembers()
    {
        QFETCH(int, pair);
        const QMetaObject* const pairs[][2] = {
            {&FakeEdiDb::staticMetaObject, &EdiModel::staticMetaObject},
            {&FakeEdiServices::staticMetaObject, &EdiServices::staticMetaObject},
        };
        const QMetaObject* fake = pairs[pair][0];
        const QMetaObject* real = pairs[pair][1];
        QVERIFY(fake->methodCount() > fake->methodOffset());
        const QStringList missing = membersMissingOnReal(*fake, *real);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not on the real class: ") + missing.join(", ")));
    }

    void driftIsFound()
    {
        const QStringList missing = membersMissingOnReal(DriftedFake::staticMetaObject, EdiServices::staticMetaObject);
        // Signals come first in a meta-object.
        QCOMPARE(missing, (QStringList{QStringLiteral("fetchAPIServer()"),
                                       QStringLiteral("getAppVersion(int)"),
                                       QStringLiteral("askAndroidPermissions()"),
                                       QStringLiteral("property projectCount")}));
    }
};

KV_TEST_GUILESS_MAIN(TestQmlFakes)

#include "tst_qml_fakes.moc"
