// Copy and paste of nodes and routes: the target keeps its row, code, geometry, photos and
// length; its descriptive children are replaced by copies of the source's live children.
#include "edimodel.h"
#include "recordsmodel.h"
#include "lifecyclesql.h"
#include "operationscope.h"

#include <QDebug>

#include <functional>

namespace {

// SQL text, not a value: it is spliced into statements, because a bound parameter would be stored
// as this literal string instead of being evaluated. SQLite gives the time in UTC.
constexpr auto kNow = "datetime('now')";

// True when exactly one live row of the table has the code.
bool isLiveCode(QSqlDatabase& db, const char* table, const QString& code, const char* caller)
{
    // A table name cannot be a bound parameter, so it is spliced in and only the code is bound.
    // Source 3 marks a deleted row throughout these queries.
    const QString sql = QStringLiteral("select count(*) from %1 where code=? and source!=3").arg(QLatin1String(table));
    // Two live rows sharing a code fail the test just as none does, so a paste never has to choose
    // between duplicates.
    return lifecycle::value(db, sql, {code}, caller).toInt() == 1;
}

// The source a copy takes from the target row it replaces: 1 when there was none, 2 for a
// server row (also one marked deleted), else the same.
int copySource(const QVariantMap& replaced)
{
    // A map without `rec_found` also reads as false here, so an empty form counts as no replaced
    // row.
    if (!replaced.value(QStringLiteral("rec_found")).toBool())
        return 1;
    const int source = replaced.value(QStringLiteral("source")).toInt();
    // The conditional binds last: 0 and 3 give 2, while 1 stays 1 and 2 stays 2.
    return source == 0 || source == 3 ? 2 : source;
}

// The `created` a copy takes from the target row it replaces: a row the server knows stays
// one (0), so that a later deletion marks it for the server instead of removing it.
QVariant copyCreated(const QVariant& replacedCreated)
{
    // Only a stored 0 gives 0. An invalid variant (no row), a null and a stored 1 all give 1, and
    // the validity and null tests come first because toInt() would turn both of those into 0 as
    // well.
    return replacedCreated.isValid() && !replacedCreated.isNull() && replacedCreated.toInt() == 0 ? 0 : 1;
}

// One table's copy: live source rows selected by a key, each inserted with a new code (or
// the kept code of the target's replaced row) and the fixed values of the target. A row that
// links to a parent the paste does not copy (a cable, a sheath, a registry entry, a group)
// is copied only while that parent is live: a live link to a deleted row would be uploaded
// pointing at nothing.
struct LiveParent
{
    // A null column switches the parent check off in runCopy; the table is then not looked at.
    const char* column; // the row's column holding the parent's code
    const char* table;  // the parent's table
};

// The description of one runCopy call. The builders below fill it by position, so reordering the
// fields silently shifts their values. Columns are inserted in the order code, columns,
// fixedColumns, nowColumns, and a column may appear in only one of the lists.
struct Copy
{
    const char* caller;
    const char* table;
    // Holds the code of the owner being copied, such as a node or route; the same column normally
    // comes back in fixedColumns with the target's code.
    const char* keyColumn;
    QStringList columns; // copied into the same columns
    QStringList fixedColumns; // values bound in order; "now" columns use the database time
    // Must match fixedColumns in length and order, since the statement gets one mark for each
    // column and the values are bound by position.
    QVariantList fixedValues;
    QStringList nowColumns;
    QString keptCode; // the first row takes it; its old holder is removed first
    // The default lets an initializer that stops at keptCode copy rows without a parent check.
    LiveParent parent{nullptr, nullptr};
};

// Returns true with nothing changed when the source has no live rows; keptCode is then unused and
// its old holder stays. Rows inserted before a failure are not undone here, so callers run this
// inside a savepoint. When afterRow is given, its result alone decides whether the copy goes on,
// so it has to take a false `inserted` into account itself.
bool runCopy(RecordsModel& model, const Copy& c, const QString& sourceKey,
             const std::function<bool(const QString& sourceCode, const QString& newCode, bool inserted)>& afterRow = {})
{
    QSqlDatabase& db = model.db();
    const QString table = QLatin1String(c.table);
    QSqlQuery select(db);
    select.setForwardOnly(true);
    // The leading comma belongs to the list, so that an empty list still gives a valid "select
    // code from".
    const QString copied = c.columns.isEmpty() ? QString() : QLatin1Char(',') + c.columns.join(QLatin1Char(','));
    // Looked up by the parent's code, not listed whole: the parent tables are the project's.
    const QString liveParent = c.parent.column
        ? QStringLiteral(" and exists (select 1 from %2 p where p.code=%3.%1 and p.source!=3)")
              .arg(QLatin1String(c.parent.column), QLatin1String(c.parent.table), table)
        : QString();
    // Ordering by pkid settles which row counts as the first and so takes keptCode. With columns
    // notes and code_anagrafica the text starts "select code,notes,code_anagrafica from
    // anagrafica_nodi where code_ntt=?", followed by the live test and the parent check.
    bool ok = select.prepare(QStringLiteral("select code%1 from %2 where %3=? and source!=3%4 order by pkid")
                                 .arg(copied, table, QLatin1String(c.keyColumn), liveParent));
    QStringList insertColumns{QStringLiteral("code")};
    insertColumns << c.columns << c.fixedColumns << c.nowColumns;
    QStringList marks;
    // One mark for the code, then one for each copied and fixed column. For nodi_items that is 1 +
    // 3 + 4 = 8 marks, and the loop below adds one time expression for dt_local.
    for (int i = 0; i < 1 + c.columns.size() + c.fixedColumns.size(); ++i)
        marks << QStringLiteral("?");
    // These columns get the SQL expression itself, so they take no bound value and must stay last
    // to match insertColumns.
    for (int i = 0; i < c.nowColumns.size(); ++i)
        marks << QLatin1String(kNow);
    QSqlQuery insert(db);
    ok = ok
        && insert.prepare(QStringLiteral("insert into %1(%2) values(%3)")
                              .arg(table, insertColumns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    if (ok) {
        select.bindValue(0, sourceKey);
        ok = select.exec();
    }
    // Rows are read first: the inserts go into the same table.
    QVector<QVariantList> rows;
    while (ok && select.next()) {
        // Holds one value more than there are copied columns: index 0 is the source row's code,
        // which is handed to afterRow and not inserted.
        QVariantList row;
        for (int i = 0; i <= c.columns.size(); ++i)
            row << select.value(i);
        rows << row;
    }
    // next() returns false both at the end of the rows and on an error, so the error has to be
    // asked for separately; otherwise a read that broke off would pass for a complete copy.
    if (select.lastError().isValid()) {
        qDebug() << c.caller << "Db error:" << select.lastError().text();
        ok = false;
    }
    // Ends the read before the deletes and inserts below change the same table.
    select.finish();
    bool first = true;
    for (const QVariantList& row : rows) {
        if (!ok)
            break;
        QString code;
        // A fresh copy for each row, because `created` is overridden for the row that takes the
        // kept code and must not carry over to the next ones.
        QVariantList fixedValues = c.fixedValues;
        if (first && !c.keptCode.isEmpty()) {
            code = c.keptCode;
            // Has to be read before the delete below removes the row that holds it.
            const QVariant created =
                lifecycle::value(db, QStringLiteral("select created from %1 where code=?").arg(table), {code}, c.caller, &ok);
            const int at = c.fixedColumns.indexOf(QStringLiteral("created"));
            // Replaces the builder's default: a kept row whose `created` was 0 goes back in with 0
            // instead of 1.
            if (at >= 0)
                fixedValues[at] = copyCreated(created);
            // Removes the old holder whatever its source, including a row marked deleted, so that
            // the code is free for the insert.
            ok = ok && lifecycle::exec(db, QStringLiteral("delete from %1 where code=?").arg(table), {code}, c.caller);
        } else {
            // Asked for row by row, after the previous insert has run. An empty code ends the
            // copy.
            code = model.suggestNewCode(table, EdiModel::recordPrefix(table));
            ok = !code.isEmpty();
        }
        first = false;
        if (!ok)
            break;
        // Runs on through the three groups in the order of insertColumns: code, copied values,
        // fixed values.
        int position = 0;
        insert.bindValue(position++, code);
        // Starts at 1 to leave out the source row's own code.
        for (int i = 1; i < row.size(); ++i)
            insert.bindValue(position++, row.at(i));
        for (const QVariant& v : fixedValues)
            insert.bindValue(position++, v);
        const bool inserted = insert.exec();
        if (!inserted)
            qDebug() << c.caller << "Db error:" << insert.lastError().text();
        // Resets the prepared statement so that the next row can bind and run it again.
        insert.finish();
        ok = afterRow ? afterRow(row.at(0).toString(), code, inserted) : inserted;
    }
    return ok;
}

const QStringList kHeaderFixed{"id_master", "created"};

// Ducts of one infrastructure row: the placings, the ducts they place and the cables in
// them, each with a new code; a placing or duct that cannot be inserted is skipped with
// what hangs from it, a cable that cannot be inserted stops the copy. A placing of a duct
// marked deleted is not copied: its copy would place a duct that is never made.
bool dupTubiTratta(RecordsModel& model, const QString& fromInf, const QString& toInf)
{
    const char* caller = "RecordsModel::pasteTratta";
    QSqlDatabase& db = model.db();
    QVariantList links;
    // The codes are read in full before the loop, which inserts into the same table and would
    // otherwise change the rows being listed.
    if (!lifecycle::column(db,
                           QStringLiteral("select code from tubi_in_tratte l where code_tratta_inf=? and source!=3 and "
                                          "exists (select 1 from tratte_tubi d where d.code=l.code_tubo and d.source!=3) "
                                          "order by pkid"),
                           {fromInf}, caller, links))
        return false;
    // A skipped placing or duct lets the loop go on but still makes the result false. In a route
    // paste that false ends runCopy and keeps the savepoint from being released.
    bool ok = true;
    for (const QVariant& linkCode : links) {
        QSqlQuery link(db);
        link.prepare(QStringLiteral("select notes, code_tubo from tubi_in_tratte where code=?"));
        link.bindValue(0, linkCode);
        if (!link.exec() || !link.next())
            return false;
        const QVariant notes = link.value(0);
        const QString oldDuct = link.value(1).toString();
        // The values are already copied out, so the read can end before the inserts into this
        // table.
        link.finish();
        // Both codes are needed up front, because the placing is inserted first and already names
        // the duct that follows. The duct gets a new code for each placing, so a duct placed twice
        // on the row becomes two separate ducts.
        const QString newDuct = model.suggestNewCode(QStringLiteral("tratte_tubi"), EdiModel::recordPrefix(QStringLiteral("tratte_tubi")));
        const QString newLink = model.suggestNewCode(QStringLiteral("tubi_in_tratte"),
                                                   EdiModel::recordPrefix(QStringLiteral("tubi_in_tratte")));
        if (newDuct.isEmpty() || newLink.isEmpty())
            return false;
        if (!lifecycle::exec(db,
                             QStringLiteral("insert into tubi_in_tratte(code,notes,code_tubo,code_tratta_inf,code_sotto_tubo,"
                                            "dt_master,dt_local,id_master,source,created) values(?,?,?,?,null,%1,%1,null,1,1)")
                                 .arg(QLatin1String(kNow)),
                             {newLink, notes, newDuct, toInf}, caller)) {
            ok = false;
            continue;
        }
        // An insert fed by a select succeeds even when the select finds nothing, so the row count
        // is what tells a copied duct from a missing one.
        int copied = 0;
        // The first mark stands in the select list and takes the new code; the second, in the
        // where clause, takes the old one.
        if (!lifecycle::exec(db,
                             QStringLiteral("insert into tratte_tubi(code,notes,fk_fondo,fk_proprietario,fk_diritto,id_tubo,"
                                            "fk_stato,fk_materiale,dt_master,dt_local,id_master,source,created) "
                                            "select ?,notes,fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,fk_materiale,"
                                            "%1,%1,null,1,1 from tratte_tubi where code=? and source!=3")
                                 .arg(QLatin1String(kNow)),
                             {newDuct, oldDuct}, caller, &copied)) {
            ok = false;
            continue;
        }
        if (copied == 0)
            continue;
        // Looks cables up by the old duct and writes the new duct into the same column. The copies
        // keep their code_collcavo, so they refer to the same collcavo row as the originals. The
        // typed null variant binds as SQL NULL.
        Copy cables{caller, "tratte_cavo", "code_tubo", {"notes", "code_collcavo", "fk_stato"},
                    {"code_tubo", "id_master", "source", "created"}, {newDuct, QVariant(QVariant::Int), 1, 1},
                    {"dt_master", "dt_local"}, QString(), {"code_collcavo", "collcavo"}};
        if (!runCopy(model, cables, oldDuct))
            return false;
    }
    return ok;
}

const QStringList kNowBoth{"dt_master", "dt_local"};

// A pasted node's infrastructure row, which keeps the target's code and source.
Copy nodeInfAbCopy(const QString& target, int source, const QString& infCode)
{
    // An empty infCode, for a target that had no such row, gives the first copy a new code too.
    // The fixed `created` of 1 is a default that runCopy overrides when a row takes the kept code.
    return {"RecordsModel::pasteNodo", "nodi_inf_ab", "code_node",
            {"notes", "scheda", "label", "ebw_totale", "ebw_stato", "fk_building_type", "fk_propri", "shp_id",
             "ebw_flag_p", "ebw_serial", "fk_ebw_produt", "fk_spec_id", "ebw_matric", "fk_avanza", "fk_cantiere",
             "fk_posa_nodo", "fk_edificio_pos", "fk_ripristino", "ripristino_cm", "ripristino_lun_cm",
             "ripristino_acc", "fl_riempimento", "fk_man_bh", "fk_vendibilita", "ui_res", "ui_add", "ui_bus",
             "ui_com", "aperto", "ostruzione"},
            {"code_node", "source", "id_master", "created"}, {target, source, QVariant(QVariant::Int), 1}, kNowBoth,
            infCode};
}

// A pasted node's network rows (joints and other equipment), all new.
Copy nodeReteAbCopy(const QString& target)
{
    // With an empty kept code each row gets a newly suggested one, and source and `created` are
    // both 1 as for any locally made row.
    return {"RecordsModel::pasteNodo", "nodi_rete_ab", "code_node",
            {"scheda", "peso", "barcode_nu", "idmarvesta", "installer", "gid", "dt_insta", "serial_num",
             "account_co", "descriptio", "dt_acc", "acceptan_1", "numero", "numero_por", "altezza", "profondita",
             "larghezza", "fk_tipo_apparato", "fk_bay", "fk_tipo_posa", "pta_enel", "fk_splice_method",
             "fk_splice_type", "fk_spec_id_splice", "ebw_log_na", "ebw_utenti", "ebw_strutt", "installed", "shp_id",
             "ftth_1", "ftth_2", "ftth_3", "ftth_4", "cabine_1", "cabine_2", "cabine_3", "cabine_4", "man_1", "man_2",
             "man_3", "man_4", "fk_man_bh"},
            {"code_node", "id_master", "source", "created"}, {target, QVariant(QVariant::Int), 1, 1}, kNowBoth,
            QString()};
}

// A pasted route's base-format infrastructure rows: the first keeps the target's code,
// source and length.
Copy routeInfCopy(const QString& target, int source, int oldLength, const QString& infCode)
{
    // lun_tratto_cm is left out of the copied columns on purpose: it is a fixed value because the
    // target keeps its own geometry. Fixed values go into each copied row; only the code and
    // `created` are particular to the first. num_tratti starts again at 0.
    return {"RecordsModel::pasteTratta", "tratte_inf", "code_tratta",
            {"notes", "fk_proprietario", "fk_diritto", "fk_categoria_inf", "fk_tipologia", "fk_segnalazione",
             "fk_lato", "fk_sedeposa", "fk_superficieposa", "profondita_cm", "dist_centro_cm", "fk_stato",
             "fk_materiale", "data_messa_esercizio", "fk_fondo", "ripristino_cm", "fk_tipo_progettazione",
             "sondata", "utilizzabile", "rl_num_cavi", "rl_num_tubi", "is_delivery"},
            {"lun_tratto_cm", "code_tratta", "source", "num_tratti", "id_master", "created"},
            {oldLength, target, source, 0, QVariant(QVariant::Int), 1}, kNowBoth, infCode};
}

// A pasted route's as-built infrastructure row, kept as routeInfCopy keeps it.
Copy routeInfAbCopy(const QString& target, int source, int oldLength, const QString& infCode)
{
    // Unlike in the base format, num_tratti is copied from the source row here.
    return {"RecordsModel::pasteTratta", "tratte_inf_ab", "code_tratta",
            {"notes", "scheda", "fk_ripristino", "fk_propri", "fk_core_mater", "fk_surface_mater", "fk_ebw_tipo_p",
             "core_mat_1", "larghezza", "shp_id", "fk_guy_type", "ripristino_cm", "num_tratti", "fk_avanza",
             "fk_cantiere", "ripristino_lun_cm", "ripristino_acc", "ebw_flag_o", "flag_mt", "fk_man_bh", "sondata",
             "utilizzabile", "rl_num_cavi", "rl_num_tubi", "is_delivery"},
            {"lun_tratto_cm", "code_tratta", "source", "id_master", "created"},
            {oldLength, target, source, QVariant(QVariant::Int), 1}, kNowBoth, infCode};
}

// Deletes what a paste replaces on the target route: its infrastructure rows (at least one),
// ducts, sheaths, group memberships and inspection.
bool clearPastedRoute(RecordsModel& model, const QString& target)
{
    // The caller must have read the target's infrastructure and inspection forms before this runs,
    // since the copies take their code, source, length and `created` from them. The first failed
    // deletion stops the rest, and only the caller's savepoint covers what was already deleted.
    QStringList listed;
    if (!model.getTratteInfCodes(target, listed) || listed.isEmpty())
        return false;
    for (const QString& code : listed) {
        if (!model.deleteTrattaInf(code))
            return false;
    }
    return model.deleteTratteTubiAbTrattaNoLock(target)
        && model.deleteTratteSheathNoLock(target, QString())
        && model.deleteAllGruppiNttNoLock(target, QStringLiteral("ntt_gr_tratte"))
        && model.deleteZaruruzaNoLock(QStringLiteral("zaruruza_tratte"), target);
}

} // namespace

// Runs a paste body under the lock and inside one operation scope. The bodies are the NoLock
// variants because the lock is already held here.
bool RecordsModel::pasteAndReload(bool (RecordsModel::*body)(const QString&, const QString&), const QString& from,
                              const QString& to, int layer)
{
    bool ok;
    {
        // Declared before the scope so that it is destroyed after it: the operation is closed
        // while the lock is still held.
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "paste_op");
        // The body does not run when the scope cannot begin, and its result goes through finish(),
        // so a failed body is reported to the scope as well.
        ok = op.begin() && op.finish((this->*body)(from, to));
    }
    // Reached after the lock is released, and on failure as well as success.
    noteReload(layer);
    mapChanged();
    return ok;
}

// --- node

bool RecordsModel::pasteNodo(const QString& trattaS, const QString& trattaD)
{
    return pasteAndReload(&RecordsModel::pasteNodoNoLock, trattaS, trattaD, ReloadNotice::Nodes);
}

// Both parameters are node codes, S for the source and D for the target. The order is fixed: read
// what the target must keep, delete its children, then copy. The caller must hold the lock.
bool RecordsModel::pasteNodoNoLock(const QString& trattaS, const QString& trattaD)
{
    const char* caller = "RecordsModel::pasteNodo";
    // The base-format paste deletes the target's children and copies none of them back.
    if (currentFormat() != 1) {
        qDebug() << caller << "refused: node paste needs an as-built project";
        return false;
    }
    // Pasting a node onto itself would delete the very children that are to be copied.
    if (trattaS == trattaD || !isLiveCode(m_db, "nodi_pt", trattaS, caller) ||
        !isLiveCode(m_db, "nodi_pt", trattaD, caller)) {
        qDebug() << caller << "refused:" << trattaS << "onto" << trattaD;
        return false;
    }
    // Released only on the last line, once every step has succeeded; each early return leaves it
    // unreleased.
    Savepoint scope(m_db, "paste_nodo", &m_scopeJournal);
    if (!scope.begin())
        return false;
    // Both forms are read before deleteNodeNoLock, because afterwards the original source, code
    // and `created` could no longer be relied on.
    const QVariantMap inspection = getFormZaruruzaNoLock(trattaD, QStringLiteral("zaruruza_nodi"));
    const QVariantMap inf = getFormNodiInfAbNoLock(trattaD, false);
    const QString infCode = inf.value(QStringLiteral("rec_found")).toBool() ? inf.value(QStringLiteral("code")).toString()
                                                                             : QString();
    if (!deleteNodeNoLock(pkidOfCode(QStringLiteral("nodi_pt"), trattaD), false))
        return false;

    const QString d = trattaD;
    // Queues the target for the given kinds and runs the update at once. Chained with && after a
    // copy, it runs only if the copy succeeded, and a failed update fails the paste.
    const auto refresh = [&](std::initializer_list<int> kinds) {
        for (int kind : kinds)
            m_cacheHolder.appendNodo(kind, d, false);
        return m_cacheHolder.updateAll();
    };
    // A null that carries the integer type; it binds as SQL NULL.
    const QVariant nullId(QVariant::Int);
    bool ok = runCopy(*this, nodeInfAbCopy(d, copySource(inf), infCode), trattaS) && refresh({CacheHolder::QueueNodoModi});
    ok = ok && runCopy(*this, nodeReteAbCopy(d), trattaS)
        && refresh({CacheHolder::QueueGiunti, CacheHolder::QueueNodoModi});
    ok = ok
        && runCopy(*this,
                   {"RecordsModel::pasteNodo", "nodi_items", "code_node", {"notes", "fk_nodo_item", "num_items"},
                    {"code_node", "id_master", "source", "created"}, {d, nullId, 1, 1}, {"dt_local"}, QString()},
                   trattaS)
        && refresh({CacheHolder::QueueNodoModi});
    ok = ok && copyMemberships(QStringLiteral("ntt_gr_nodi"), trattaS, trattaD);
    // Takes the inspection read before the deletion, since the row now in the table may already be
    // changed or gone.
    ok = ok && copyInspection(QStringLiteral("zaruruza_nodi"), trattaS, trattaD, inspection);
    ok = ok
        && runCopy(*this,
                   {"RecordsModel::pasteNodo", "anagrafica_nodi", "code_ntt", {"notes", "code_anagrafica"},
                    {"code_ntt", "id_master", "source", "created"}, {d, nullId, 1, 1}, kNowBoth, QString(),
                    {"code_anagrafica", "anagrafica"}},
                   trattaS)
        && refresh({CacheHolder::QueueAnagNodi});
    // The && keeps the savepoint unreleased if a single step failed.
    return ok && scope.release();
}

// The table name is matched against two literals because Copy holds a bare pointer: one taken from
// a temporary conversion of the QString would dangle. A name other than ntt_gr_nodi selects
// ntt_gr_tratte. Memberships of a group that is not live are left out.
bool RecordsModel::copyMemberships(const QString& table, const QString& from, const QString& to)
{
    const char* caller = "RecordsModel::copyMemberships";
    // The current-session group's memberships are never sent.
    return runCopy(*this,
                   {caller, table == QLatin1String("ntt_gr_nodi") ? "ntt_gr_nodi" : "ntt_gr_tratte", "code_ntt",
                    {"code_gr_master"}, {"code_ntt", "source", "created"}, {to, 1, 1}, {"dt_master", "dt_local"}, QString(),
                    {"code_gr_master", "ntt_gr_master"}},
                   from,
                   [&](const QString&, const QString& newCode, bool inserted) {
                       // id_master depends on the row's own group, so it cannot be one of the
                       // fixed values and is set once the row exists: -1 for group TMP, null for
                       // the others.
                       return inserted
                           && lifecycle::exec(m_db,
                                              QStringLiteral("update %1 set id_master=case when code_gr_master='TMP' "
                                                             "then -1 else null end where code=?")
                                                  .arg(table),
                                              {newCode}, caller);
                   });
}

// An inspection carries the code of its node or route, so the copy reuses the target's code and
// none is suggested.
bool RecordsModel::copyInspection(const QString& table, const QString& from, const QString& to,
                                  const QVariantMap& replaced)
{
    const char* caller = "RecordsModel::copyInspection";
    // Without a live source record the target keeps what the deletion left: its server
    // record marked deleted, to be sent; one made here is already on its way to the purge.
    bool ok = false;
    // `ok` separates a failed query from an empty result: with no live source record the function
    // returns true and leaves the target alone.
    const bool sourceHasOne =
        lifecycle::value(m_db, QStringLiteral("select 1 from %1 where code=? and source!=3").arg(table), {from}, caller, &ok)
            .isValid();
    if (!ok || !sourceHasOne)
        return ok;
    const bool found = replaced.value(QStringLiteral("rec_found")).toBool();
    // Without a replaced record an invalid variant is passed, which gives `created` 1. A replaced
    // record with source 0 and `created` 0 yields a copy with source 2 and `created` 0.
    const QVariant created = copyCreated(found ? replaced.value(QStringLiteral("created")) : QVariant());
    // The delete must come first, since the new record takes the same code. The marks are bound in
    // text order: target code, source and `created` in the select list, then the source code in
    // the where clause.
    return lifecycle::exec(m_db, QStringLiteral("delete from %1 where code=?").arg(table), {to}, caller)
        && lifecycle::exec(m_db,
                           QStringLiteral("insert into %1(code,fl_zaruruza,fl_da_coll,fl_anomalia,notes,source,dt_master,"
                                          "dt_local,id_master,created) select ?,fl_zaruruza,fl_da_coll,fl_anomalia,notes,"
                                          "?,%2,%2,null,? from %1 where code=? and source!=3")
                               .arg(table, QLatin1String(kNow)),
                           {to, copySource(replaced), created, from}, caller);
}

// --- route

bool RecordsModel::pasteTratta(const QString& trattaS, const QString& trattaD)
{
    return pasteAndReload(&RecordsModel::pasteTrattaNoLock, trattaS, trattaD, ReloadNotice::Routes);
}

// Works in both formats: it copies base-format and as-built rows alike, and a table where the
// source has none simply adds nothing. The caller must hold the lock.
bool RecordsModel::pasteTrattaNoLock(const QString& trattaS, const QString& trattaD)
{
    const char* caller = "RecordsModel::pasteTratta";
    if (trattaS == trattaD || !isLiveCode(m_db, "tratte_ln", trattaS, caller) ||
        !isLiveCode(m_db, "tratte_ln", trattaD, caller)) {
        qDebug() << caller << "refused:" << trattaS << "onto" << trattaD;
        return false;
    }
    Savepoint scope(m_db, "paste_tratta", &m_scopeJournal);
    if (!scope.begin())
        return false;
    // The inspection and the infrastructure form have to be read before clearPastedRoute deletes
    // them.
    const QVariantMap inspection = getFormZaruruzaNoLock(trattaD, QStringLiteral("zaruruza_tratte"));
    // The project format decides which form supplies the kept code, source and length. These then
    // go to both infrastructure copies below.
    const QVariantMap inf = currentFormat() == 1 ? getFormTratteInfAbNoLock(trattaD, false)
                                                 : getFormTratteInfNoLock(trattaD, false);
    const bool found = inf.value(QStringLiteral("rec_found")).toBool();
    const QString infCode = found ? inf.value(QStringLiteral("code")).toString() : QString();
    const int oldLength = found ? inf.value(QStringLiteral("lun_tratto_cm")).toInt() : 0;
    if (!clearPastedRoute(*this, trattaD))
        return false;

    const QString d = trattaD;
    const QVariant nullId(QVariant::Int);
    const int source = copySource(inf);
    // The ducts hang from the infrastructure row's code, not the route's, so they are copied in
    // the callback, where the old and the new code of that row are both known.
    bool ok = runCopy(*this, routeInfCopy(d, source, oldLength, infCode), trattaS,
                      [&](const QString& from, const QString& to, bool inserted) {
                          return inserted && dupTubiTratta(*this, from, to);
                      });
    // Runs once after all base-format rows, even if there were none; the as-built copy below runs
    // it after each inserted row instead.
    ok = ok && updFormTratteLnNoLock(d);
    ok = ok
        && runCopy(*this, routeInfAbCopy(d, source, oldLength, infCode), trattaS,
                   [&](const QString&, const QString&, bool inserted) { return inserted && updFormTratteLnNoLock(d); });
    ok = ok
        && runCopy(*this,
                   {"RecordsModel::pasteTratta", "tratte_tubi_ab", "code_tratta",
                    {"notes", "fk_spec_tubo", "num_tubi", "len_cm", "fk_man_bh"},
                    {"code_tratta", "id_master", "source", "created"}, {d, nullId, 1, 1}, {"dt_local"}, QString()},
                   trattaS);
    ok = ok
        && runCopy(*this,
                   {"RecordsModel::pasteTratta", "tratte_sheath", "code_tratta",
                    {"notes", "code_sheath", "fk_sheath_posato"},
                    {"code_tratta", "id_master", "source", "created"}, {d, nullId, 1, 1}, kNowBoth, QString(),
                    {"code_sheath", "sheath"}},
                   trattaS);
    ok = ok && copyMemberships(QStringLiteral("ntt_gr_tratte"), trattaS, trattaD);
    ok = ok && copyInspection(QStringLiteral("zaruruza_tratte"), trattaS, trattaD, inspection);
    // The route is queued once for everything, unlike the node paste, which updates after its
    // steps. This runs even if a copy failed, and its result is held apart so that && cannot skip
    // the update.
    m_cacheHolder.appendNodo(CacheHolder::QueueTubi, d, false);
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, d, false);
    const bool refreshed = m_cacheHolder.updateAll();
    return ok && refreshed && scope.release();
}

// --- single duplicates

int RecordsModel::dupRoeCivici(int roeCivicoPkid)
{
    DbLocker locker(m_work);
    QSqlQuery q(m_db);
    // The column order must match the tail of the INSERT below, because the values travel as a
    // plain list: 8 values here plus code, source and created make its 11 marks.
    q.prepare(QStringLiteral("select notes,etichetta_node,topo,strada,civico,num_ui_res,num_ui_bus,esponente "
                             "from roe_civici where pkid=?"));
    q.bindValue(0, roeCivicoPkid);
    QVariantList values;
    if (q.exec() && q.next()) {
        // Positions 5 and 6 are num_ui_res and num_ui_bus, the two numbers; a null count becomes
        // 0. The other six are carried as text.
        for (int i = 0; i < 8; ++i)
            values << (i == 5 || i == 6 ? QVariant(q.value(i).toInt()) : QVariant(q.value(i).toString()));
    }
    if (q.lastError().isValid())
        qDebug() << "RecordsModel::dupRoeCivici" << "Db error:" << q.lastError().text();
    q.finish();
    // An empty list covers both a failed query and an unknown pkid; each returns 0.
    if (values.isEmpty())
        return 0;
    const QString table = QStringLiteral("roe_civici");
    const QString code = suggestNewCode(table, EdiModel::recordPrefix(table));
    if (code.isEmpty()
        || !addRecord(QStringLiteral("INSERT INTO roe_civici(dt_local,code,source,created,notes,etichetta_node,topo,strada,"
                                     "civico,num_ui_res,num_ui_bus,esponente) VALUES (datetime('now'),?,?,?,?,?,?,?,?,?,?,?)"),
                      table, code, values))
        return 0;
    // Callers get the new row's pkid, looked up through the code it was just given.
    return pkidOfCode(table, code);
}

QString RecordsModel::dupTratteTubi(const QString& codeTubo)
{
    // Takes the lock and delegates; code that already holds it calls the NoLock variant.
    DbLocker locker(m_work);
    return dupTratteTubiNoLock(codeTubo);
}

// Copies one duct's own fields and returns the new code, or an empty string on failure. Unlike
// dupTubiTratta it makes no placing and copies neither notes nor cables.
QString RecordsModel::dupTratteTubiNoLock(const QString& codeTubo)
{
    QSqlQuery q(m_db);
    // Only a live duct can be duplicated. The 6 values follow code, source and created in the
    // INSERT below, which makes its 9 marks.
    q.prepare(QStringLiteral("select fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,fk_materiale from tratte_tubi "
                             "where code=? and source!=3"));
    q.bindValue(0, codeTubo);
    QVariantList values;
    if (q.exec() && q.next()) {
        for (int i = 0; i < 6; ++i)
            values << q.value(i);
    }
    if (q.lastError().isValid())
        qDebug() << "RecordsModel::dupTratteTubiNoLock" << "Db error:" << q.lastError().text();
    q.finish();
    if (values.isEmpty()) {
        qDebug() << "RecordsModel::dupTratteTubi refused: no live tratte_tubi row with code" << codeTubo;
        return QString();
    }
    const QString table = QStringLiteral("tratte_tubi");
    const QString code = suggestNewCode(table, EdiModel::recordPrefix(table));
    if (code.isEmpty()
        || !addRecord(QStringLiteral("INSERT INTO tratte_tubi(dt_local,code,source,created,fk_fondo,fk_proprietario,"
                                     "fk_diritto,id_tubo,fk_stato,fk_materiale) VALUES (datetime('now'),?,?,?,?,?,?,?,?,?)"),
                      table, code, values))
        return QString();
    return code;
}
