#include "imagefile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <cerrno>

#include "fileerror.h"

namespace vyk {

bool saveImageWhole(const QImage& image, const QString& path, QString* error)
{
    // Encoded in memory first, then written unbuffered with every write checked: QSaveFile
    // commits a file whose buffered tail could not be written (a full disk) as if whole.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    if (!image.save(&buffer, format.isEmpty() ? "PNG" : format.constData())) {
        if (error)
            *error = QStringLiteral("image not encoded");
        return false;
    }
    QSaveFile file(path);
    errno = 0;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qint64 done = 0; ok && done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        ok = n > 0;
        done += n;
    }
    if (ok && file.commit())
        return true;
    if (error)
        *error = errno != 0 ? systemErrorText(errno) : file.errorString();
    return false; // an uncommitted QSaveFile removes its temporary file
}

} // namespace vyk
