#pragma once

#include <QHash>
#include <QString>

#include "secretstore.h"

namespace kvtest {

// Stands in for the desktop's secret service, which a test machine does not have.
// `up` false makes it refuse like a missing service.
class MemorySecretStore : public SecretStore
{
public:
    bool up = true;
    QHash<QString, QString> secrets;

    bool available() const override { return up; }
    bool store(const QString& account, const QString& secret) override
    {
        if (!up)
            return false;
        secrets[account] = secret;
        return true;
    }
    QString lookup(const QString& account) override { return secrets.value(account); }
    void remove(const QString& account) override { secrets.remove(account); }
};

} // namespace kvtest
