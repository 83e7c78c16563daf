#pragma once

#include <QString>

// Keeps per-user secrets (the remembered login password) out of the work database. The
// default store is the desktop's secret service; tests install a store of their own.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual bool available() const = 0;
    virtual bool store(const QString& account, const QString& secret) = 0;
    virtual QString lookup(const QString& account) = 0;
    virtual void remove(const QString& account) = 0;

    static SecretStore& instance();
    // Replaces the process-wide store (not owned); nullptr restores the default.
    static void setInstance(SecretStore* store);
};
