#pragma once
// The <test>_it runs (LC_ALL=it_IT.UTF-8) check writers under the locale users have: the
// application object of the test's entry point sets the C library's locale from the
// environment, as the program's own does, so decimals print with a comma. A run that asks
// for that locale and does not get it (not installed, or reset before the test) would check
// nothing, so it must fail instead.

#include <QString>

#include <cstdio>

namespace kvtest {

// False when the environment asks for the Italian locale and the C library does not print
// decimals with its comma.
inline bool cLibraryFollowsItalianLocale()
{
    if (!qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("it_IT")))
        return true;
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return QLatin1String(text) == QLatin1String("1,5");
}

} // namespace kvtest
