#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QImageReader;

namespace vyk {

// The largest side, in pixels, of an image from outside (tiles, map packages, photos) that
// is decoded. Its header is read first: a PNG of a few hundred kilobytes can claim 16000
// pixels a side, a gigabyte and minutes of decoding. A tile is at most a few hundred
// pixels a side; this still lets through the photos of ordinary cameras.
constexpr int kMaxImageSide = 8192;

// Whether the reader's header gives a size within kMaxImageSide on both sides; an image
// whose header tells no size is refused too. Reads the header only; logs a refusal with
// what (a tile, a file path).
bool imageSizeAllowed(QImageReader& reader, const QString& what);
// Decodes only after imageSizeAllowed; a null image when refused or not readable.
QImage readImageBounded(QImageReader& reader, const QString& what);
QImage decodeImage(const QByteArray& bytes, const QString& what = QStringLiteral("image data"));
QImage decodeImageFile(const QString& path, bool autoTransform = false);
// A picture within the bound in a format Qt reads, judged from its header alone.
bool isBoundedImage(const QByteArray& bytes);

// Writes the image to path, in the format its suffix names (PNG without one), under a
// temporary name until it is whole: on false (the reason in *error, in the user's words)
// an older file of that name is left as it was and no part of the new one remains.
bool saveImageWhole(const QImage& image, const QString& path, QString* error = nullptr);

} // namespace vyk
