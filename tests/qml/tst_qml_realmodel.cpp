// The shell's pages over the program's real model (`ediDb`): a work database with the full
// schema in the private home, the real metadata, change flags, decode tables and password
// handling. Only what cannot run here is replaced: the desktop's secret service (an
// in-memory store) and the project server (the fake `ediServices`).
#include "kvtestmain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtQuickTest>

#include "edimodel.h"
#include "fakes.h"
#include "fontawesome.h"
#include "memorysecretstore.h"
#include "quicksetup.h"

// What the tests set up and read beside the model: rows written straight into the work
// database (as a download would leave them) and the secret store's content.
class RealFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool secretServiceAvailable READ secretServiceAvailable WRITE setSecretServiceAvailable)
public:
    RealFixture(EdiModel* model, kvtest::MemorySecretStore* secrets) : m_model(model), m_secrets(secrets) {}

    bool secretServiceAvailable() const { return m_secrets->up; }
    void setSecretServiceAvailable(bool value) { m_secrets->up = value; }

    Q_INVOKABLE QString storedSecret(const QString& account) const { return m_secrets->secrets.value(account); }

    Q_INVOKABLE bool exec(const QString& sql, const QVariantList& values = {})
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        q.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (q.exec())
            return true;
        qWarning() << "RealFixture::exec" << sql << q.lastError().text();
        return false;
    }

    // Empties the tables a test may have filled and forgets the cached change flag.
    Q_INVOKABLE void reset()
    {
        m_secrets->secrets.clear();
        m_secrets->up = true;
        for (const char* table : {"net_reference", "nodi_pt", "IDPJ_STATUS", "IDSTATO"})
            exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
        exec(QStringLiteral("update sync_metadata set last_user=null, last_pass=null, remebers_pass=null, "
                            "dt_sync=null, dt_sync_alert=null, dt_upd_alert=null"));
        m_model->resetUpdates();
        m_model->refreshSpatialIndex();
    }

private:
    EdiModel* m_model;            // not owned
    kvtest::MemorySecretStore* m_secrets; // not owned
};

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        SecretStore::setInstance(&m_secrets);
        publishIcons(m_icons);
    }

    void qmlEngineAvailable(QQmlEngine* engine) override
    {
        QuickSetup::qmlEngineAvailable(engine);
        m_services.setEngine(engine);
    }

    void createObjects() override
    {
        EdiModel* model = publishWorkDb(std::make_unique<EdiModel>(QStringLiteral("KVCOLL")), /*seeded=*/false);
        publish(QStringLiteral("ediServices"), &m_services);
        publish(QStringLiteral("fixture"), keep(std::make_unique<RealFixture>(model, &m_secrets)));
    }

    void cleanupTestCase() override
    {
        QuickSetup::cleanupTestCase();
        SecretStore::setInstance(nullptr);
    }

    FontAwesome m_icons;
    kvtest::MemorySecretStore m_secrets;
    FakeEdiServices m_services;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_realmodel, Setup)

#include "tst_qml_realmodel.moc"
