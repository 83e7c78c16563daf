#include "testserver.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>

namespace kvtest {

namespace {

// 3x5 glyphs, one row per entry, most significant of the three bits on the left.
const unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
const unsigned char kSlash[5] = {1, 1, 2, 4, 4};
const unsigned char kLetters[26][5] = {
    {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
    {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
    {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5},
    {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
    {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7},
};
const unsigned char kUnderscore[5] = {0, 0, 0, 0, 7};
const unsigned char kDash[5] = {0, 0, 7, 0, 0};
const unsigned char kDot[5] = {0, 0, 0, 0, 2};
const unsigned char kUnknown[5] = {7, 1, 2, 0, 2};

const unsigned char* glyphOf(char c)
{
    if (c >= '0' && c <= '9')
        return kDigits[c - '0'];
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return kLetters[c - 'A'];
    switch (c) {
    case '/':
        return kSlash;
    case '_':
        return kUnderscore;
    case '-':
        return kDash;
    case '.':
        return kDot;
    default:
        return kUnknown;
    }
}

void fillRect(QImage& img, int x0, int y0, int w, int h, QRgb colour)
{
    const int x1 = std::min(img.width(), x0 + w);
    const int y1 = std::min(img.height(), y0 + h);
    for (int y = std::max(0, y0); y < y1; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = std::max(0, x0); x < x1; ++x)
            line[x] = colour;
    }
}

// Draws text centred on the image, as large as fits.
void drawText(QImage& img, const std::string& text, QRgb ink)
{
    const int chars = std::max(1, int(text.size()));
    const int scale = std::max(1, std::min(6, (img.width() - 8) / (chars * 4)));
    const int advance = 4 * scale;
    int px = (img.width() - chars * advance + scale) / 2;
    const int py = (img.height() - 5 * scale) / 2;
    for (char c : text) {
        const unsigned char* glyph = glyphOf(c);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row] & (4 >> col))
                    fillRect(img, px + col * scale, py + row * scale, scale, scale, ink);
        px += advance;
    }
}

std::string encoded(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes.toStdString();
}

} // namespace

// Drawn without fonts so that the server needs no GUI platform and every tile is the same
// on every machine.
std::string drawTilePng(int z, int x, int y, int size)
{
    QImage img(size, size, QImage::Format_RGB32);
    img.fill((x + y) % 2 ? qRgb(205, 222, 240) : qRgb(236, 232, 214));
    const QRgb ink = qRgb(40, 40, 60);
    fillRect(img, 0, 0, size, 2, ink);
    fillRect(img, 0, 0, 2, size, ink);

    drawText(img, std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y), ink);
    return encoded(img, "PNG");
}

std::string drawCodeJpeg(const std::string& code)
{
    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(qRgb(250, 246, 232));
    drawText(img, code, qRgb(30, 60, 110));
    return encoded(img, "JPEG");
}

} // namespace kvtest
