/*
 * Gives comma-separated field names consecutive indexes, skipping empty parts: "id, ,name" yields
 * id 0 and name 1.
 */
#include "metadata.h"

#include <QStringList>

#include "vykexception.h"

namespace vyk {

bool MetadataDescriptor::create(const QString& text)
{
    m_fields.clear();
    int next = 0;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        if (name != name.toLower()) {
            throw VykException(QStringLiteral("Error on %1: field %2 is not lowercase")
                                   .arg(QStringLiteral("vyk::MetadataDescriptor::create"), name));
        }
        // A repeated name keeps its last index: "a,b,a" gives b 1 and a 2, and no name maps to 0.
        m_fields.insert(name, next++);
    }
    return true;
}

int MetadataDescriptor::indexOf(const QString& name) const
{
    return m_fields.value(name, -1);
}

} // namespace vyk
