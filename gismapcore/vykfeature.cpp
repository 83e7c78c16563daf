#include "vykfeature.h"

#include <QPixmap>

#include "imagefile.h"

#include <atomic>

namespace vyk {

quint64 Feature::nextRevision()
{
    // Each thread takes its numbers in blocks: the loader threads that make features side by
    // side would otherwise pass one counter's cache line between them for every feature.
    constexpr quint64 kBlock = 1024;
    static std::atomic<quint64> taken{0};
    thread_local quint64 next = 0;
    thread_local quint64 end = 0;
    if (next == end) {
        next = taken.fetch_add(kBlock) + 1;
        end = next + kBlock;
    }
    return next++;
}

FeatureRaster::~FeatureRaster()
{
    if (!m_borrowed)
        delete m_pixmap;
}

bool FeatureRaster::setPixmap(QPixmap* pixmap)
{
    if (pixmap) {
        if (!m_borrowed)
            delete m_pixmap;
        m_borrowed = true;
        m_pixmap = pixmap;
    } else {
        m_borrowed = false;
        if (!m_pixmap)
            m_pixmap = new QPixmap();
    }
    m_loaded.store(false);
    return true;
}

void FeatureRaster::ensureOwnPixmap()
{
    if (!m_pixmap) {
        m_pixmap = new QPixmap();
        m_borrowed = false;
    }
}

// A failed or refused decode must not leave a pooled pixmap showing the tile it held before.
bool FeatureRaster::loadFromData(const QByteArray& data)
{
    return setFromImage(decodeImage(data, QStringLiteral("tile")));
}

bool FeatureRaster::setFromImage(const QImage& image)
{
    ensureOwnPixmap();
    *m_pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    m_loaded.store(true);
    return !m_pixmap->isNull();
}

bool FeatureRaster::loadFromFile(const QString& path)
{
    return setFromImage(decodeImageFile(path));
}

} // namespace vyk
