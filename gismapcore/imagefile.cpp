/*
 * Decodes images behind a check of their size, and writes images to disk so that a failure leaves
 * no partial file. The decoders for bytes and for files both set up a reader and go through
 * readImageBounded, so the limit is applied in one place. Saving takes a separate path: encode to
 * memory, write out, then commit.
 */
#include "imagefile.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <cerrno>

#include "fileerror.h"

namespace vyk {

bool imageSizeAllowed(QImageReader& reader, const QString& what)
{
    const QSize size = reader.size();
    // Both sides are tested separately and the limit itself passes: 8192x8192 is accepted, 8193x10
    // is not.
    if (size.isValid() && size.width() <= kMaxImageSide && size.height() <= kMaxImageSide)
        return true;
    if (size.isValid())
        qDebug().noquote() << "Image refused:" << what << QStringLiteral("is %1x%2 pixels, more than %3 a side")
                                                              .arg(size.width())
                                                              .arg(size.height())
                                                              .arg(kMaxImageSide);
    else
        qDebug().noquote() << "Image refused:" << what << "tells no size" << reader.errorString();
    return false;
}

QImage readImageBounded(QImageReader& reader, const QString& what)
{
    if (!imageSizeAllowed(reader, what))
        return QImage();
    return reader.read();
}

QImage decodeImage(const QByteArray& bytes, const QString& what)
{
    QBuffer buffer;
    // The data must be set before open: an open QBuffer ignores setData. The buffer is declared
    // before the reader, which reads through it and so must go first.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readImageBounded(reader, what);
}

QImage decodeImageFile(const QString& path, bool autoTransform)
{
    QImageReader reader(path);
    // A quarter turn applied on reading only swaps the sides, so the check on the untransformed
    // size still holds.
    reader.setAutoTransform(autoTransform);
    return readImageBounded(reader, path);
}

bool isBoundedImage(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // canRead first: it names the format, which size() then reads the header with.
    return reader.canRead() && imageSizeAllowed(reader, QStringLiteral("image data"));
}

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
    // Cleared so that an error left by an earlier call is not reported as this one's.
    errno = 0;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qint64 done = 0; ok && done < bytes.size();) {
        // A write may take fewer bytes than offered; the loop goes on from done, and zero or -1
        // ends it as a failure.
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
