/*
 * Maps an errno value to a short phrase for the user with one switch; related causes share a
 * phrase, and a value not listed goes to Qt's qt_error_string.
 */
#include "fileerror.h"

#include <cerrno>

namespace vyk {

QString systemErrorText(int error)
{
    switch (error) {
    // An exhausted quota or file size limit reads to the user like a full disk.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("spazio su disco esaurito");
    case EACCES:
    case EPERM:
        return QStringLiteral("permesso negato");
    case EROFS:
        return QStringLiteral("disco in sola lettura");
    case ENOENT:
        return QStringLiteral("la cartella non esiste");
    case EEXIST:
        return QStringLiteral("esiste già un file con questo nome");
    case EISDIR:
        return QStringLiteral("al suo posto c'è una cartella");
    case EIO:
        return QStringLiteral("errore di lettura o scrittura del disco");
    default:
        return qt_error_string(error);
    }
}

} // namespace vyk
