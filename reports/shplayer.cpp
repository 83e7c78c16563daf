#include "shplayer.h"

#include <QDebug>
#include <QFile>

#include <cmath>

#include "numericlocale.h"

namespace {

// Cut at the last whole UTF-8 character that fits, so no letter is left half written.
QByteArray fitUtf8(const QString& value, int width)
{
    QByteArray bytes = value.toUtf8();
    if (bytes.size() <= width)
        return bytes;
    int n = width;
    while (n > 0 && (static_cast<unsigned char>(bytes.at(n)) & 0xC0) == 0x80)
        --n;
    bytes.truncate(n);
    return bytes;
}

} // namespace

ShpLayer::~ShpLayer()
{
    if (m_dbf)
        DBFClose(m_dbf);
    if (m_shp)
        SHPClose(m_shp);
}

bool ShpLayer::create(const QString& base, int shapeType, const QString& wkt)
{
    m_shp = SHPCreate(QFile::encodeName(base + QStringLiteral(".shp")).constData(), shapeType);
    if (!m_shp)
        return false;
    // The table says UTF-8 (and writes the ".cpg"), which is what its text holds.
    m_dbf = DBFCreateEx(QFile::encodeName(base + QStringLiteral(".dbf")).constData(), "UTF-8");
    if (!m_dbf)
        return false;
    QFile prj(base + QStringLiteral(".prj"));
    if (!prj.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    prj.write("\xEF\xBB\xBF");
    return prj.write(wkt.toUtf8()) >= 0;
}

void ShpLayer::addField(const QString& name, DBFFieldType type, int width, int decimals)
{
    const int index = DBFAddField(m_dbf, name.toLatin1().constData(), type, width, decimals);
    if (index >= 0)
        m_fields.insert(name, index);
}

bool ShpLayer::appendShape(int shapeType, int count, const double* x, const double* y)
{
    SHPObject* shape = SHPCreateSimpleObject(shapeType, count, x, y, nullptr);
    if (!shape)
        return false;
    const int written = SHPWriteObject(m_shp, -1, shape);
    SHPDestroyObject(shape);
    if (written < 0)
        return false;
    m_record = written;
    return true;
}

void ShpLayer::text(const QString& field, const QString& value)
{
    const int index = fieldIndex(field);
    if (index < 0)
        return;
    int width = 0;
    DBFGetFieldInfo(m_dbf, index, nullptr, &width, nullptr);
    const QByteArray bytes = fitUtf8(value, width);
    DBFWriteStringAttribute(m_dbf, m_record, index, bytes.constData());
}

void ShpLayer::integer(const QString& field, qint64 value)
{
    const int index = fieldIndex(field);
    if (index < 0)
        return;
    numericlocale::CNumericScope c;
    DBFWriteDoubleAttribute(m_dbf, m_record, index, double(value));
}

void ShpLayer::real(const QString& field, double value)
{
    const int index = fieldIndex(field);
    if (index < 0)
        return;
    int width = 0;
    int decimals = 0;
    DBFGetFieldInfo(m_dbf, index, nullptr, &width, &decimals);
    const QByteArray text = QByteArray::number(value, 'f', decimals);
    if (!std::isfinite(value) || text.size() > width) {
        qWarning() << "ShpLayer: value" << value << "does not fit field" << field << "- written as null";
        DBFWriteNULLAttribute(m_dbf, m_record, index);
        return;
    }
    // shapelib prints the number with the C library, in this thread's locale.
    numericlocale::CNumericScope c;
    DBFWriteDoubleAttribute(m_dbf, m_record, index, value);
}
