#pragma once
// The files of one shapefile layer: geometry and index, a UTF-8 attribute table with its
// ".cpg" mark, and the projection file. They are written under temporary names and moved
// into place together by commit() once every write and close succeeded; a layer destroyed
// uncommitted (a failed query, a failed write) leaves no file and no older set touched.

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

#include <shapefil.h>

class ShpLayer
{
public:
    ShpLayer() = default;
    ~ShpLayer();
    ShpLayer(const ShpLayer&) = delete;
    ShpLayer& operator=(const ShpLayer&) = delete;

    // base without extension; false (noted) when one of the files cannot be created.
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
    // True once a write failed: the layer will not be committed.
    bool failed() const { return !m_failure.isEmpty(); }

    // Closes the files and moves the set into place, the ".shp" last; false (noted, the
    // temporary files removed) when anything failed.
    bool commit();

    // For the file hooks of shapelib: the temporary file that stands for a final name, made
    // on its first creation; and the first failure of the layer.
    QString tempFor(const QString& finalPath, bool create);
    void fail(const QString& finalPath, const QString& reason);

private:
    int fieldIndex(const QString& field) const { return m_fields.value(field, -1); }
    void closeHandles();
    void discard();

    QString m_base;
    SHPHandle m_shp = nullptr;
    DBFHandle m_dbf = nullptr;
    QHash<QString, int> m_fields;
    int m_record = -1; // index of the last shape appended
    std::vector<std::pair<QString, QString>> m_files; // final name, temporary name
    QString m_failure;
    bool m_committed = false;
};
