/*
 * Keeps references to the work database and its connection, running no query.
 */
#include "exchangemodel.h"

#include <QSqlDatabase>

ExchangeModel::ExchangeModel(WorkDbAccess& work, Services services)
    : m_work(work), m_db(work.connection()), m_services(std::move(services))
{
}
