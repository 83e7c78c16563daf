#pragma once

#include <QString>
#include <QUrl>

// Files and folders chosen in a file dialog arrive as "file:" URLs; anything else is
// taken as a local path already.
inline QString localPathFromUrl(const QString& chosen)
{
    if (chosen.startsWith(QLatin1String("file:")))
        return QUrl(chosen).toLocalFile();
    return chosen;
}
