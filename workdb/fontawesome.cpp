#include "fontawesome.h"

#include <QDebug>
#include <QFontDatabase>

FontAwesome::FontAwesome(QObject* parent)
    : QObject(parent)
{
}

bool FontAwesome::registerFont(const QString& path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        qDebug() << "Error on " << "FontAwesome::registerFont" << path;
        return false;
    }
    // fontconfig lists "Font Awesome 5 Free" first for both the solid and the regular
    // file; that shared name would select whichever face Qt prefers. The legacy names
    // that follow it ("... Free Solid", "... Free Regular", "... Brands Regular") name
    // exactly one file each, so a style is taken from the first name that mentions it.
    // "brands" is tested first because the brands family also contains "Regular".
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    bool brandsSet = false, regularSet = false, solidSet = false;
    for (const QString& family : families) {
        qDebug() << family;
        if (family.contains(QLatin1String("brands"), Qt::CaseInsensitive)) {
            if (!brandsSet) { m_brands = family; brandsSet = true; }
        } else if (family.contains(QLatin1String("regular"), Qt::CaseInsensitive)) {
            if (!regularSet) { m_regular = family; regularSet = true; }
        } else if (family.contains(QLatin1String("solid"), Qt::CaseInsensitive)) {
            if (!solidSet) { m_solid = family; solidSet = true; }
        }
    }
    return true;
}
