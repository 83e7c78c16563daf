#pragma once
// The project-server double as the command-line tools meet it in a test's private home.

#include <QDir>
#include <QFile>
#include <QSettings>

#include "loopbackserver.h"
#include "toolrun.h"

namespace kvtest {

// Starts the project-server double with its demonstration projects and points the program's
// server.ini (owner-only) at it, with the double's API account, as an installed program has it.
inline bool startDoubleForTools(LoopbackServer& server)
{
    if (!server.start({"--project-server", "--demo", "--user", "apiu", "--password", "apip"},
                      LoopbackServer::Mode::ChildProcess)
        || !QDir().mkpath(programConfig()))
        return false;
    QSettings ini(programConfig() + "/server.ini", QSettings::IniFormat);
    ini.setValue("server/host", server.baseUrl());
    ini.setValue("server/test_host", server.baseUrl());
    ini.setValue("api/user", "apiu");
    ini.setValue("api/password", "apip");
    ini.sync();
    return ini.status() == QSettings::NoError
        && QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace kvtest
