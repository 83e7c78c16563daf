#pragma once

#include <QMap>
#include <QString>

#include <memory>

class QSqlDatabase;
class QSqlQuery;

// The decode tables by their index in DecoCache, in its fixed order.
namespace deco {
enum Table {
    Proprietario = 0, // idproprietario_all
    Diritto,
    CategoriaInf,
    Tipologia,
    Segnalazione,
    Lato,
    Sedeposa,
    Superficieposa,
    Stato,
    Materiale,
    Fondo,
    CategoriaNodo,
    Tipoposa,
    Tipochiusino,
    Logochiusino,
    SchedaNodi, // idscheda_nodi
    SchedaTratte,
    SpecId,
    SpecIdSplice,
    Bay,
    TipoPosa, // IDTIPO_POSA
    EbwTipoP,
    Mater,
    GuyType,
    Propri,
    SheathId,
    TableCount
};
} // namespace deco

// Descriptions of 26 decode tables for reports, exports and bills of quantities that
// resolve thousands of codes: one query per table, prepared at its first lookup, and one
// execution per distinct code (misses included). Never invalidated, takes no lock: the
// owner holds the work-database lock for the cache's whole life, or owns the connection.
class DecoCache
{
public:
    static constexpr int tableCount = deco::TableCount;

    explicit DecoCache(QSqlDatabase* db);
    ~DecoCache();
    DecoCache(const DecoCache&) = delete;
    DecoCache& operator=(const DecoCache&) = delete;

    // Valid while the cache lives; empty for a missing row or an index outside 0..25.
    const QString& getDescr(int pkid, int tableIndex);
    QString getDescrOrNumber(int pkid, int tableIndex);

    static const char* tableName(int tableIndex);

private:
    QSqlDatabase* m_db; // not owned
    QMap<int, QString> m_descr[tableCount];
    std::unique_ptr<QSqlQuery> m_queries[tableCount];
};
