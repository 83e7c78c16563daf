#pragma once
// The four files of one shapefile layer: geometry and index, a UTF-8 attribute table with
// its ".cpg" mark, and the projection file. Closed by the destructor on every path.

#include <QHash>
#include <QString>

#include <shapefil.h>

class ShpLayer
{
public:
    ShpLayer() = default;
    ~ShpLayer();
    ShpLayer(const ShpLayer&) = delete;
    ShpLayer& operator=(const ShpLayer&) = delete;

    // base without extension; false when one of the files cannot be created (those made
    // before stay, as the export leaves earlier files).
    bool create(const QString& base, int shapeType, const QString& wkt);
    // Adds a field; names past 10 characters are cut by the format.
    void addField(const QString& name, DBFFieldType type, int width, int decimals);

    // Appends the shape; the record that follows belongs to it.
    bool appendShape(int shapeType, int count, const double* x, const double* y);
    // Attribute writers for the current record; nothing when the layer has no such field.
    void text(const QString& field, const QString& value);
    void integer(const QString& field, qint64 value);
    // A number too wide for its field is written as a null field and logged.
    void real(const QString& field, double value);

    int records() const { return m_record; }

private:
    int fieldIndex(const QString& field) const { return m_fields.value(field, -1); }

    SHPHandle m_shp = nullptr;
    DBFHandle m_dbf = nullptr;
    QHash<QString, int> m_fields;
    int m_record = -1; // index of the last shape appended
};
