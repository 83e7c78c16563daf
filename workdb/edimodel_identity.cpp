// Record identity on the model: codes in the variant form, object kinds between keys and
// codes, and group memberships of an element.
#include "edimodel.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Translates the numeric object kinds that callers use into tables, and goes between row keys and
// text codes in both directions; it also reads which groups an element belongs to. Two switches
// map a kind to fixed table names, one for each direction. getNttCode, getNttId and existsNtt take
// the database lock and then call their NoLock variant, which code already holding the lock calls
// directly. An unknown kind, a missing row and a failed query all end as an empty string or 0.
struct KindColumn
{
    const char* table;
    const char* column;
};

// Where getNttCode reads the code of an object kind (format chooses 201 and 202).
bool codeColumnOfKind(int kind, int format, KindColumn& out)
{
    // Kinds 2 and 102 read the same photo row by its pkid: 2 gives the photo's own code, 102 the
    // code of the node it belongs to. 3 and 103 do the same for segments.
    switch (kind) {
    case 0: out = {"nodi_pt", "code"}; return true;
    case 1: out = {"tratte_ln", "code"}; return true;
    case 2: out = {"node_photos", "code"}; return true;
    case 3: out = {"segment_photos", "code"}; return true;
    case 102: out = {"node_photos", "code_node"}; return true;
    case 103: out = {"segment_photos", "code_segment"}; return true;
    case 201: out = {format != 0 ? "sheath" : "collcavo", "code"}; return true;
    case 202: out = {format != 0 ? "nodi_rete_ab" : "nodi_rete", "code"}; return true;
    case 203: out = {"terminazione", "code"}; return true;
    case 204: out = {"roe_civici", "code"}; return true;
    case 301: out = {"ntt_gr_master", "code"}; return true;
    case 302: out = {"ntt_gr_nodi", "code"}; return true;
    case 303: out = {"ntt_gr_tratte", "code"}; return true;
    default: return false;
    }
}

// Only these kinds translate a code into a key.
const char* tableOfKindForId(int kind)
{
    // Fewer kinds than above: 203, for example, has a code column there but falls to nullptr here,
    // so getNttId answers 0 for it.
    switch (kind) {
    case 0: return "nodi_pt";
    case 1: return "tratte_ln";
    case 2: return "node_photos";
    case 3: return "segment_photos";
    case 204: return "roe_civici";
    default: return nullptr;
    }
}

} // namespace

QString EdiModel::suggestNewCode(const QString& tableName, const QString& prefix)
{
    return suggestNewCodeNoLock(tableName, prefix, m_currentVariant, "EdiModel::suggestNewCode");
}

QString EdiModel::getNttCode(int whatTable, int nttId)
{
    DbLocker locker(this);
    return getNttCodeNoLock(whatTable, nttId);
}

// The caller must hold the database lock. Table and column names cannot be bound, so they are put
// into the SQL text from the fixed list.
QString EdiModel::getNttCodeNoLock(int whatTable, int nttId)
{
    KindColumn where{};
    if (!codeColumnOfKind(whatTable, m_currentFormat, where))
        return QString();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from %2 where pkid=:1").arg(QLatin1String(where.column), QLatin1String(where.table)));
    q.bindValue(0, nttId);
    QString code;
    if (q.exec() && q.next())
        code = q.value(0).toString();
    checkQueryError(QStringLiteral("EdiModel::getNttCode"), q, true);
    return code;
}

int EdiModel::getNttId(int whatTable, QString nttCode)
{
    // Tested before locking, so an unsupported kind never waits for the database.
    if (!tableOfKindForId(whatTable))
        return 0;
    DbLocker locker(this);
    return getNttIdNoLock(whatTable, nttCode);
}

int EdiModel::getNttIdNoLock(int whatTable, const QString& nttCode)
{
    const char* table = tableOfKindForId(whatTable);
    return table ? getNttIdTblNoLock(QLatin1String(table), nttCode) : 0;
}

// Returns the pkid of the row with this code, not just yes or no; 0 means there is none.
int EdiModel::existsNtt(QString code, QString tname)
{
    // The name becomes part of the SQL text, so it has to be a known table.
    if (!isSchemaTable(tname)) {
        qDebug() << "EdiModel::existsNtt" << "unknown table" << tname;
        return 0;
    }
    DbLocker locker(this);
    return existsNttNoLock(code, tname);
}

// Does not check tname itself: the caller must do so, and must hold the lock.
int EdiModel::existsNttNoLock(const QString& code, const QString& tname)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid from %1 WHERE code = :1").arg(tname));
    q.bindValue(0, code);
    int id = 0;
    if (q.exec() && q.next())
        id = q.value(0).toInt();
    checkQueryError(QStringLiteral("EdiModel::existsNtt"), q, true);
    return id;
}

// Adds to codes without emptying it first, so calls for several group tables can collect into one
// set. Rows with source 3 are left out.
void EdiModel::getNttGroups(const QString& nttCode, const QString& tname, QSet<QString>& codes)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select distinct code_gr_master from %1 where code_ntt=? and source!=3").arg(tname));
    q.bindValue(0, nttCode);
    if (q.exec()) {
        while (q.next())
            codes.insert(q.value(0).toString());
    }
    checkQueryError(QStringLiteral("EdiModel::getNttGroups"), q, true);
}
