// Node forms of format-0 projects: the point node with its counters and summaries, the
// node infrastructure of both formats, the network items of a node and the house numbers
// served by a node.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "dbase.h"
#include "formrecord.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "numericfield.h"

#include <QDebug>
#include <QMetaObject>
#include <QSqlQuery>

#include <limits>

namespace {

const QString kNodiPt = QStringLiteral("nodi_pt");
const QString kNodiInf = QStringLiteral("nodi_inf");
const QString kNodiInfAb = QStringLiteral("nodi_inf_ab");
const QString kNodiRete = QStringLiteral("nodi_rete");
const QString kTerminazione = QStringLiteral("terminazione");
const QString kRoeCivici = QStringLiteral("roe_civici");

const QString kNoStreets = QStringLiteral("Nessuna via/strada");

// Used by setFormNodiInf in two places: to replace the label with the housing-unit total, and to
// decide whether the node's terminations have to follow the save.
bool isBuilding(int category)
{
    return category == 13 || category == 27;
}

// The housing-unit counters of a node, one rule in both formats: each a whole number from
// 0 to the largest int, and so is the total a building declares, the sum of the residential,
// business and commercial counters. The total is computed here from the values saved, not
// taken from the page, which may lag behind the counters' last edit. False (logged) for any
// other value: the save is refused and nothing is written.
bool unitCounters(const QVariantMap& toSave, const char* caller, qint64& sum)
{
    // The sum is kept in 64 bits because three counters at the int limit reach 6442450941, which
    // an int cannot hold.
    constexpr qint64 kMaxCount = std::numeric_limits<int>::max();
    sum = 0;
    for (const char* key : {"ui_res", "ui_add", "ui_bus", "ui_com"}) {
        const QVariant given = toSave.value(QLatin1String(key));
        QVariant count;
        if (!numericfield::toColumnValue(given, numericfield::Kind::Integer, count) || count.toLongLong() < 0
            || count.toLongLong() > kMaxCount) {
            qDebug() << caller << "refused:" << key << "is no count from 0 to" << kMaxCount << ":" << given;
            return false;
        }
        // ui_add is checked like the others but left out of the total: 4 residential, 10
        // additional, 2 business and 1 commercial units give 7.
        if (qstrcmp(key, "ui_add") != 0)
            sum += count.toLongLong();
    }
    // Each counter may be in range while the total is not: 2147483647 and 1 add up to 2147483648,
    // which is refused.
    if (sum > kMaxCount) {
        qDebug() << caller << "refused: the housing units total" << sum << "is past" << kMaxCount;
        return false;
    }
    return true;
}

// Counts per attachment type of a node, whatever their state: photos (0) and audio (1).
void countAttachments(QSqlDatabase& db, const QString& nodeCode, const char* caller, int& photos, int& audio)
{
    // Set to 0 first, because a type without rows yields no group at all, and a failed read must
    // not leave the caller's old numbers in place.
    photos = audio = 0;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select attach_type,count(*) from node_photos where code_node=? group by attach_type"));
    q.addBindValue(nodeCode);
    if (q.exec()) {
        while (q.next()) {
            if (q.value(0).toInt() == 0)
                photos = q.value(1).toInt();
            else if (q.value(0).toInt() == 1)
                audio = q.value(1).toInt();
        }
    }
    DBase::checkQueryError(QLatin1String(caller), q, true);
}

struct HouseNumbers
{
    // Also tells houseNumbers whether a row is the first one, which gets no separator before it.
    int count = 0;
    int uiRes = 0;
    int uiBus = 0;
    QString text;
};

// The house numbers of a label, one part per street: "VIA ROMA 1, 3/A; PIAZZA VERDI 2".
// Within a street they come by number, then suffix.
HouseNumbers houseNumbers(QSqlDatabase& db, const QString& sql, const QString& label, const char* caller)
{
    // The statement has to return street type, street, number, suffix, residential units and
    // business units, in this order, because the columns are read by position.
    HouseNumbers out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    QString street;
    if (q.prepare(sql)) {
        q.addBindValue(label);
        if (q.exec()) {
            while (q.next()) {
                const QString rowStreet = q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString();
                QString number = q.value(2).toString();
                if (!q.value(3).isNull())
                    number += QLatin1Char('/') + q.value(3).toString();
                // A row is compared only with the one before it, so the statement's sort order has
                // to bring the rows of a street together. Rows VIA ROMA 1, VIA ROMA 3 with suffix
                // A and PIAZZA VERDI 2 add "VIA ROMA 1", then ", 3/A", then "; PIAZZA VERDI 2".
                if (out.count == 0 || rowStreet != street) {
                    if (out.count > 0)
                        out.text += QLatin1String("; ");
                    out.text += rowStreet + QLatin1Char(' ') + number;
                    street = rowStreet;
                } else {
                    out.text += QLatin1String(", ") + number;
                }
                out.uiRes += q.value(4).toInt();
                out.uiBus += q.value(5).toInt();
                ++out.count;
            }
        }
    }
    DBase::checkQueryError(QLatin1String(caller), q, true);
    // Stands in for the text both when the label has no house numbers and when the read failed
    // before its first row. count is 0 in either case.
    if (out.text.isEmpty())
        out.text = kNoStreets;
    return out;
}

// "A", "A e B" or "A (e altri n)" from the count and the first and last names.
QString registrySummary(int count, const QString& first, const QString& last)
{
    // From three names on, only the first is written out and the rest are counted: 4 entries give
    // "A (e altri 3)".
    if (count <= 0)
        return QString(QLatin1String(""));
    if (count == 1)
        return first;
    if (count == 2)
        return first + QLatin1String(" e ") + last;
    return first + QStringLiteral(" (e altri %1)").arg(count - 1);
}

// What the format-0 infrastructure form reads. setFormNodiInf names the columns it writes in lists
// of its own, so a new editable column has to be added in both places. pkid, code, source, created
// and code_node are read but not written there.
const QStringList kNodiInfColumns{
    "pkid",          "code",         "source",         "created",         "notes",         "code_node",
    "etichetta",     "fk_proprietario", "fk_categoria_nodo", "fk_tipoposa", "fk_tipochiusino", "fk_materiale",
    "fk_sedeposa",   "fk_superficieposa", "fk_lato",    "profondita_cm",   "dist_centro_cm", "fk_logochiusino",
    "fk_diritto",    "fk_stato",     "fk_fondo",       "fk_vendibilita",  "ui_res",        "ui_add",
    "ui_bus",        "ui_com",       "aperto",         "ostruzione",      "fk_edificio_pos", "fk_posa_nodo"};
// Must name columns of the list above. Columns left out, such as fk_stato or profondita_cm, reach
// the page as the database returned them.
const QStringList kNodiInfInts{"pkid",   "source", "created", "fk_vendibilita", "ui_res",          "ui_add",
                               "ui_bus", "ui_com", "aperto",  "ostruzione",     "fk_edificio_pos", "fk_posa_nodo"};

// The as-built counterpart. setFormNodiInfAb writes all of these except pkid, code, source,
// created and code_node, in this same order.
const QStringList kNodiInfAbColumns{
    "pkid",           "code",          "source",          "created",         "notes",         "code_node",
    "scheda",         "label",         "shp_id",          "ebw_stato",       "fk_building_type", "fk_spec_id",
    "fk_propri",      "ebw_totale",    "ebw_flag_p",      "ebw_serial",      "ebw_matric",    "fk_avanza",
    "fk_cantiere",    "fk_posa_nodo",  "fk_edificio_pos", "fk_ripristino",   "ripristino_cm", "ripristino_lun_cm",
    "ripristino_acc", "fl_riempimento", "fk_man_bh",      "fk_vendibilita",  "ui_res",        "ui_add",
    "ui_bus",         "ui_com",        "aperto",          "ostruzione"};
const QStringList kNodiInfAbInts{"pkid",           "source",         "created",       "scheda",           "ebw_totale",
                                 "ebw_flag_p",     "fk_ripristino",  "ripristino_cm", "ripristino_lun_cm",
                                 "ripristino_acc", "fl_riempimento", "fk_man_bh",     "fk_vendibilita",   "ui_res",
                                 "ui_add",         "ui_bus",         "ui_com",        "aperto",           "ostruzione"};

// Used with the alias "a" for the list of a node's items and without one for a single item.
// code_node and parent_code are only read: setFormNodiReteItem does not write them.
const QStringList kNodiReteColumns{"pkid",      "code",     "source",      "created", "notes",
                                   "code_node", "etichetta", "fk_proprietario", "fk_funzione", "scorta",
                                   "fk_stato",  "parent_code", "fk_fondo"};

// The outcome of a one-row read: empty after a failure, "rec_found" false alone when nothing
// was found, else the row with "rec_found" true, "code" as text and the integer keys.
bool settleForm(formrecord::Read read, QVariantMap& form, const QStringList& ints)
{
    // On false the form has already been replaced by the answer for the page, so the caller can
    // return it as it stands.
    if (read != formrecord::Read::Found) {
        form = read == formrecord::Read::Failed ? QVariantMap() : QVariantMap{{QStringLiteral("rec_found"), false}};
        return false;
    }
    form.insert(QStringLiteral("rec_found"), true);
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    formrecord::toInts(form, ints);
    return true;
}

// columnList({"pkid", "code"}, "a") gives "a.pkid,a.code", and without an alias "pkid,code". The
// alias is needed where a joined table has columns of the same name.
QString columnList(const QStringList& columns, const QString& alias = QString())
{
    QStringList out;
    for (const QString& column : columns)
        out << (alias.isEmpty() ? column : alias + QLatin1Char('.') + column);
    return out.join(QLatin1Char(','));
}

} // namespace

// --- point nodes

QVariantMap RecordsModel::getFormNodiPt(const QString& nodeCode, bool originalMode)
{
    const char* caller = "RecordsModel::getFormNodiPt";
    DbLocker locker(m_work);
    // The position in this list is the number of the mark in each statement below: %1 nodi_pt, %2
    // nodi_inf, %3 nodi_rete, %4 terminazione, %5 roe_civici. Changing the order would silently
    // point the statements at other tables, so a new one belongs at the end.
    const QStringList tables{kNodiPt, kNodiInf, kNodiRete, kTerminazione, kRoeCivici};
    QVariantMap form;
    // The left join still returns a point that has no nodi_inf row; its label then becomes empty
    // text and its keys 0.
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select a.pkid,a.code,a.source,a.created,a.notes,a.notes_on_map,"
                                             "a.indirizzo,a.civico,b.etichetta,b.fk_proprietario,b.fk_categoria_nodo,"
                                             "b.fk_tipoposa,b.fk_materiale from %1 a left join %2 b "
                                             "on b.code_node=a.code where a.code=?"),
                              tables, originalMode),
        nodeCode, caller, form);
    if (!settleForm(read, form, {"pkid", "source", "created", "fk_proprietario", "fk_categoria_nodo", "fk_tipoposa",
                                 "fk_materiale"}))
        return form;
    // From here on the code as stored in the row is used, not the argument.
    const QString code = form.value(QStringLiteral("code")).toString();
    form.insert(QStringLiteral("etichetta"), form.value(QStringLiteral("etichetta")).toString());

    form.insert(QStringLiteral("num_rete"),
                lifecycle::value(m_db,
                                 formrecord::tablesSql(QStringLiteral("select count(*) from %3 where code_node=? "
                                                                      "and source<>3"),
                                                       tables, originalMode),
                                 {code}, caller)
                    .toInt());

    // Counts the live terminations on the node's live network items and adds up their units. One
    // item with terminations of 4 and 6 units and a second with one of 10 give num_buildings 3 and
    // num_ui 20. ifnull is needed because SQL's sum over no rows is null.
    QList<QVariantMap> rows;
    formrecord::readRows(m_db,
                         formrecord::tablesSql(QStringLiteral("select count(*) as n,ifnull(sum(t.num_ui),0) as ui "
                                                              "from %3 r join %4 t on t.code_rete=r.code and "
                                                              "t.source<>3 where r.code_node=? and r.source<>3"),
                                               tables, originalMode),
                         {code}, caller, rows);
    // value(0) gives an empty map when the read returned nothing, so both numbers below become 0
    // without a separate test.
    const QVariantMap buildings = rows.value(0);
    form.insert(QStringLiteral("num_buildings"), buildings.value(QStringLiteral("n")).toInt());
    form.insert(QStringLiteral("num_ui"), buildings.value(QStringLiteral("ui")).toInt());

    int photos = 0, audio = 0;
    countAttachments(m_db, code, caller, photos, audio);
    form.insert(QStringLiteral("num_foto"), photos);
    form.insert(QStringLiteral("num_audio"), audio);

    // House numbers are tied to a node by its label and not by its code, and the label is compared
    // in upper case. getRoeCivici applies the same rule inside its SQL, so a change to one has to
    // be made in the other.
    const HouseNumbers civici = houseNumbers(
        m_db,
        formrecord::tablesSql(QStringLiteral("select topo,strada,civico,esponente,num_ui_res,num_ui_bus from %5 "
                                             "where etichetta_node=? and source<>3 order by strada,civico,esponente"),
                              tables, originalMode),
        form.value(QStringLiteral("etichetta")).toString().toUpper(), caller);
    form.insert(QStringLiteral("num_roe_civici"), civici.count);
    form.insert(QStringLiteral("num_roe_civici_ui_res"), civici.uiRes);
    form.insert(QStringLiteral("num_roe_civici_ui_bus"), civici.uiBus);
    form.insert(QStringLiteral("roe_civici"), civici.text);

    addRegistryAndGroupsNoLock(form, code, caller);
    return form;
}

// Used by the node forms of both formats, each of which already holds the lock. It takes no
// originalMode: the registry statement names its tables directly.
void RecordsModel::addRegistryAndGroupsNoLock(QVariantMap& form, const QString& code, const char* caller)
{
    // An aggregate without group by returns one row even when nothing matches, with count 0 and
    // null names. min and max give the alphabetically first and last name, which for two links are
    // exactly the pair that registrySummary joins with "e".
    QList<QVariantMap> rows;
    formrecord::readRows(m_db,
                         QStringLiteral("select count(*) as n,min(b.denom) as first,max(b.denom) as last "
                                        "from anagrafica_nodi a join anagrafica b on b.code=a.code_anagrafica "
                                        "and b.source<>3 where a.code_ntt=? and a.source<>3"),
                         {code}, caller, rows);
    const QVariantMap registry = rows.value(0);
    const int links = registry.value(QStringLiteral("n")).toInt();
    form.insert(QStringLiteral("anag_num"), links);
    form.insert(QStringLiteral("anag_descr"),
                registrySummary(links, registry.value(QStringLiteral("first")).toString(),
                                registry.value(QStringLiteral("last")).toString()));

    // Only these three keys are copied, so anything else in the groups map cannot overwrite a
    // field of the node form.
    const QVariantMap groups = getGruppiDescrNtt(code, QStringLiteral("ntt_gr_nodi"));
    for (const char* key : {"gruppi_num", "gruppi_descr", "gruppi_first"})
        form.insert(QLatin1String(key), groups.value(QLatin1String(key)));
}

bool RecordsModel::setFormNodiPt(const QVariantMap& toSave)
{
    using namespace formrecord;
    Update update;
    update.caller = "RecordsModel::setFormNodiPt";
    update.table = kNodiPt;
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    // Only columns of nodi_pt are saved. The label and owner that getFormNodiPt shows come from
    // nodi_inf and are saved through setFormNodiInf.
    update.columns << QStringLiteral("notes") << QStringLiteral("notes_on_map") << QStringLiteral("indirizzo")
                   << QStringLiteral("civico");
    update.values << textOrNull(toSave, QStringLiteral("notes")) << asGiven(toSave, QStringLiteral("notes_on_map"))
                  << textOrNull(toSave, QStringLiteral("indirizzo")) << textOrNull(toSave, QStringLiteral("civico"));
    const QString code = toSave.value(QStringLiteral("code")).toString();
    return write(
        *this, update, nullptr, [this, code] { m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, code, false); },
        Reload::Nodes);
}

QString RecordsModel::getNodePtEtichetta(int pkidNodoPt)
{
    DbLocker locker(m_work);
    QVariantList labels;
    lifecycle::column(m_db,
                      QStringLiteral("select b.etichetta from nodi_pt a join nodi_inf b on b.code_node=a.code "
                                     "where a.pkid=?"),
                      {pkidNodoPt}, "RecordsModel::getNodePtEtichetta", labels);
    // Empty text when the pkid is unknown, the node has no infrastructure row or the read returned
    // nothing. When several rows match, the last one read is used.
    return labels.isEmpty() ? QString(QLatin1String("")) : labels.last().toString();
}

// --- node infrastructure

namespace {

// Keeps a node's terminations in step with its category and label; the caller holds the lock
// and the write scope.
bool keepTerminationsInStep(RecordsModel& model, int pkidNodoInf)
{
    // The result is handed on to write(), where false means that the infrastructure row must not
    // stay changed on its own.
    if (model.updateTerminazioneFromNodo(pkidNodoInf, false, vyk::GPoint(0, 0, 0)))
        return true;
    qDebug() << "RecordsModel::setFormNodiInf terminations of" << pkidNodoInf << "could not be kept in step";
    return false;
}

} // namespace

// One reader for both formats: ab picks the table, the columns, the integer keys and the name used
// in the log. It can also write, since a missing row is created before the read. The caller must
// already hold the lock.
QVariantMap RecordsModel::readFormNodiInfNoLock(const QString& nodeCode, bool originalMode, bool ab)
{
    const QString& table = ab ? kNodiInfAb : kNodiInf;
    const char* caller = ab ? "RecordsModel::getFormNodiInfAb" : "RecordsModel::getFormNodiInf";
    // A missing row is made only for a live point node, and never in a project that may
    // only be read: a code that names no node gets nothing sent to the server.
    if (!originalMode && getCurrentEditMode() != 1) {
        // This lookup does not test source, so a row marked with source 3 still counts as present
        // and no second one is made beside it.
        const int pkid = lifecycle::value(m_db, QStringLiteral("select pkid from %1 where code_node=?").arg(table),
                                          {nodeCode}, caller)
                             .toInt();
        // The second query runs only when no infrastructure row was found, so the usual case costs
        // a single lookup.
        const bool liveNode =
            pkid == 0
            && lifecycle::value(m_db, QStringLiteral("select count(*) from nodi_pt where code=? and source<>3"),
                                {nodeCode}, caller)
                       .toInt()
                > 0;
        if (liveNode && ab)
            createNodiInfAbRecord(nodeCode);
        else if (liveNode)
            createNodiInfRecord(nodeCode);
    }
    // The row is read after the possible creation, so a new one comes back from this same call. If
    // none could be made, the read finds nothing and the form says rec_found false.
    const QStringList& columns = ab ? kNodiInfAbColumns : kNodiInfColumns;
    QVariantMap form;
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select ") + columnList(columns) + QStringLiteral(" from %1 where code_node=?"),
                              {table}, originalMode),
        nodeCode, caller, form);
    if (!settleForm(read, form, ab ? kNodiInfAbInts : kNodiInfInts))
        return form;
    // Format 0 only: a null or 0 state is shown as 1. This changes the form and not the row; the 1
    // is stored when the page saves the form it was given.
    if (!ab && form.value(QStringLiteral("fk_stato")).toInt() == 0)
        form.insert(QStringLiteral("fk_stato"), 1);
    return form;
}

// For code that already holds the lock. The variants without NoLock in their name take it and then
// call these.
QVariantMap RecordsModel::getFormNodiInfNoLock(const QString& nodeCode, bool originalMode)
{
    return readFormNodiInfNoLock(nodeCode, originalMode, false);
}

QVariantMap RecordsModel::getFormNodiInfAbNoLock(const QString& nodeCode, bool originalMode)
{
    return readFormNodiInfNoLock(nodeCode, originalMode, true);
}

QVariantMap RecordsModel::getFormNodiInf(const QString& nodeCode, bool originalMode)
{
    DbLocker locker(m_work);
    return getFormNodiInfNoLock(nodeCode, originalMode);
}

QVariantMap RecordsModel::getFormNodiInfAb(const QString& nodeCode, bool originalMode)
{
    DbLocker locker(m_work);
    return getFormNodiInfAbNoLock(nodeCode, originalMode);
}

// toSave is taken by value because the label may be replaced below, and the caller's map must not
// change. oldFkCateegoria is the category before the edit; without it a node that stops being a
// building could not be recognised.
bool RecordsModel::setFormNodiInf(QVariantMap toSave, int oldFkCateegoria)
{
    using namespace formrecord;
    const int category = toSave.value(QStringLiteral("fk_categoria_nodo")).toInt();
    qint64 units = 0;
    if (!unitCounters(toSave, "RecordsModel::setFormNodiInf", units))
        return false;
    // For a building the label is its total: category 13 with 4 residential, 2 business and 1
    // commercial units is saved as "7", whatever label the page sent. With a total of 0 the page's
    // label stays. This must come before the values are copied into the update.
    if (isBuilding(category) && units > 0)
        toSave.insert(QStringLiteral("etichetta"), QString::number(units));
    Update update;
    update.caller = "RecordsModel::setFormNodiInf";
    update.table = kNodiInf;
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes") << QStringLiteral("etichetta") << QStringLiteral("fk_proprietario")
                   << QStringLiteral("fk_categoria_nodo");
    // The category is stored as the integer already read above, so the column and the building
    // rule cannot disagree.
    update.values << textOrNull(toSave, QStringLiteral("notes")) << textOrNull(toSave, QStringLiteral("etichetta"))
                  << asGiven(toSave, QStringLiteral("fk_proprietario")) << category;
    for (const char* column :
         {"fk_tipoposa", "fk_tipochiusino", "fk_materiale", "fk_sedeposa", "fk_superficieposa", "fk_lato",
          "profondita_cm", "dist_centro_cm", "fk_logochiusino", "fk_diritto", "fk_stato", "fk_fondo", "fk_vendibilita",
          "ui_res", "ui_add", "ui_bus", "ui_com", "aperto", "ostruzione", "fk_edificio_pos", "fk_posa_nodo"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    // The category rule works from the row as saved, so it follows a successful update
    // inside the same write scope; its failure undoes the save.
    const int pkid = update.pkid;
    // True if the node is or was a building. Going from 13 to another category still has to adjust
    // the terminations, while a node that was never a building skips the step.
    const bool rule = isBuilding(category) || isBuilding(oldFkCateegoria);
    return write(
        *this, update, [this, pkid, rule] { return !rule || keepTerminationsInStep(*this, pkid); }, nullptr,
        Reload::Nodes);
}

bool RecordsModel::setFormNodiInfAb(QVariantMap toSave)
{
    using namespace formrecord;
    Update update;
    update.caller = "RecordsModel::setFormNodiInfAb";
    update.table = kNodiInfAb;
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    qint64 units = 0;
    if (!unitCounters(toSave, update.caller, units))
        return false;
    // scheda 0 takes its total from the counters, so 4, 2 and 1 units store 7 in ebw_totale. For
    // another scheda, or a total of 0, the page's value is kept. A missing scheda reads as 0 here.
    // As in format 0, this has to happen before the columns are collected.
    if (toSave.value(QStringLiteral("scheda")).toInt() == 0 && units > 0)
        toSave.insert(QStringLiteral("ebw_totale"), units);
    // Adds a group of columns that share one conversion rule. Name and value are appended in the
    // same step, which keeps the two lists in line.
    const auto add = [&](std::initializer_list<const char*> columns, QVariant (*rule)(const QVariantMap&, const QString&)) {
        for (const char* column : columns) {
            update.columns << QLatin1String(column);
            update.values << rule(toSave, QLatin1String(column));
        }
    };
    add({"notes"}, textOrNull);
    add({"scheda"}, asGiven);
    add({"label", "shp_id", "ebw_stato"}, textOrNull);
    add({"fk_building_type", "fk_spec_id", "fk_propri", "ebw_totale", "ebw_flag_p"}, asGiven);
    add({"ebw_serial", "ebw_matric"}, textOrNull);
    add({"fk_avanza", "fk_cantiere", "fk_posa_nodo", "fk_edificio_pos"}, asGiven);
    // These go through the integer rule, while the neighbouring groups are stored as given.
    add({"fk_ripristino", "ripristino_cm", "ripristino_lun_cm", "ripristino_acc", "fl_riempimento", "fk_man_bh"},
        integer);
    add({"fk_vendibilita", "ui_res", "ui_add", "ui_bus", "ui_com", "aperto", "ostruzione"}, asGiven);
    const QString nodeCode = toSave.value(QStringLiteral("code_node")).toString();
    // Unlike format 0, no further step is tied to the update: nullptr stands where setFormNodiInf
    // passes its terminations rule.
    return write(
        *this, update, nullptr,
        [this, nodeCode] { m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodeCode, false); }, Reload::Nodes);
}

// --- house numbers served by a node

QVariantList RecordsModel::getRoeCivici(const QString& nodoPtCode, bool originalMode)
{
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    // The inner select turns the node's code into its label in upper case. A node without
    // infrastructure or with a null label yields null, and since nothing equals null in SQL, the
    // list is then empty.
    formrecord::readRows(
        m_db,
        formrecord::tablesSql(QStringLiteral("select r.pkid,r.code,r.source,r.created,r.notes,r.topo,r.strada,"
                                             "r.civico,r.esponente,r.num_ui_res,r.num_ui_bus from %1 r "
                                             "where r.source<>3 and r.etichetta_node="
                                             "(select upper(i.etichetta) from %2 i where i.code_node=? limit 1) "
                                             "order by r.strada,r.civico,r.esponente"),
                              {kRoeCivici, kNodiInf}, originalMode),
        {nodoPtCode}, "RecordsModel::getRoeCivici", rows);
    QVariantList list;
    for (QVariantMap& row : rows) {
        formrecord::toInts(row, {"pkid", "source", "created", "num_ui_res", "num_ui_bus"});
        row.insert(QStringLiteral("code"), row.value(QStringLiteral("code")).toString());
        list << row;
    }
    return list;
}

// etichettaNode is used only when no row has this pkid.
QVariantMap RecordsModel::getFormRoeCivicoId(int roeCivicoPkid, bool originalMode, const QString& etichettaNode)
{
    DbLocker locker(m_work);
    QVariantMap form;
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select pkid,code,source,created,notes,topo,strada,civico,esponente,"
                                             "num_ui_res,num_ui_bus,etichetta_node from %1 where pkid=?"),
                              {kRoeCivici}, originalMode),
        roeCivicoPkid, "RecordsModel::getFormRoeCivicoId", form);
    if (read == formrecord::Read::Failed)
        return QVariantMap();
    if (read == formrecord::Read::NotFound) {
        const QString empty(QLatin1String(""));
        // A ready form for a new house number, already tied to the node's label and with both unit
        // counts at 0. rec_found false marks it, and it has no pkid key.
        return {{QStringLiteral("rec_found"), false}, {QStringLiteral("source"), 1},
                {QStringLiteral("topo"), QStringLiteral("VIA")}, {QStringLiteral("num_ui_res"), 0},
                {QStringLiteral("num_ui_bus"), 0}, {QStringLiteral("etichetta_node"), etichettaNode},
                {QStringLiteral("notes"), empty}, {QStringLiteral("strada"), empty},
                {QStringLiteral("civico"), empty}, {QStringLiteral("esponente"), empty}};
    }
    // Failure and not found have been answered above, so the row was found and the return value
    // needs no test.
    settleForm(read, form, {"pkid", "source", "created", "num_ui_res", "num_ui_bus"});
    return form;
}

// --- network items

QVariantList RecordsModel::getFormNodiRete(const QString& nodeCode, bool originalMode, bool withTerminazione)
{
    const char* caller = "RecordsModel::getFormNodiRete";
    DbLocker locker(m_work);
    const QStringList tables{kNodiRete, kTerminazione};
    QList<QVariantMap> rows;
    // The marks are filled in two passes. arg() puts the columns in place of %1 and the literal
    // text "%1" in place of %2, and tablesSql then finds that new %1 and replaces it with the
    // first table. The inner join also leaves out an item whose fk_funzione has no row in
    // idfunzione.
    formrecord::readRows(m_db,
                         formrecord::tablesSql(QStringLiteral("select %1,f.descr as d_fk_funzione,f.have_ui "
                                                              "from %2 a join idfunzione f on f.pkid=a.fk_funzione "
                                                              "where a.code_node=? and a.source<>3 "
                                                              "order by a.fk_funzione")
                                                   .arg(columnList(kNodiReteColumns, QStringLiteral("a")),
                                                        QStringLiteral("%1")),
                                               tables, originalMode),
                         {nodeCode}, caller, rows);
    QVariantList list;
    // Built once before the loop, as only the bound code changes from item to item. %2 is
    // terminazione, the second entry of tables.
    const QString sumSql = formrecord::tablesSql(
        QStringLiteral("select ifnull(sum(num_ui),0) from %2 where code_rete=? and source<>3"), tables, originalMode);
    for (QVariantMap& row : rows) {
        formrecord::toInts(row, {"pkid", "source", "created", "have_ui"});
        row.insert(QStringLiteral("code"), row.value(QStringLiteral("code")).toString());
        row.insert(QStringLiteral("d_fk_funzione"), row.value(QStringLiteral("d_fk_funzione")).toString());
        row.insert(QStringLiteral("d_fk_proprietario"),
                   decoValue(QStringLiteral("idproprietario_all"), row.value(QStringLiteral("fk_proprietario")).toInt(),
                             QStringLiteral("ND")));
        // One more query for each item, so it runs only when the caller asks for it. Without the
        // flag the key num_ui is absent, not 0. The code has already been turned into text above.
        if (withTerminazione)
            row.insert(QStringLiteral("num_ui"),
                       lifecycle::value(m_db, sumSql, {row.value(QStringLiteral("code"))}, caller).toInt());
        list << row;
    }
    return list;
}

QVariantMap RecordsModel::getFormNodiReteItem(const QString& nodeReteCode, bool originalMode)
{
    DbLocker locker(m_work);
    QVariantMap form;
    // The same two passes as in getFormNodiRete: the "%1" passed to arg() survives as the mark
    // that tablesSql fills with nodi_rete.
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QStringLiteral("select %1 from %2 where code=?")
                                  .arg(columnList(kNodiReteColumns), QStringLiteral("%1")),
                              {kNodiRete}, originalMode),
        nodeReteCode, "RecordsModel::getFormNodiReteItem", form);
    // The result is not tested because the form is right in all three outcomes: empty, rec_found
    // false or the settled row.
    settleForm(read, form, {"pkid", "source", "created"});
    return form;
}

bool RecordsModel::setFormNodiReteItem(const QVariantMap& toSave)
{
    using namespace formrecord;
    // Saves the item's own fields only. The node it belongs to and its parent_code are not among
    // the columns, so an item cannot be moved to another node through this form.
    Update update;
    update.caller = "RecordsModel::setFormNodiReteItem";
    update.table = kNodiRete;
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes") << QStringLiteral("etichetta");
    update.values << textOrNull(toSave, QStringLiteral("notes")) << textOrNull(toSave, QStringLiteral("etichetta"));
    for (const char* column : {"fk_proprietario", "fk_funzione", "scorta", "fk_stato", "fk_fondo"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    // The item shows on no map layer: nothing to reload.
    return write(*this, update, nullptr, nullptr, Reload::None);
}
