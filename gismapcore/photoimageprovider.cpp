/*
 * Turns an image id into a picture: the id is decoded to a path, the image's size is checked, and
 * the pixels are then read, reduced to the requested box when larger. A refused or unreadable file
 * gives a null image.
 */
#include "photoimageprovider.h"

#include <QImageReader>
#include <QUrl>

#include "imagefile.h"

namespace vyk {

PhotoImageProvider::PhotoImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQuickImageProvider::ForceAsynchronousImageLoading)
{
}

QImage PhotoImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QString address = QUrl::fromPercentEncoding(id.toUtf8());
    const QString path = address.startsWith(QLatin1String("file:")) ? QUrl(address).toLocalFile() : address;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image;
    if (imageSizeAllowed(reader, path)) {
        QSize full = reader.size();
        // The reader reports the stored size, before any quarter turn. A stored 4000x3000 photo
        // stands 3000x4000 upright, fits a 600x600 box as 450x600, and is swapped back to 600x450
        // for the decoder.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            full.transpose();
        // A side the page leaves at 0 follows from the other one.
        const QSize box(requestedSize.width() > 0 ? requestedSize.width() : full.width(),
                        requestedSize.height() > 0 ? requestedSize.height() : full.height());
        if (full.isValid() && (full.width() > box.width() || full.height() > box.height())) {
            QSize scaled = full.scaled(box, Qt::KeepAspectRatio);
            if (reader.transformation() & QImageIOHandler::TransformationRotate90)
                scaled.transpose();
            // Keeps a very thin picture from being scaled to a side of 0.
            reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
        }
        image = reader.read();
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace vyk
