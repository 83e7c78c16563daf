// Decode tables: replacing a table's content with the server's rows, and reading
// descriptions for pages and model code.
#include "dbase.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

#include "readonlysql.h"
#include "replyfields.h"
#include "schema_p.h"

namespace {

// Layout of deco_updates.dt_update, written by recordServerTime and parsed back by decoMustUpdate.
// It has whole seconds and no time zone. If it changes, stored times no longer parse and every
// table counts as outdated until it is downloaded again.
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";

// Tables filled by the decode download besides the decode tables proper.
const QStringList& specialTables()
{
    // decoInsert accepts these names in addition to the decode tables, while the reading methods
    // test isDecodeTable alone.
    static const QStringList names = {QStringLiteral("REGIONI"), QStringLiteral("PROVINCE"),
                                      QStringLiteral("GROUPS"), QStringLiteral("USER_FUN")};
    return names;
}

// Ignores case, as SQLite does for table names.
bool listHas(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// How one generic row maps onto its table: the statement's further columns and how
// "attr1"/"attr2" are read.
enum class Attr { None, Text, Number };

// The statement and the two kinds must agree: an attr1 other than None needs a third placeholder,
// an attr2 other than None a fourth. bindGeneric binds by those positions and does not look at the
// statement.
struct GenericRule
{
    // Must be written in lower case, because it is compared with the lower-cased table name.
    const char* prefix;
    // planFor puts the table name in place of %1; the :n placeholders are left for binding.
    const char* statement;
    Attr attr1;
    Attr attr2;
};

// Tested in order against the lower-cased name; the first matching prefix wins.
const GenericRule kGenericRules[] = {
    {"deco_route_types", "REPLACE into %1(pkid,descr,attr1) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idtubo", "REPLACE into %1(pkid,descr,ntubo,diametro) values(:1,:2,:3,:4)", Attr::Number, Attr::Number},
    {"idcavo", "REPLACE into %1(pkid,descr,nfibre) values(:1,:2,:3)", Attr::Number, Attr::None},
    {"idproprietario_all", "REPLACE into %1(pkid,descr,ammin) values(:1,:2,:3)", Attr::Number, Attr::None},
    {"idmateriale", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idmater", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idnodo_item", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idspec_id", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idsheath_posato", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idman_bh", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idposa_nodo", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idcategoria_nodo", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"idcategoria_inf", "REPLACE into %1(pkid,descr,sigla) values(:1,:2,:3)", Attr::Text, Attr::None},
    {"id_classe_civico", "REPLACE into %1(pkid,descr,id_censimento) values(:1,:2,:3)", Attr::Number, Attr::None},
    {"idsheath_id", "REPLACE into %1(pkid,descr,num_fibre) values(:1,:2,:3)", Attr::Number, Attr::None},
    {"idfunzione", "REPLACE into %1(pkid,descr,have_ui) values(:1,:2,:3)", Attr::Number, Attr::None},
};
// Fallback for tables that store only pkid and descr. The plans for exact names carry it too,
// though their binders ignore it, so that InsertPlan::rule is never null.
constexpr GenericRule kPlainRule = {"", "REPLACE into %1(pkid,descr) values(:1,:2)", Attr::None, Attr::None};

// For example, a name starting with IDCAVO is lower-cased, matches "idcavo" and gets the statement
// with nfibre. The returned reference is to a namespace-level constant, so planFor may keep its
// address.
const GenericRule& genericRuleFor(const QString& table)
{
    const QString lower = table.toLower();
    for (const GenericRule& rule : kGenericRules) {
        if (lower.startsWith(QLatin1String(rule.prefix)))
            return rule;
    }
    return kPlainRule;
}

// JSON numbers arrive as doubles; keys are integers in every table.
QVariant number(const QJsonValue& v)
{
    // Anything but a number gives 0. The cast drops a fraction, and a double holds integers
    // exactly only up to 2^53.
    return v.isDouble() ? QVariant(qint64(v.toDouble())) : QVariant(qint64(0));
}

QVariant text(const QJsonValue& v)
{
    // The fallback is an empty but non-null QString: Qt would bind a null one as SQL NULL.
    return v.isString() ? v.toString() : QString(QLatin1String(""));
}

// An absent or null attribute binds NULL, so that REPLACE stores the column default.
QVariant attribute(const QJsonObject& row, const char* key, Attr kind)
{
    // value() gives Undefined for a missing key, so an absent attribute and an explicit null take
    // the same path. The typed null variant is what Qt binds as NULL. SQLite's REPLACE then puts
    // in the default only where the column is NOT NULL and has one; elsewhere NULL is stored.
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return QVariant(kind == Attr::Number ? QVariant::LongLong : QVariant::String);
    return kind == Attr::Number ? number(v) : text(v);
}

// Binds one reply row to the table's prepared statement.
using RowBinder = void (*)(QSqlQuery&, const QJsonValue&, const GenericRule&);
// Whether one reply row has the form its binder reads: a field of the wrong type would be
// stored as 0 or an empty text that looks like the server's value.
using RowCheck = bool (*)(const QJsonValue&, const GenericRule&);

constexpr auto kInsertMethod = "DBase::decoInsert";

using replyfields::Kind;

// Translates a rule's attribute into the kind the reply check expects. An attribute the rule does
// not store maps to Any, since bindGeneric never reads it.
Kind attributeKind(Attr attr)
{
    switch (attr) {
    case Attr::Text: return Kind::Text;
    case Attr::Number: return Kind::Int;
    case Attr::None: break;
    }
    return Kind::Any;
}

// "used" lacks the flag that its neighbours carry because bindRegioni has a value for its absence.
bool regioniRowReads(const QJsonValue& value, const GenericRule&)
{
    return value.isObject()
        && replyfields::checkFields(value.toObject(),
                                    {{"id", Kind::Int, true}, {"code", Kind::Text, true}, {"descr", Kind::Text, true},
                                     {"used", Kind::Int}},
                                    kInsertMethod);
}

bool provinceRowReads(const QJsonValue& value, const GenericRule&)
{
    return value.isObject()
        && replyfields::checkFields(value.toObject(),
                                    {{"id", Kind::Int, true}, {"code", Kind::Text, true}, {"descr", Kind::Text, true},
                                     {"regi", Kind::Int, true}, {"sigla", Kind::Text, true}, {"used", Kind::Int}},
                                    kInsertMethod);
}

// Owners come as arrays of seven positions, not as objects. Position 0 becomes the pkid and
// number() would turn a non-number into 0, so it gets a test of its own.
bool ownersRowReads(const QJsonValue& value, const GenericRule&)
{
    return replyfields::isRow(value, {Kind::Int, Kind::Text, Kind::Int, Kind::Text, Kind::Text, Kind::Text, Kind::Int},
                              7)
        && value.toArray().at(0).isDouble();
}

bool groupsRowReads(const QJsonValue& value, const GenericRule&)
{
    return value.isObject()
        && replyfields::checkFields(value.toObject(), {{"groupid", Kind::Text, true}, {"descr", Kind::Text, true}},
                                    kInsertMethod);
}

bool userFunRowReads(const QJsonValue& value, const GenericRule&)
{
    return value.isObject()
        && replyfields::checkFields(value.toObject(), {{"funid", Kind::Text, true}, {"descr", Kind::Text, true}},
                                    kInsertMethod);
}

// What is checked depends on the table's rule: for "idtubo" both attributes must be integers,
// while for the plain rule neither kind matters.
bool genericRowReads(const QJsonValue& value, const GenericRule& rule)
{
    return value.isObject()
        && replyfields::checkFields(value.toObject(),
                                    {{"id", Kind::Int, true}, {"descr", Kind::Text, true},
                                     {"attr1", attributeKind(rule.attr1)}, {"attr2", attributeKind(rule.attr2)}},
                                    kInsertMethod);
}

void bindRegioni(QSqlQuery& q, const QJsonValue& value, const GenericRule&)
{
    const QJsonObject row = value.toObject();
    q.bindValue(0, number(row.value(QLatin1String("id"))));
    q.bindValue(1, text(row.value(QLatin1String("code"))));
    q.bindValue(2, text(row.value(QLatin1String("descr"))));
    // Bind positions count from 0, so position 3 fills :4. A row without "used" is stored with 1;
    // a sent 0 stays 0.
    q.bindValue(3, row.contains(QLatin1String("used")) ? number(row.value(QLatin1String("used"))) : qint64(1));
}

void bindProvince(QSqlQuery& q, const QJsonValue& value, const GenericRule&)
{
    const QJsonObject row = value.toObject();
    q.bindValue(0, number(row.value(QLatin1String("id"))));
    q.bindValue(1, text(row.value(QLatin1String("code"))));
    q.bindValue(2, text(row.value(QLatin1String("descr"))));
    q.bindValue(3, number(row.value(QLatin1String("regi"))));
    q.bindValue(4, text(row.value(QLatin1String("sigla"))));
    q.bindValue(5, row.contains(QLatin1String("used")) ? number(row.value(QLatin1String("used"))) : qint64(1));
}

// Array positions, bind positions and the column list in planFor share one order: position 2 is
// ammin, positions 3 to 5 are the ISTAT codes. A change to one must be made in the other two and
// in ownersRowReads.
void bindOwners(QSqlQuery& q, const QJsonValue& value, const GenericRule&)
{
    const QJsonArray row = value.toArray();
    q.bindValue(0, number(row.at(0)));
    q.bindValue(1, text(row.at(1)));
    q.bindValue(2, number(row.at(2)));
    q.bindValue(3, text(row.at(3)));
    q.bindValue(4, text(row.at(4)));
    q.bindValue(5, text(row.at(5)));
    q.bindValue(6, number(row.at(6)));
}

void bindGroups(QSqlQuery& q, const QJsonValue& value, const GenericRule&)
{
    const QJsonObject row = value.toObject();
    q.bindValue(0, text(row.value(QLatin1String("groupid"))));
    q.bindValue(1, text(row.value(QLatin1String("descr"))));
}

void bindUserFun(QSqlQuery& q, const QJsonValue& value, const GenericRule&)
{
    const QJsonObject row = value.toObject();
    q.bindValue(0, text(row.value(QLatin1String("funid"))));
    q.bindValue(1, text(row.value(QLatin1String("descr"))));
}

// Binds two, three or four values, as many as the rule's statement has placeholders.
void bindGeneric(QSqlQuery& q, const QJsonValue& value, const GenericRule& rule)
{
    const QJsonObject row = value.toObject();
    q.bindValue(0, number(row.value(QLatin1String("id"))));
    q.bindValue(1, text(row.value(QLatin1String("descr"))));
    // Bound only if the statement has the column: Qt's SQLite driver fails a query whose number of
    // bound values differs from its placeholders.
    if (rule.attr1 != Attr::None)
        q.bindValue(2, attribute(row, "attr1", rule.attr1));
    // The position is fixed at 3, so a rule with attr2 must have attr1 as well. For "idtubo",
    // attr1 goes to ntubo and attr2 to diametro.
    if (rule.attr2 != Attr::None)
        q.bindValue(3, attribute(row, "attr2", rule.attr2));
}

// All that one table's rows need: check them with reads, prepare statement, then call bind and
// execute for each row. The three must describe the same row form.
struct InsertPlan
{
    QString statement;
    RowBinder bind;
    RowCheck reads;
    // Not owned; points to one of the constant rules above.
    const GenericRule* rule;
};

// The exact names are tested first, case included; then the prefixes of the lower-cased name.
InsertPlan planFor(const QString& table)
{
    if (table == QLatin1String("REGIONI"))
        return {QStringLiteral("REPLACE into REGIONI(pkid,code,deno,used) values(:1,:2,:3,:4)"), bindRegioni, regioniRowReads,
                &kPlainRule};
    if (table == QLatin1String("PROVINCE"))
        return {QStringLiteral("REPLACE into PROVINCE(pkid,code,deno,pkid_regi,sigla,used) values(:1,:2,:3,:4,:5,:6)"),
                bindProvince, provinceRowReads, &kPlainRule};
    // A plain INSERT, unlike the other plans: a row that breaks a uniqueness constraint fails, and
    // with it the whole replacement, instead of overwriting the earlier row.
    if (table == QLatin1String("IDPROPRIETARIO_ALL"))
        return {QStringLiteral("INSERT into IDPROPRIETARIO_ALL(pkid,descr,ammin,istatr,istatp,istatc,pvisibility)"
                               "values(?,?,?,?,?,?,?)"),
                bindOwners, ownersRowReads, &kPlainRule};
    if (table == QLatin1String("GROUPS"))
        return {QStringLiteral("REPLACE into GROUPS(groupid,descr) values(:1,:2)"), bindGroups, groupsRowReads, &kPlainRule};
    if (table == QLatin1String("USER_FUN"))
        return {QStringLiteral("REPLACE into USER_FUN(funid,descr) values(:1,:2)"), bindUserFun, userFunRowReads,
                &kPlainRule};
    const GenericRule& rule = genericRuleFor(table);
    return {QString::fromLatin1(rule.statement).arg(table), bindGeneric, genericRowReads, &rule};
}

// The column that decoGet adds to pkid and descr, by the lower-cased name.
QString extraColumnFor(const QString& table)
{
    // The column names must be those that the matching kGenericRules statements fill. Attributes
    // of the other rules, such as sigla or ntubo, are not offered by decoGet.
    const QString lower = table.toLower();
    if (lower.startsWith(QLatin1String("deco_route_types")))
        return QStringLiteral("attr1");
    if (lower.startsWith(QLatin1String("idcavo")))
        return QStringLiteral("nfibre");
    if (lower.startsWith(QLatin1String("id_classe_civico")))
        return QStringLiteral("id_censimento");
    return QString();
}

// Gives false so that a caller returning bool can pass it straight on; the others ignore it and
// return their own empty or default value.
bool refuseTable(const char* caller, const QString& table)
{
    qDebug() << caller << "not a decode table:" << table;
    return false;
}

// The table's server time, as the last download of it.
bool recordServerTime(QSqlQuery& q, const QString& table, const QDateTime& serverTime)
{
    // The name is stored as the caller spelt it, and decoMustUpdate looks it up by its own
    // argument, so both need the same spelling.
    q.prepare(QStringLiteral("REPLACE into deco_updates(tablename,dt_update) values(:1,:2)"));
    q.bindValue(0, table);
    q.bindValue(1, serverTime.toString(QLatin1String(kStoredTime)));
    return q.exec();
}

// The server sends empty ISTAT codes where an owner is no administration.
bool clearEmptyIstatCodes(QSqlQuery& q)
{
    // Uses the caller's query, so that on failure the driver's text is still there for the caller
    // to read. Executing a text also discards the prepared insert, so this may run only after the
    // last row.
    for (const char* column : {"istatr", "istatp", "istatc"}) {
        const QString sql =
            QStringLiteral("update IDPROPRIETARIO_ALL set %1=null where %1 is not null and length(%1)=0")
                .arg(QLatin1String(column));
        if (!q.exec(sql))
            return false;
    }
    return true;
}

// Replaces the table's rows by the reply's and records the server time in one write scope:
// one commit per table, and never new rows under an old time. On failure the table keeps
// its old rows and failure says why.
bool replaceDecodeRows(QSqlDatabase& db, const QString& table, const QJsonArray& rows, const QDateTime& serverTime,
                       QString& failure)
{
    // Each early return below leaves the scope unreleased, which is what keeps the old rows. The
    // query is declared after it and is therefore destroyed first.
    Savepoint scope(db, "deco_insert");
    if (!scope.begin()) {
        failure = scope.errorText();
        return false;
    }
    QSqlQuery q(db);
    // The error text is copied before finish(), which resets lastError on an active query.
    const auto fail = [&q, &failure] {
        failure = q.lastError().text();
        q.finish();
        return false;
    };
    // Clearing first also removes rows the server no longer sends; an empty reply array leaves the
    // table empty with its new time.
    if (!q.exec(QStringLiteral("delete from %1").arg(table)))
        return fail();
    const InsertPlan plan = planFor(table);
    // Prepared once, then executed per row. It has to follow the delete, because both use the same
    // query object and exec() with a text drops a prepared statement.
    if (!q.prepare(plan.statement))
        return fail();
    for (const QJsonValue& row : rows) {
        plan.bind(q, row, *plan.rule);
        if (!q.exec())
            return fail();
    }
    if (table == QLatin1String("IDPROPRIETARIO_ALL") && !clearEmptyIstatCodes(q))
        return fail();
    // Inside the same scope as the rows: if the time cannot be written, the new rows are given up
    // too.
    if (!recordServerTime(q, table, serverTime))
        return fail();
    // No statement may still be active at the release, since SQLite can refuse to commit while one
    // is running.
    q.finish();
    if (!scope.release()) {
        failure = scope.errorText();
        return false;
    }
    return true;
}

} // namespace

// The gate for names that are pasted into SQL, where a table name cannot be a bound value.
bool DBase::isDecodeTable(const QString& tableName)
{
    return listHas(schema::decodeTables(), tableName);
}

bool DBase::decoInsert(const QString& tableName, const QDateTime& serverTime, const QString& reply)
{
    // Only the tables the synchronisation downloads: their names are pasted into SQL.
    if (!isDecodeTable(tableName) && !listHas(specialTables(), tableName))
        return refuseTable("DBase::decoInsert", tableName);

    // Every row is read before the table is touched: a reply without its "deco" rows (a
    // refusal such as {"status":"KO"}), with rows of another form or with the key twice leaves
    // the table and its time as they were, so the next check asks for it again.
    QJsonObject top;
    // Parsing and checking need no connection, so the lock is taken only afterwards and other
    // threads wait just for the writing.
    if (!replyfields::parseObject(reply.toUtf8(), kInsertMethod, top))
        return false;
    // A missing key reads as Undefined and is refused here, whereas an empty array passes and
    // empties the table.
    const QJsonValue deco = top.value(QLatin1String("deco"));
    if (!deco.isArray())
        return replyfields::wrongShape(kInsertMethod, "deco");
    const QJsonArray rows = deco.toArray();
    const InsertPlan plan = planFor(tableName);
    for (const QJsonValue& row : rows) {
        if (!plan.reads(row, *plan.rule))
            return replyfields::wrongShape(kInsertMethod, "deco");
    }

    // The lock is not recursive, so the caller must not already hold it.
    DbLocker locker(this);
    QString failure;
    if (!replaceDecodeRows(m_db, tableName, rows, serverTime, failure)) {
        qDebug() << "DBase::decoInsert" << "Db error:" << failure;
        return false;
    }
    return true;
}

// Answers false only when the stored time equals the server's to the second. No entry, an
// unreadable time or a failed query all give true, at the cost of one more download. A server time
// earlier than the stored one also gives true, as only equality counts.
bool DBase::decoMustUpdate(const QString& tableName, const QDateTime& serverTime)
{
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT dt_update FROM deco_updates where tablename=:1"));
    q.bindValue(0, tableName);
    if (!q.exec()) {
        checkQueryError(QStringLiteral("DBase::decoMustUpdate"), q, true);
        return true;
    }
    const QString wanted = serverTime.toString(QLatin1String(kStoredTime));
    while (q.next()) {
        const QDateTime stored = QDateTime::fromString(q.value(0).toString(), QLatin1String(kStoredTime));
        // Stored 10:00:00 against a server time of 10:00:00.250 is a match, because both format to
        // the same text. The validity test keeps an unreadable entry from matching an invalid
        // serverTime, which formats to an empty text.
        if (stored.isValid() && stored.toString(QLatin1String(kStoredTime)) == wanted) {
            q.finish();
            return false;
        }
    }
    checkQueryError(QStringLiteral("DBase::decoMustUpdate"), q, true);
    return true;
}

// Gives one map per row, sorted by description, with a third key named after the extra column
// where the table has one: pkid, descr and nfibre for a name starting with "idcavo". A refused
// name or failed query gives an empty list.
QVariantList DBase::decoGet(QString tableName)
{
    QVariantList out;
    if (!isDecodeTable(tableName)) {
        refuseTable("DBase::decoGet", tableName);
        return out;
    }
    const QString extra = extraColumnFor(tableName);
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString sql = extra.isEmpty()
        ? QStringLiteral("select pkid,descr from %1 order by descr").arg(tableName)
        : QStringLiteral("select pkid,descr,%1 from %2 order by descr").arg(extra, tableName);
    if (q.exec(sql)) {
        while (q.next()) {
            QVariantMap row{{QStringLiteral("pkid"), q.value(0).toInt()},
                            {QStringLiteral("descr"), q.value(1).toString()}};
            // The extra value is handed over as text even for numeric columns, 12 as "12", and
            // NULL as empty text, so the key is present in every row.
            if (!extra.isEmpty())
                row.insert(extra, q.isNull(2) ? QString(QLatin1String("")) : q.value(2).toString());
            out.append(row);
        }
    }
    checkQueryError(QStringLiteral("DBase::decoGet"), q, true);
    return out;
}

// Like decoGet with a condition, but without the extra column.
QVariantList DBase::decoGetFilter(QString tableName, QString filterCond)
{
    QVariantList out;
    if (!isDecodeTable(tableName)) {
        refuseTable("DBase::decoGetFilter", tableName);
        return out;
    }
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // The condition is SQL written by the program's pages; it may only read.
    QString error;
    // This form of arg() replaces both markers in one pass, so a %1 inside the condition, as in
    // descr like '%1', stays as written. An empty condition leaves "where" without an expression,
    // which fails to prepare and gives an empty list.
    if (!vyk::prepareReadOnly(q, m_db,
                              QStringLiteral("select pkid,descr from %1 where %2 order by descr").arg(tableName, filterCond),
                              &error)) {
        qDebug() << "DBase::decoGetFilter" << "Db error:" << error;
        return out;
    }
    if (q.exec()) {
        while (q.next())
            out.append(QVariantMap{{QStringLiteral("pkid"), q.value(0).toInt()},
                                   {QStringLiteral("descr"), q.value(1).toString()}});
    }
    checkQueryError(QStringLiteral("DBase::decoGetFilter"), q, true);
    return out;
}

// Returns defVal for a refused table, a missing row, a failed query, and also for a description
// that is NULL or empty, so the caller cannot tell these apart.
QString DBase::decoValue(QString tableName, int pkid, QString defVal, bool doLock)
{
    if (!isDecodeTable(tableName)) {
        refuseTable("DBase::decoValue", tableName);
        return defVal;
    }
    // Declared before the query, so the query is destroyed while the lock is still held.
    std::optional<DbLocker> locker; // callers that hold the lock pass doLock false
    if (doLock)
        locker.emplace(this);
    QString value;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("select descr from %1 where pkid=:1").arg(tableName));
    q.bindValue(0, pkid);
    if (q.exec() && q.next())
        value = q.value(0).toString();
    checkQueryError(QStringLiteral("DBase::decoValue"), q, true);
    return value.isEmpty() ? defVal : value;
}

// Like decoValue for a column chosen by the caller, which is first looked up in the table's
// definition.
QString DBase::decoValueField(QString tableName, int pkid, QString defVal, QString fieldName, bool doLock)
{
    if (!isDecodeTable(tableName)) {
        refuseTable("DBase::decoValueField", tableName);
        return defVal;
    }
    std::optional<DbLocker> locker; // callers that hold the lock pass doLock false
    if (doLock)
        locker.emplace(this);
    // The column name is pasted into SQL: it must be one of the table's own columns.
    QSqlQuery q(m_db);
    bool known = false;
    if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(tableName))) {
        while (!known && q.next())
            known = q.value(1).toString().compare(fieldName, Qt::CaseInsensitive) == 0;
    }
    q.finish();
    if (!known) {
        qDebug() << "DBase::decoValueField" << "not a column of" << tableName << ":" << fieldName;
        return defVal;
    }
    QString value;
    q.prepare(QStringLiteral("select %1 from %2 where pkid=:1").arg(fieldName, tableName));
    q.bindValue(0, pkid);
    if (q.exec() && q.next())
        value = q.value(0).toString();
    checkQueryError(QStringLiteral("DBase::decoValueField"), q, true);
    return value.isEmpty() ? defVal : value;
}

// Sets the flag on one row, or on the whole table when pkid is -1.
bool DBase::decoSetShowInMap(QString tableName, int pkid, int newVal)
{
    if (!isDecodeTable(tableName))
        return refuseTable("DBase::decoSetShowInMap", tableName);
    DbLocker locker(this);
    QSqlQuery q(m_db);
    // The same pkid is bound twice. With 7 the second test reads -1=7 and only row 7 changes; with
    // -1 it holds for every row. A pkid without a row changes nothing and is no SQL error.
    q.prepare(QStringLiteral("update %1 set show_in_map=:1 where (pkid=:2 or -1=:3)").arg(tableName));
    q.bindValue(0, newVal);
    q.bindValue(1, pkid);
    q.bindValue(2, pkid);
    q.exec();
    return checkQueryError(QStringLiteral("DBase::decoSetShowInMap"), q, true);
}
