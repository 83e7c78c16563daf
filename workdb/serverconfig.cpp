/*
 * Reads the server settings from an ini file and supplies the paths that go with them. load()
 * passes the owner-only reader each key with its default, then copies the returned values into a
 * new ServerConfig, so every call reads the settings again. configFilePath() uses the same file
 * name as load(), so the two must change together. The certificate bundle lies apart, in the
 * application's local data folder.
 */
#include "serverconfig.h"

#include <QStandardPaths>

#include "ownersettings.h"

namespace {

constexpr auto kDefaultApiUser = "tivelAPI";
constexpr auto kFileName = "server.ini";
constexpr auto kHostKey = "server/host";
constexpr auto kTestHostKey = "server/test_host";
constexpr auto kUserKey = "api/user";
constexpr auto kPasswordKey = "api/password";
constexpr auto kTestDocumentKey = "server/test_document";
constexpr auto kCaBundleName = "/curl-ca-bundle.crt";
constexpr auto kMaxReplyKey = "server/max_reply_mib";
// The limits are in MiB and load() turns them into bytes: 256 becomes 268435456, and the maximum
// of 1024 becomes 1073741824, which still fits a signed 32-bit size.
constexpr qint64 kDefaultMaxReplyMiB = 256;
constexpr qint64 kMinReplyMiB = 1;
constexpr qint64 kMaxReplyMiB = 1024; // what a reply held in one byte array can reach

} // namespace

QString ServerConfig::defaultProductionHost()
{
    // The domain macro must expand to a string literal without a leading dot, as the dot is
    // already in the first part.
    return QStringLiteral("https://tivel.") + QStringLiteral(KV_ORGANIZATION_DOMAIN);
}

QString ServerConfig::configFilePath()
{
    return vyk::ownerOnlySettingsPath(QLatin1String(kFileName));
}

QString ServerConfig::caBundlePath()
{
    // Gives just the path; neither the folder nor the file is created or checked here. The
    // constant brings its own slash.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1String(kCaBundleName);
}

ServerConfig ServerConfig::load()
{
    // By default the test host is the production host; only the service path differs.
    const QMap<QString, QString> values = vyk::readOwnerOnlySettings(
        QLatin1String(kFileName), {{QLatin1String(kHostKey), defaultProductionHost()},
                                   {QLatin1String(kTestHostKey), defaultProductionHost()},
                                   {QLatin1String(kUserKey), QLatin1String(kDefaultApiUser)},
                                   {QLatin1String(kPasswordKey), QString()},
                                   {QLatin1String(kTestDocumentKey), QString()},
                                   {QLatin1String(kMaxReplyKey), QString::number(kDefaultMaxReplyMiB)}});
    ServerConfig cfg;
    cfg.productionHost = values.value(QLatin1String(kHostKey));
    cfg.testHost = values.value(QLatin1String(kTestHostKey));
    cfg.apiUser = values.value(QLatin1String(kUserKey));
    cfg.apiPassword = values.value(QLatin1String(kPasswordKey));
    cfg.testDocumentUrl = values.value(QLatin1String(kTestDocumentKey));
    // Bounded before it is multiplied: a large value would overflow and fail every request.
    cfg.maxReplyBytes = vyk::boundedSetting(QLatin1String(kMaxReplyKey), values.value(QLatin1String(kMaxReplyKey)),
                                            kDefaultMaxReplyMiB, kMinReplyMiB, kMaxReplyMiB)
        * 1024 * 1024;
    return cfg;
}
