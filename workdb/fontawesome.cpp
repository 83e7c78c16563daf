#include "fontawesome.h"

#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QtEndian>

namespace {

quint16 be16(const QByteArray& d, int at) { return qFromBigEndian<quint16>(d.constData() + at); }
quint32 be32(const QByteArray& d, int at) { return qFromBigEndian<quint32>(d.constData() + at); }

// The solid and the regular font share the typographic family "Font Awesome 5 Free" (name
// ids 16 and 21) and differ only in their legacy family (name id 1). fontconfig reports the
// shared name first, and a family name is all a QML text can choose a font by. Pointing
// the shared names at the legacy name's text, in memory, gives each file a family of its
// own ("Font Awesome 5 Free Solid", "... Regular", "Font Awesome 5 Brands Regular").
void useLegacyFamilyNames(QByteArray& font)
{
    if (font.size() < 12)
        return;
    const int tables = be16(font, 4);
    for (int t = 0; t < tables; ++t) {
        const int dir = 12 + 16 * t;
        if (dir + 16 > font.size())
            return;
        if (font.mid(dir, 4) != "name")
            continue;
        const int table = static_cast<int>(be32(font, dir + 8));
        if (table < 0 || table + 6 > font.size())
            return;
        const int count = be16(font, table + 2);
        if (table + 6 + 12 * count > font.size())
            return;
        // For each platform/encoding/language, the legacy family's offset and length.
        QHash<quint64, QPair<quint16, quint16>> legacy;
        auto key = [&](int rec) {
            return (quint64(be16(font, rec)) << 32) | (quint64(be16(font, rec + 2)) << 16) | be16(font, rec + 4);
        };
        for (int r = 0; r < count; ++r) {
            const int rec = table + 6 + 12 * r;
            if (be16(font, rec + 6) == 1)
                legacy.insert(key(rec), {be16(font, rec + 8), be16(font, rec + 10)});
        }
        for (int r = 0; r < count; ++r) {
            const int rec = table + 6 + 12 * r;
            const quint16 nameId = be16(font, rec + 6);
            if ((nameId != 16 && nameId != 21) || !legacy.contains(key(rec)))
                continue;
            const auto lenOff = legacy.value(key(rec));
            qToBigEndian<quint16>(lenOff.first, font.data() + rec + 8);
            qToBigEndian<quint16>(lenOff.second, font.data() + rec + 10);
        }
        return;
    }
}

} // namespace

FontAwesome::FontAwesome(QObject* parent)
    : QObject(parent)
{
    static const struct
    {
        QString FontAwesome::*member;
        char16_t code;
    } icons[] = {
#include "fontawesome_icons.inc"
    };
    static_assert(sizeof icons / sizeof icons[0] == iconCount, "one table entry per icon");
    for (const auto& icon : icons)
        this->*icon.member = QString(QChar(icon.code));
}

bool FontAwesome::registerFont(const QString& path)
{
    QFile file(path);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    useLegacyFamilyNames(data);
    const int id = data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(data);
    if (id < 0) {
        qDebug() << "Error on " << "FontAwesome::registerFont" << path;
        return false;
    }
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
