#pragma once

#include <QString>

namespace vyk {

// Addresses of the outside tile services, read from an owner-only settings file in the
// application's configuration folder ("maps.ini", created with the defaults when missing).
// Tests and the demonstration tool point them at the loopback test server.
struct BasemapSettings
{
    // Scheme and host of the imagery metadata service, no trailing slash.
    QString bingMetadataBase;
    // Tile server template: %1 stands for the subdomain; no path, no trailing slash.
    QString osmTemplate;

    static QString defaultBingMetadataBase();
    static QString defaultOsmTemplate();
    static QString configFilePath();
    static BasemapSettings load();

    // The metadata request template, %1 standing for the key.
    QString bingMetadataRequest() const;
};

} // namespace vyk
