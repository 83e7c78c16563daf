/*
 * Turns numeric codes into descriptions, filling one map per decode table as codes are asked for.
 * getDescr() answers from the map first and runs the table's prepared query only for a code not
 * met yet. The entries of kTables must keep the order of deco::Table, since that index picks the
 * table name, the map and the query alike.
 */
#include "decocache.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Indexed by deco::Table.
const char* const kTables[DecoCache::tableCount] = {
    "idproprietario_all", "iddiritto", "idcategoria_inf", "idtipologia", "idsegnalazione",
    "idlato", "idsedeposa", "idsuperficieposa", "idstato", "idmateriale",
    "idfondo", "idcategoria_nodo", "idtipoposa", "idtipochiusino", "idlogochiusino",
    "idscheda_nodi", "idscheda_tratte", "idspec_id", "IDSPEC_ID_SPLICE", "IDBAY",
    "IDTIPO_POSA", "IDEBW_TIPO_P", "IDMATER", "IDGUY_TYPE", "IDPROPRI",
    "IDSHEATH_ID",
};

} // namespace

DecoCache::DecoCache(QSqlDatabase* db) : m_db(db) {}

DecoCache::~DecoCache()
{
    for (auto& q : m_queries) {
        if (q)
            q->finish();
    }
}

const char* DecoCache::tableName(int tableIndex)
{
    return tableIndex >= 0 && tableIndex < tableCount ? kTables[tableIndex] : nullptr;
}

const QString& DecoCache::getDescr(int pkid, int tableIndex)
{
    static const QString kNone;
    if (!tableName(tableIndex) || !m_db)
        return kNone;
    QMap<int, QString>& cache = m_descr[tableIndex];
    const auto hit = cache.constFind(pkid);
    if (hit != cache.constEnd())
        return hit.value();

    std::unique_ptr<QSqlQuery>& q = m_queries[tableIndex];
    if (!q) {
        q = std::make_unique<QSqlQuery>(*m_db);
        q->setForwardOnly(true);
        q->prepare(QStringLiteral("select descr from %1 where pkid=:1").arg(QLatin1String(kTables[tableIndex])));
    }
    q->bindValue(0, pkid);
    QString descr;
    if (q->exec() && q->next())
        descr = q->value(0).toString();
    q->finish();
    // Misses and failed queries are stored as empty text too, so the same code is not queried
    // again. Later inserts do not move a QMap node, which keeps the returned reference valid.
    return cache.insert(pkid, descr).value();
}

QString DecoCache::getDescrOrNumber(int pkid, int tableIndex)
{
    const QString& descr = getDescr(pkid, tableIndex);
    // Code 42 without a description comes back as "42".
    return descr.isEmpty() ? QString::number(pkid) : descr;
}
