#pragma once
// Everything a benchmark writes (its work database, settings, caches) goes below the tests'
// private home, removed when the benchmark ends: never into the home of whoever runs it.

#include <QByteArray>
#include <QtGlobal>

#include "kvtestmain.h"

namespace kvbench {

// The platform plugin asked for before the home was made; the tests' home would pick
// offscreen, a benchmark keeps what it had.
struct PlatformChoice
{
    bool set = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    QByteArray value = qgetenv("QT_QPA_PLATFORM");
};

// Construct first in main, before the application object and any thread.
class PrivateHome : private PlatformChoice, public kvtest::PrivateHome
{
public:
    PrivateHome()
    {
        if (set)
            qputenv("QT_QPA_PLATFORM", value);
        else
            qunsetenv("QT_QPA_PLATFORM");
    }
};

} // namespace kvbench
