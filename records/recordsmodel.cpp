/*
 * Binds the records to the work database and the cache holder by reference, so both must outlive
 * this object, and passes plain inserts on to the addRecord service.
 */
#include "recordsmodel.h"
#include "nttspatialindex.h"

#include <utility>

RecordsModel::RecordsModel(WorkDbAccess& work, Services services)
    : m_work(work)
    , m_services(std::move(services))
    , m_db(work.connection())
    , m_scopeJournal(work.scopeJournal())
    , m_cacheHolder(m_services.cacheHolder)
{
}

// Out of line: the drop statements' type is complete in nodeab.cpp only.
RecordsModel::~RecordsModel() = default;

void RecordsModel::releaseStatements()
{
    // Resetting an empty pointer does nothing, so this may run twice.
    m_dropStatements.reset();
}

bool RecordsModel::addRecord(const QString& insert, const QString& table, const QString& code,
                             const QVariantList& values)
{
    return m_services.addRecord(insert, table, NttSpatialIndex::noTree, code, values, nullptr);
}
