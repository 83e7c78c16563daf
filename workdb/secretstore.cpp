// libsecret pulls in GLib, whose headers use the word "signals": include it before Qt.
#include <libsecret/secret.h>

#include "secretstore.h"

#include <QByteArray>
#include <QDebug>

namespace {

// Static, so the pointer stays valid for every call. The attribute list ends at the null name.
// Entries are matched by schema name and account, so changing either would make passwords saved
// earlier impossible to find.
const SecretSchema* loginSchema()
{
    static const SecretSchema schema = {
        "it.quimo.kvzaruruza.Login", SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// The desktop's secret service over D-Bus. Without a session bus (a headless machine)
// every call fails and nothing is remembered.
class SecretServiceStore : public SecretStore
{
public:
    bool available() const override
    {
        // Checked first, so that a machine without a session bus gets its answer without a
        // connection attempt.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return false;
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (error)
            g_error_free(error);
        if (!service)
            return false;
        // The call above hands over a reference of its own, which has to be released here.
        g_object_unref(service);
        return true;
    }

    bool store(const QString& account, const QString& secret) override
    {
        if (!available())
            return false;
        const QByteArray a = account.toUtf8();
        const QByteArray s = secret.toUtf8();
        GError* error = nullptr;
        // The attribute pairs end with a null pointer. Storing again for the same account replaces
        // the earlier entry. The call is synchronous and blocks until the service answers.
        const gboolean ok = secret_password_store_sync(loginSchema(), SECRET_COLLECTION_DEFAULT,
                                                       "Kelvra login", s.constData(), nullptr, &error,
                                                       "account", a.constData(), nullptr);
        if (error) {
            qDebug() << "SecretStore::store" << error->message;
            g_error_free(error);
        }
        return ok;
    }

    QString lookup(const QString& account) override
    {
        if (!available())
            return QString();
        const QByteArray a = account.toUtf8();
        GError* error = nullptr;
        // Null means either no entry or an error. Both return a null QString, so the caller cannot
        // tell them apart.
        gchar* value = secret_password_lookup_sync(loginSchema(), nullptr, &error,
                                                   "account", a.constData(), nullptr);
        if (error)
            g_error_free(error);
        QString result;
        if (value) {
            result = QString::fromUtf8(value);
            // Memory from a password lookup is released with this function, which clears it first;
            // the QString has its own copy by then.
            secret_password_free(value);
        }
        return result;
    }

    void remove(const QString& account) override
    {
        if (!available())
            return;
        const QByteArray a = account.toUtf8();
        GError* error = nullptr;
        // Finding nothing to delete is not reported, nor is a failure.
        secret_password_clear_sync(loginSchema(), nullptr, &error, "account", a.constData(), nullptr);
        if (error)
            g_error_free(error);
    }
};

SecretStore* g_override = nullptr;

} // namespace

SecretStore& SecretStore::instance()
{
    static SecretServiceStore defaultStore;
    // Chosen anew on each call. A reference obtained before setInstance still points to the
    // earlier store, so callers should not keep it.
    return g_override ? *g_override : defaultStore;
}

void SecretStore::setInstance(SecretStore* store)
{
    g_override = store;
}
