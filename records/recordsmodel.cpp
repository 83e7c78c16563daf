#include "recordsmodel.h"

#include <utility>

RecordsModel::RecordsModel(WorkDbAccess& work, Services services) : m_work(work), m_services(std::move(services)) {}
