#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

namespace vyk {

// Field names (lower case) to value indexes.
class MetadataDescriptor
{
public:
    // Empties the descriptor and fills it from a comma-separated list; empty parts take
    // no index. Throws VykException for a name that is not lower case, keeping the names
    // before it.
    bool create(const QString& text);
    // -1 when the name is not declared; the comparison is exact.
    int indexOf(const QString& name) const;
    const QMap<QString, int>& fields() const { return m_fields; }

private:
    QMap<QString, int> m_fields;
};

// Values by the indexes of a descriptor; slots never stored hold invalid variants.
class MetadataValues
{
public:
    void setValue(int index, const QVariant& value)
    {
        if (index < 0)
            return;
        if (m_values.size() <= index)
            m_values.resize(index + 1);
        m_values[index] = value;
    }
    // An invalid variant for a slot never stored.
    QVariant value(int index) const
    {
        return index >= 0 && index < m_values.size() ? m_values.at(index) : QVariant();
    }
    int size() const { return m_values.size(); }
    void clear() { m_values.clear(); }

private:
    QVector<QVariant> m_values;
};

} // namespace vyk
