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

// A text from outside (a server code, an extension) kept to harmless file-name characters:
// anything but ASCII letters, digits, "_", "-" and "." becomes "_".
inline QString safeFileNamePart(const QString& text)
{
    QString safe = text;
    for (QChar& c : safe) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '-' || u == '.';
        if (!ok)
            c = QLatin1Char('_');
    }
    return safe;
}
