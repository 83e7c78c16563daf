#include "basemapsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace vyk {

namespace {

constexpr auto kFileName = "/maps.ini";
constexpr auto kBingKey = "basemaps/bing_metadata_base";
constexpr auto kOsmKey = "basemaps/osm_template";
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

QString BasemapSettings::defaultBingMetadataBase()
{
    return QStringLiteral("https://dev.virtualearth.net");
}

QString BasemapSettings::defaultOsmTemplate()
{
    return QStringLiteral("https://%1.tile.openstreetmap.org");
}

QString BasemapSettings::configFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1String(kFileName);
}

BasemapSettings BasemapSettings::load()
{
    BasemapSettings settings;
    settings.bingMetadataBase = defaultBingMetadataBase();
    settings.osmTemplate = defaultOsmTemplate();

    const QString path = configFilePath();
    if (path.isEmpty())
        return settings;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool existed = QFile::exists(path);
    if (!existed) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    QFile::setPermissions(path, kOwnerOnly);

    QSettings s(path, QSettings::IniFormat);
    settings.bingMetadataBase = s.value(QLatin1String(kBingKey), settings.bingMetadataBase).toString();
    settings.osmTemplate = s.value(QLatin1String(kOsmKey), settings.osmTemplate).toString();
    if (!existed) {
        s.setValue(QLatin1String(kBingKey), settings.bingMetadataBase);
        s.setValue(QLatin1String(kOsmKey), settings.osmTemplate);
        s.sync();
        QFile::setPermissions(path, kOwnerOnly);
    }
    return settings;
}

QString BasemapSettings::bingMetadataRequest() const
{
    return bingMetadataBase + QStringLiteral("/REST/V1/Imagery/Metadata/Aerial?output=json&key=%1");
}

} // namespace vyk
