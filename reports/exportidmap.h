#pragma once
// Export ids of one network-export run: the files identify records by integers, the work
// database by text codes. A code made of digits keeps its number where its bucket has it
// free; every other code gets the next free number of a counter shared by the buckets.

#include <QHash>
#include <QSet>
#include <QString>

class ExportIdMap
{
public:
    enum Kind { Nodes = 0, Routes = 1, Others = 2 };

    // The id as decimal text; in numbers-only mode the empty text for a code that cannot
    // keep its own number (nothing is stored for it then).
    QString getId(int kind, const QString& code, bool numbersOnly);

private:
    struct Bucket
    {
        QHash<QString, qint64> ids;
        QSet<qint64> used;
    };

    // The id "ID" is a double in the shapefiles: beyond 15 digits it no longer reads back exactly.
    static constexpr int kMaxDigits = 15;

    Bucket m_buckets[3];
    qint64 m_counter = 0;
};
