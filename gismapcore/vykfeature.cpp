#include "vykfeature.h"

#include <QPixmap>

#include <atomic>

namespace vyk {

quint64 Feature::nextRevision()
{
    static std::atomic<quint64> last{0};
    return ++last;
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

// A failed decode must not leave a pooled pixmap showing the tile it held before.
bool FeatureRaster::loadFromData(const QByteArray& data)
{
    ensureOwnPixmap();
    if (!m_pixmap->loadFromData(data))
        *m_pixmap = QPixmap();
    m_loaded.store(true);
    return !m_pixmap->isNull();
}

bool FeatureRaster::setFromImage(const QImage& image)
{
    ensureOwnPixmap();
    *m_pixmap = QPixmap::fromImage(image);
    m_loaded.store(true);
    return !m_pixmap->isNull();
}

bool FeatureRaster::loadFromFile(const QString& path)
{
    ensureOwnPixmap();
    if (!m_pixmap->load(path))
        *m_pixmap = QPixmap();
    m_loaded.store(true);
    return !m_pixmap->isNull();
}

} // namespace vyk
