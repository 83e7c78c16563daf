/*
 * Supplies the addresses of the outside tile services. load() hands the settings reader both keys
 * with their defaults and copies the answers into the struct, and bingMetadataRequest() builds the
 * metadata request from the loaded base.
 */
#include "basemapsettings.h"

#include "ownersettings.h"

namespace vyk {

namespace {

constexpr auto kFileName = "maps.ini";
constexpr auto kBingKey = "basemaps/bing_metadata_base";
constexpr auto kOsmKey = "basemaps/osm_template";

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
    return ownerOnlySettingsPath(QLatin1String(kFileName));
}

BasemapSettings BasemapSettings::load()
{
    const QMap<QString, QString> values = readOwnerOnlySettings(
        QLatin1String(kFileName), {{QLatin1String(kBingKey), defaultBingMetadataBase()},
                                   {QLatin1String(kOsmKey), defaultOsmTemplate()}});
    BasemapSettings settings;
    // value() gives an empty string for a key the map lacks, so the lookup must use the same
    // constants as the defaults.
    settings.bingMetadataBase = values.value(QLatin1String(kBingKey));
    settings.osmTemplate = values.value(QLatin1String(kOsmKey));
    return settings;
}

QString BasemapSettings::bingMetadataRequest() const
{
    // The path brings its own leading slash. The %1 is still open in the result and has to be
    // filled with the key before use.
    return bingMetadataBase + QStringLiteral("/REST/V1/Imagery/Metadata/Aerial?output=json&key=%1");
}

} // namespace vyk
