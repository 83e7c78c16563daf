#include "serverconfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

constexpr auto kDefaultApiUser = "tivelAPI";
constexpr auto kFileName = "/server.ini";
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

QString ServerConfig::defaultProductionHost()
{
    return QStringLiteral("https://tivel.") + QStringLiteral(KV_ORGANIZATION_DOMAIN);
}

QString ServerConfig::configFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1String(kFileName);
}

ServerConfig ServerConfig::load()
{
    ServerConfig cfg;
    cfg.productionHost = defaultProductionHost();
    cfg.apiUser = QString::fromLatin1(kDefaultApiUser);

    const QString path = configFilePath();
    if (path.isEmpty()) {
        cfg.testHost = cfg.productionHost;
        return cfg;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool existed = QFile::exists(path);
    if (!existed) {
        // Create it empty and owner-only before QSettings writes anything into it.
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    QFile::setPermissions(path, kOwnerOnly);

    QSettings s(path, QSettings::IniFormat);
    cfg.productionHost = s.value(QStringLiteral("server/host"), cfg.productionHost).toString();
    cfg.testHost = s.value(QStringLiteral("server/test_host"), cfg.productionHost).toString();
    cfg.apiUser = s.value(QStringLiteral("api/user"), cfg.apiUser).toString();
    cfg.apiPassword = s.value(QStringLiteral("api/password"), QString()).toString();
    if (!existed) {
        s.setValue(QStringLiteral("server/host"), cfg.productionHost);
        s.setValue(QStringLiteral("server/test_host"), cfg.testHost);
        s.setValue(QStringLiteral("api/user"), cfg.apiUser);
        s.setValue(QStringLiteral("api/password"), cfg.apiPassword);
        s.sync();
        QFile::setPermissions(path, kOwnerOnly);
    }
    return cfg;
}
