#pragma once
// Pictures larger than any tile or photo the program shows, built in code: a PNG whose
// header claims 16000 x 16000 pixels (a gigabyte when trusted) in a few bytes, and a real
// picture wider than the bound that decodes at once when its size is not looked at.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

namespace kvtest {

inline quint32 pngCrc(const char* data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray encodedImage(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A 1 x 1 PNG whose header (IHDR, with its checksum) says width x height.
inline QByteArray pngClaiming(int width, int height)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::white);
    QByteArray bytes = encodedImage(one);
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height; the checksum over
    // type and 13 data bytes follows them.
    qToBigEndian<quint32>(quint32(width), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(height), bytes.data() + 20);
    qToBigEndian<quint32>(pngCrc(bytes.constData() + 12, 17), bytes.data() + 29);
    return bytes;
}

inline QByteArray pngBomb()
{
    return pngClaiming(16000, 16000);
}

// A whole picture 9000 pixels wide and one high: small, quick to decode, and still more
// than the bound allows.
inline QImage widePicture()
{
    QImage image(9000, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace kvtest
