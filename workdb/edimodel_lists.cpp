// Reference lists and small checks that pages run before saving or to fill fields.
#include "edimodel.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlQuery>
#include <QStandardPaths>

#include "geometryhelpers.h"

namespace {

// Answers read-only questions for pages: lists to choose from, counts and yes/no checks, plus a
// few text helpers that need no database. The database methods take the lock first; most then hand
// their SQL to one of two helpers, which bind the values by position, run the query and log a
// failure. Lists come back as maps with fixed keys, in the order of the query. A failed query is
// not reported to the caller, who sees an empty list, an empty string or 0.
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";

// The entry that project pages use for "any province" or "any municipality".
QVariantMap anyEntry()
{
    // Uses the same three keys as placeKeys, so the entry fits among the rows that readRows
    // builds. Its pkid is 0.
    return {{QStringLiteral("pkid"), 0}, {QStringLiteral("code"), QStringLiteral("XXXX")},
            {QStringLiteral("deno"), QStringLiteral("QUALSIASI")}};
}

// Runs a query with its values bound and turns each row into a map with the given keys;
// the first column's key may be read as an integer. false when the query failed, which is
// logged under the caller's name.
bool readRows(QSqlDatabase& db, const char* caller, const QString& sql, std::initializer_list<QVariant> values,
              const QStringList& keys, bool firstIsInt, QVariantList& out)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    int b = 0;
    // Values are bound by position in list order: the first goes to :1, or to the first question
    // mark.
    for (const QVariant& v : values)
        q.bindValue(b++, v);
    const bool ok = q.exec();
    while (ok && q.next()) {
        QVariantMap row;
        // Key i names column i, so the keys must follow the select's column order and must not
        // outnumber its columns. A null becomes 0 in an integer first column and empty text
        // elsewhere.
        for (int i = 0; i < keys.size(); ++i)
            row.insert(keys.at(i), i == 0 && firstIsInt ? QVariant(q.value(0).toInt()) : QVariant(q.value(i).toString()));
        out.append(row);
    }
    DBase::checkQueryError(QLatin1String(caller), q, true);
    return ok;
}

const QStringList& placeKeys()
{
    // Built once and shared by the three place lists, whose selects must return key, code and name
    // in this order.
    static const QStringList keys = {QStringLiteral("pkid"), QStringLiteral("code"), QStringLiteral("deno")};
    return keys;
}

// Runs a count with its values bound; 0 on failure, which is logged under the caller's name.
int countRows(QSqlDatabase& db, const char* caller, const QString& sql, std::initializer_list<QVariant> values = {})
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    int i = 0;
    for (const QVariant& v : values)
        q.bindValue(i++, v);
    // next() runs only after a successful exec(), so a failed query falls through to 0.
    const int n = q.exec() && q.next() ? q.value(0).toInt() : 0;
    DBase::checkQueryError(QLatin1String(caller), q, true);
    return n;
}

} // namespace

QVariantList EdiModel::getRegioni(bool onlyUsed)
{
    QVariantList out;
    DbLocker locker(this);
    readRows(m_db, "EdiModel::getRegioni",
             onlyUsed ? QStringLiteral("select pkid,code,deno from regioni where used > 0 order by deno")
                      : QStringLiteral("select pkid,code,deno from regioni order by deno"),
             {}, placeKeys(), true, out);
    return out;
}

QVariantList EdiModel::getProvince(int id_regione, bool alsoFakeProv, bool onlyUsed)
{
    QVariantList out;
    DbLocker locker(this);
    // The "any" entry goes in only when the query worked. With no matching province the list holds
    // that entry alone; after a failure it stays empty. Prepending keeps it first whatever the
    // sort by name gives.
    if (readRows(m_db, "EdiModel::getProvince",
                 onlyUsed ? QStringLiteral("select pkid,code,deno from province where pkid_regi=:1 and used > 0 order by deno")
                          : QStringLiteral("select pkid,code,deno from province where pkid_regi=:1 order by deno"),
                 {id_regione}, placeKeys(), true, out)
        && alsoFakeProv)
        out.prepend(anyEntry());
    return out;
}

QVariantList EdiModel::getComuniNt2(QString codRegione, QString codProvincia, bool alsoFakeProv)
{
    // Municipalities come from the owners that are municipal administrations.
    QVariantList out;
    DbLocker locker(this);
    // istatc and descr come out under the keys code and deno, so the result has the same shape as
    // getProvince. Region and province are matched by code here, not by pkid.
    if (readRows(m_db, "EdiModel::getComuniNt2",
                 QStringLiteral("select pkid,istatc,descr from idproprietario_all where istatr=? and istatp=? "
                                "order by descr"),
                 {codRegione, codProvincia}, placeKeys(), true, out)
        && alsoFakeProv)
        out.prepend(anyEntry());
    return out;
}

QVariantList EdiModel::getGroups()
{
    QVariantList out;
    DbLocker locker(this);
    // The first column is not read as an integer, so groupid reaches the page as text.
    readRows(m_db, "EdiModel::getGroups", QStringLiteral("select groupid,descr from groups order by descr"), {},
             {QStringLiteral("groupid"), QStringLiteral("descr")}, false, out);
    return out;
}

QVariantList EdiModel::decoGetProprietari(int amminFlag, int visibilityFlag, QString searchFilter)
{
    QVariantList out;
    const QStringList keys = {QStringLiteral("pkid"), QStringLiteral("descr")};
    DbLocker locker(this);
    if (searchFilter.isEmpty()) {
        // visibilityFlag is a bit mask: with 2, a row whose pvisibility is 6 is kept (6 & 2 = 2),
        // and one with 1 is dropped (1 & 2 = 0).
        readRows(m_db, "EdiModel::decoGetProprietari",
                 QStringLiteral("select pkid,descr from idproprietario_all where ammin=:1 and pvisibility & :2 > 0 "
                                "order by descr"),
                 {amminFlag, visibilityFlag}, keys, true, out);
    } else {
        // The filter matches anywhere in the name: " roma " is trimmed and raised to "ROMA", and
        // the pattern becomes "%ROMA%". A filter of spaces alone is not empty, so it comes here
        // and gives "%%", which matches every name that is not null.
        readRows(m_db, "EdiModel::decoGetProprietari",
                 QStringLiteral("select pkid,descr from idproprietario_all where ammin=:1 and pvisibility & :2 > 0 "
                                "and descr like :3 order by descr"),
                 {amminFlag, visibilityFlag, QStringLiteral("%%1%").arg(searchFilter.trimmed().toUpper())}, keys,
                 true, out);
    }
    return out;
}

QVariantList EdiModel::decoGetComuneCorrenteNt2()
{
    QVariantList out;
    DbLocker locker(this);
    // Goes from the project's reference row to its province by key, then to the owner with ammin=1
    // that has the same province and municipality codes. A project without a matching municipality
    // gives an empty list.
    readRows(m_db, "EdiModel::decoGetComuneCorrenteNt2",
             QStringLiteral("select o.pkid,o.descr from net_reference r "
                            "join PROVINCE p on p.pkid=r.id_prov "
                            "join idproprietario_all o on o.ammin=1 and o.istatp=p.code and o.istatc=r.istatc"),
             {}, {QStringLiteral("pkid"), QStringLiteral("descr")}, true, out);
    return out;
}

QVariantList EdiModel::getPoiList()
{
    QVariantList out;
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("select code,descr,dt_local,geom from poi order by descr"))) {
        while (q.next()) {
            vyk::GPoint point(0, 0);
            vyk::parseJsonCoordinate(point, q.value(3).toString());
            // The columns are read by position and must follow the select. A dt_local that does
            // not fit the stored format becomes an invalid QDateTime.
            out.append(QVariantMap{
                {QStringLiteral("code"), q.value(0).toString()},
                {QStringLiteral("descr"), q.value(1).toString()},
                {QStringLiteral("dt_local"), QDateTime::fromString(q.value(2).toString(), QLatin1String(kStoredTime))},
                {QStringLiteral("thex"), point.x},
                {QStringLiteral("they"), point.y},
            });
        }
    }
    checkQueryError(QStringLiteral("EdiModel::getPoiList"), q, true);
    return out;
}

QString EdiModel::getPicturesLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

// "3 10x12 2 10x14" gives two entries, 3 of type 10x12 and 2 of type 10x14.
QVariantList EdiModel::decodeTubi(QString tubiStr)
{
    // "3 10x12 2 10x14": counts alternate with tube types; a count without a type is dropped.
    QVariantList out;
    bool haveCount = false;
    int count = 0;
    for (const QString& raw : tubiStr.split(QLatin1Char(' '))) {
        const QString piece = raw.trimmed();
        // Repeated spaces give empty pieces. Skipping them keeps counts and types in step;
        // otherwise an empty piece would be taken for one or the other.
        if (piece.isEmpty())
            continue;
        if (!haveCount) {
            count = piece.toInt(); // 0 when not a number
            haveCount = true;
        } else {
            out.append(QVariantMap{{QStringLiteral("num_tubi"), count}, {QStringLiteral("tipo"), piece}});
            haveCount = false;
        }
    }
    return out;
}

// Returns the first stored word that the address starts with, or an empty string. The comparison
// is case-sensitive, and the query sets no order among several matches.
QString EdiModel::checkIndStartsPartic(QString indirizzo)
{
    QString word;
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("select descr from idebw_partic where pkid > 0"))) {
        while (q.next()) {
            const QString descr = q.value(0).toString();
            // The added space demands a whole word: "VIA" fits "VIA ROMA" but not "VIALE ROMA".
            if (indirizzo.startsWith(descr + QLatin1Char(' '))) {
                word = descr;
                break;
            }
        }
    }
    checkQueryError(QStringLiteral("EdiModel::checkIndStartsPartic"), q, true);
    return word;
}

// Returns 0 when the segment has no rows, -1 when at least one row is not laid, and 1 when all are
// laid.
int EdiModel::checkTratteSheathAllPosati(QString trattaLnCode)
{
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT fk_sheath_posato,count(*) from TRATTE_SHEATH where code_tratta=:1 and source!=3 "
                             "group by fk_sheath_posato"));
    q.bindValue(0, trattaLnCode);
    int notLaid = 0;
    int laid = 0;
    if (q.exec()) {
        while (q.next()) {
            // Null and 0 come as separate groups and are added together. Groups of null with 2
            // rows, 0 with 1 and 57 with 4 give notLaid 3 and laid 4, so the result is -1.
            if (q.value(0).toInt() == 0) // 0 or null
                notLaid += q.value(1).toInt();
            else
                laid += q.value(1).toInt();
        }
    }
    checkQueryError(QStringLiteral("EdiModel::checkTratteSheathAllPosati"), q, true);
    // Also reached after a failed query, since both sums are then still 0.
    if (notLaid + laid == 0)
        return 0;
    return notLaid > 0 ? -1 : 1;
}

int EdiModel::countFormNodiInfByEtichetta(QString nodeCode, QString newEtichetta)
{
    DbLocker locker(this);
    // Both sides are trimmed and put in upper case, so " a12 " finds "A12". Rows of nodeCode
    // itself are left out. ifnull keeps rows without a node in the count: a null compared with <>
    // would drop them.
    return countRows(m_db, "EdiModel::countFormNodiInfByEtichetta",
                     QStringLiteral("select count(*) from nodi_inf where source!=3 and upper(trim(etichetta))=:1 "
                                    "and ifnull(code_node,'')<>:2"),
                     {newEtichetta.trimmed().toUpper(), nodeCode});
}

int EdiModel::countNodePhotos(QString nodeCode)
{
    DbLocker locker(this);
    return countRows(m_db, "EdiModel::countNodePhotos",
                     QStringLiteral("select count(*) from node_photos where code_node=:1"), {nodeCode});
}

int EdiModel::countSegmentPhotos(QString segmentCode)
{
    DbLocker locker(this);
    return countRows(m_db, "EdiModel::countSegmentPhotos",
                     QStringLiteral("select count(*) from segment_photos where code_segment=:1"), {segmentCode});
}

int EdiModel::countNttsToZaruruza(QString tname)
{
    // The inspection table's name goes into SQL: only the two inspection tables.
    const QString lower = tname.toLower();
    // Compared in lower case, so the caller's spelling of the name may vary; the lowered name is
    // the one that goes into the SQL.
    if (lower != QLatin1String("zaruruza_tratte") && lower != QLatin1String("zaruruza_nodi")) {
        qDebug() << "EdiModel::countNttsToZaruruza" << "not an inspection table:" << tname;
        return 0;
    }
    const QString elements = lower == QLatin1String("zaruruza_tratte") ? QStringLiteral("tratte_ln")
                                                                        : QStringLiteral("nodi_pt");
    DbLocker locker(this);
    // A row counts only when its element is still there, neither of the two has source 3,
    // fl_da_coll is set and fl_zaruruza is 0. A null in either flag keeps the row out.
    return countRows(m_db, "EdiModel::countNttsToZaruruza",
                     QStringLiteral("select count(*) from %1 z, %2 e where z.code=e.code and z.source!=3 and e.source!=3 "
                                    "and z.fl_da_coll > 0 and z.fl_zaruruza = 0")
                         .arg(lower, elements));
}

bool EdiModel::existTratteSheath(QString trattaLnCode, QString sheathCode)
{
    DbLocker locker(this);
    return countRows(m_db, "EdiModel::existTratteSheath",
                     QStringLiteral("select count(*) from tratte_sheath where code_tratta=? and code_sheath=? and source!=3"),
                     {trattaLnCode, sheathCode}) > 0;
}

// The cable code comes first here, while existTratteSheath takes its sheath code second.
bool EdiModel::existsNodoSheath(QString cavoCode, QString nodoCode)
{
    DbLocker locker(this);
    return countRows(m_db, "EdiModel::existsNodoSheath",
                     QStringLiteral("select count(*) from nodi_sheath where code_sheath=? and code_node=? and source != 3"),
                     {cavoCode, nodoCode}) > 0;
}

// Appends to output, brackets included, and leaves it unchanged when source has no bracket.
void EdiModel::extractBracketed(const QString& source, QString& output)
{
    const int open = source.indexOf(QLatin1Char('['));
    const int close = source.indexOf(QLatin1Char(']'));
    if (open < 0 && close < 0)
        return;
    if (open < 0) {
        // Only a closing bracket: takes everything up to it, so "b] c" adds "b]".
        output += source.left(close + 1);
    } else if (close < 0 || close < open) {
        // No closing bracket after the opening one: takes the rest of the text, so "a [b" adds
        // "[b", and "b] c [d" adds "[d".
        output += source.mid(open);
    } else {
        // For "ab[cd]e" open is 2 and close is 5, so four characters from 2 give "[cd]".
        output += source.mid(open, close - open + 1);
    }
}
