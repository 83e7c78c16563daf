#pragma once

#include <QString>
#include <QUrl>

// A file chosen in a file dialog arrives as a "file:" URL; everything else is already a path.
inline QString localPathFromFileUrl(const QString& chosen)
{
    if (chosen.startsWith(QLatin1String("file:")))
        return QUrl(chosen).toLocalFile();
    return chosen;
}
