// The settings files as anyone may edit them: the input gives server.ini, maps.ini and the
// program's .conf file (parts separated by a line "--"). Each reader must take them without
// crashing and keep every number it uses within its allowed range.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSettings>

#include "basemapsettings.h"
#include "fuzzsupport.h"
#include "offlinemap.h"
#include "ownersettings.h"
#include "scriptsandbox.h"
#include "serverconfig.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        fuzz::fail("settings file not written", path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::setUp(argc, argv, true);
    QCoreApplication::setApplicationName(QStringLiteral("kv-zaruruza"));
    QCoreApplication::setOrganizationName(QStringLiteral("quimo"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> files = fuzz::parts(data, size, 3);
    put(ServerConfig::configFilePath(), files[0]);
    put(vyk::ownerOnlySettingsPath(QStringLiteral("maps.ini")), files[1]);
    const QString conf = QSettings().fileName();
    put(conf, files[2]);

    const ServerConfig server = ServerConfig::load();
    if (server.maxReplyBytes < kMiB || server.maxReplyBytes > 1024 * kMiB)
        fuzz::fail("reply bound out of range", QString::number(server.maxReplyBytes));
    vyk::BasemapSettings::load();
    {
        vyk::OfflineMap map;
        if (map.maxTiles() < 0 || map.maxTiles() > 100000000)
            fuzz::fail("offline tile count out of range", QString::number(map.maxTiles()));
    }
    const std::int64_t memory = ScriptSandbox::configuredMemoryLimit();
    if (memory < 16 * kMiB || memory > 16384 * kMiB)
        fuzz::fail("script memory out of range", QString::number(memory));
    return 0;
}
