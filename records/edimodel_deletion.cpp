// Deletion of network records with their dependants. Each cascade runs in one write scope:
// a failed step rolls back everything the cascade did, so no half-deleted node or route is
// left behind, and a rerun starts from a consistent state.
#include "edimodel.h"
#include "dbase.h"
#include "recordsmodel.h"
#include "operationscope.h"
#include "lifecyclesql.h"
#include "savepoint.h"
#include "softdelete.h"

#include <QDebug>

namespace {

// Answers of the QString-returning deletions. Callers compare them by value to decide whether to
// commit, so the text that roleCheckedDelete returns for DeleteOutcome::Ok has to equal kOk; with
// a different text deleteCollCavo and its siblings would skip op.finish().
const QString kOk = QStringLiteral("OK");
const QString kKo = QStringLiteral("KO");

// Marks the live rows of the table that the condition (fixed text of this file, its values
// bound) picks, then purges the table's never-sent marked rows: at the outermost commit
// when a write scope is open.
bool markAndPurge(QSqlDatabase& db, ScopeJournal& journal, const char* table, const char* condition,
                  const QVariantList& values, const char* caller)
{
    // A row with source=3 counts as deleted, and the reads here filter it out with source!=3.
    // Example: of two live rows that match, one with created=1 and one with created=0, both get
    // marked; the purge then removes the first and leaves the second in place as a marked row.
    const QString name = QLatin1String(table);
    // The purge is not limited to the condition: it takes whatever rows of the table are marked
    // with created=1. When purgeLater() returns false, nothing has been deferred and the delete
    // must run here at once. A failed update stops the chain before any purge.
    return lifecycle::exec(db,
                           QStringLiteral("update %1 set source=3, dt_local=datetime('now'), id_master=NULL "
                                          "where source!=3 and %2")
                               .arg(name, QLatin1String(condition)),
                           values, caller)
        && (journal.purgeLater(name)
            || lifecycle::exec(db, QStringLiteral("delete from %1 where source=3 and created=1").arg(name), {}, caller));
}

// The codes of the node's live infrastructure rows of both families, and whether it has
// live bays or splices.
bool readNodeChildren(QSqlDatabase& db, const QString& node, const char* caller, QVariantList& infCodes,
                      QVariantList& infAbCodes, bool& hasBays)
{
    // These reads have to come before the first deletion of the cascade, because they see live
    // rows only. Once the rows are marked, the lists would come back empty and the children's own
    // deletions would be skipped.
    bool ok = lifecycle::column(db, QStringLiteral("select code from nodi_inf where code_node=? and source!=3"), {node},
                                caller, infCodes)
        && lifecycle::column(db, QStringLiteral("select code from nodi_inf_ab where code_node=? and source!=3"), {node},
                             caller, infAbCodes);
    if (ok) {
        // Existence is tested by whether a value came back, so one row is enough. The query writes
        // its success into ok, which lets the caller tell "no bays" from a failed read.
        hasBays = lifecycle::value(db, QStringLiteral("select 1 from nodi_rete_ab where code_node=? and source!=3 limit 1"),
                                   {node}, caller, &ok)
                      .isValid();
    }
    return ok;
}

// The node's network items, bays and passages go as one statement each, with what the
// single-row deletions would take one by one: each item's terminations, and the bays'
// passages among the node's passages. Row by row, each bay would look through all the
// node's passages.
bool deleteNodeNetwork(QSqlDatabase& db, ScopeJournal& journal, const QString& node, const char* caller)
{
    // Terminations go first, since the subquery finds them through network items that are still
    // live; with nodi_rete marked earlier it would select nothing. The test code!='' keeps an item
    // without a code from taking along terminations whose code_rete is empty.
    return markAndPurge(db, journal, "terminazione",
                        "code_rete in (select code from nodi_rete where code_node=? and source!=3 and code!='')", {node},
                        caller)
        && softDeleteRows(db, QStringLiteral("nodi_rete"), {{"code_node", node}}, caller, &journal)
        && softDeleteRows(db, QStringLiteral("nodi_rete_ab"), {{"code_node", node}}, caller, &journal)
        && softDeleteRows(db, QStringLiteral("nodi_sheath"), {{"code_node", node}}, caller, &journal);
}

} // namespace

// --- node

bool RecordsModel::deleteNode(int nodePkid, bool alsoGeom)
{
    // The public deletions share this pattern: take the lock, open an operation scope, then let
    // the NoLock variant do the work. Locals are destroyed in reverse order, so op ends while the
    // lock is still held; keep locker declared first.
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_node_op");
    // The deletion is the argument of finish(), so it runs only if begin() succeeded, and its
    // result tells finish() whether the operation worked.
    return op.begin() && op.finish(deleteNodeNoLock(nodePkid, alsoGeom));
}

// Expects the lock to be held and an operation scope to be open. Children are deleted before the
// node's own nodi_pt row, and after the first failure the ok && chain skips the remaining
// deletions.
bool RecordsModel::deleteNodeNoLock(int nodePkid, bool alsoGeom)
{
    const char* caller = "RecordsModel::deleteNode";
    const QString node = getNttCodeNoLock(0, nodePkid);
    if (node.isEmpty())
        return true; // an unknown node: nothing to delete, and no step may run on an empty code

    // Nested inside the caller's operation scope. It is released only at the end and only if each
    // step succeeded; the failing paths return false without a release.
    Savepoint scope(m_db, "delete_node", &m_scopeJournal);
    if (!scope.begin())
        return false;
    QVariantList infCodes, infAbCodes;
    bool hasBays = false;
    // Codes and hasBays are collected here because the later steps mark the very rows they are
    // read from.
    bool ok = readNodeChildren(m_db, node, caller, infCodes, infAbCodes, hasBays);
    // Both families are collected; each deletion works on its own family's table.
    for (const QVariant& code : infCodes)
        ok = ok && deleteNodoInf(code.toString(), false);
    for (const QVariant& code : infAbCodes)
        ok = ok && deleteNodoInf(code.toString(), true);
    ok = ok && deleteNodeNetwork(m_db, m_scopeJournal, node, caller);
    // hasBays holds the state before deleteNodeNetwork, which has marked the bays by now; asking
    // the table again at this point would find none.
    if (hasBays)
        m_cacheHolder.appendNodo(CacheHolder::QueueGiunti, node, false);
    ok = ok && deleteNodiItemsNodoNoLock(node);
    ok = ok && deleteAllGruppiNttNoLock(node, QStringLiteral("ntt_gr_nodi"));
    ok = ok && deleteZaruruzaNoLock(QStringLiteral("zaruruza_nodi"), node);
    // The empty registry code means every registry link of the node, not links with an empty code.
    ok = ok && deleteAnagraficaNodiNoLock(node, QString());
    m_cacheHolder.appendNodo(CacheHolder::QueueAnagNodi, node, false);
    // Without alsoGeom the node's nodi_pt row and its photos stay, while the network items, groups
    // and links above are deleted all the same.
    if (ok && alsoGeom) {
        ok = deletePhotoParent(QStringLiteral("node_photos"), QStringLiteral("code_node"), node)
            && softDeleteRows(m_db, QStringLiteral("nodi_pt"), {{"code", node}}, caller, &m_scopeJournal);
    }
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, node, false);
    // A failed release turns the result into false, so the caller's finish() does not treat the
    // cascade as done.
    if (ok && !scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        ok = false;
    }
    return ok;
}

// Deletes one infrastructure row by code; ab picks the table, so a code must be passed with the
// flag of the family it was read from.
bool RecordsModel::deleteNodoInf(const QString& code, bool ab)
{
    const QString table = ab ? QStringLiteral("nodi_inf_ab") : QStringLiteral("nodi_inf");
    // The owning node has to be read first, because the query accepts only a live row. If the row
    // is unknown or already deleted, node stays empty and no refresh is queued.
    const QString node = lifecycle::value(m_db, QStringLiteral("select code_node from %1 where code=? and source!=3").arg(table),
                                          {code}, "RecordsModel::deleteNodoInf")
                             .toString();
    const bool ok = softDeleteRows(m_db, table, {{"code", code}}, "RecordsModel::deleteNodoInf", &m_scopeJournal);
    if (!node.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, node, false);
    return ok;
}

// The inner block ends the operation and releases the lock before the reload notice goes out, so
// noteReload() and mapChanged() run after the commit and outside the lock.
QString RecordsModel::deleteNodiReteItem(int nodoRetePkid)
{
    bool reload = false;
    QString answer;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_rete");
        answer = op.begin() ? deleteNodiReteItemNoLock(nodoRetePkid, reload) : kKo;
        // finish() is called with false as well, when the deletion or begin() failed. If the
        // commit itself fails, an OK becomes KO and the reload is cancelled, since the stored
        // nodes have not changed.
        if (!op.finish(answer == kOk)) {
            answer = kKo;
            reload = false;
        }
    }
    if (reload) {
        noteReload(ReloadNotice::Nodes);
        mapChanged();
    }
    return answer;
}

QString RecordsModel::deleteNodiReteItemNoLock(int nodoRetePkid, bool& reload)
{
    const char* caller = "RecordsModel::deleteNodiReteItem";
    // Terminations refer to the item by code while the item is deleted by pkid, so the code is
    // fetched before the row goes. An empty code skips the terminations, otherwise those with an
    // empty code_rete would match; the item itself is still deleted.
    const QString code = codeOfPkid(QStringLiteral("nodi_rete"), nodoRetePkid, caller);
    if (!code.isEmpty()
        && !softDeleteRows(m_db, QStringLiteral("terminazione"), {{"code_rete", code}}, caller, &m_scopeJournal))
        return kKo;
    if (!softDeleteRows(m_db, QStringLiteral("nodi_rete"), {{"pkid", nodoRetePkid}}, caller, &m_scopeJournal))
        return kKo;
    // Set only after both deletions succeeded. The caller clears it again if the commit fails.
    reload = true;
    return kOk;
}

bool RecordsModel::deleteNodiReteAb(const QString& nodoPtCode, int bayPkid)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_rete_ab");
    return op.begin() && op.finish(deleteNodiReteAbNoLock(nodoPtCode, bayPkid));
}

bool RecordsModel::deleteNodiReteAbNoLock(const QString& nodoPtCode, int bayPkid)
{
    const char* caller = "RecordsModel::deleteNodiReteAb";
    // Read before the bay is deleted: its passages in nodi_sheath know it by code, not by pkid.
    const QString bay = getNttCodeNoLock(202, bayPkid);
    bool ok = softDeleteRows(m_db, QStringLiteral("nodi_rete_ab"), {{"pkid", bayPkid}}, caller, &m_scopeJournal);
    if (ok && !bay.isEmpty()) {
        // Node and bay must both match, so the node's passages through other bays stay. With an
        // empty bay code this step is left out and only the bay row goes.
        ok = softDeleteRows(m_db, QStringLiteral("nodi_sheath"), {{"code_node", nodoPtCode}, {"code_rete", bay}}, caller,
                            &m_scopeJournal);
    }
    m_cacheHolder.appendNodo(CacheHolder::QueueGiunti, nodoPtCode, false);
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoPtCode, false);
    return ok;
}

bool RecordsModel::deleteNodiItems(const QString& code, const QString& codeNodoPt)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_item");
    return op.begin() && op.finish(deleteNodiItemsNoLock(code, codeNodoPt));
}

bool RecordsModel::deleteNodiItemsNoLock(const QString& code, const QString& codeNodoPt)
{
    // The row is found by its own code alone. codeNodoPt is not checked against it and serves only
    // to queue that node's refresh.
    const bool ok = softDeleteRows(m_db, QStringLiteral("nodi_items"), {{"code", code}}, "RecordsModel::deleteNodiItems",
                                   &m_scopeJournal);
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, codeNodoPt, false);
    return ok;
}

bool RecordsModel::deleteNodiItemsNodo(const QString& codeNodoPt)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_items");
    return op.begin() && op.finish(deleteNodiItemsNodoNoLock(codeNodoPt));
}

bool RecordsModel::deleteNodiItemsNodoNoLock(const QString& codeNodoPt)
{
    // One statement for all the node's items, not one per item.
    const char* caller = "RecordsModel::deleteNodiItemsNodo";
    bool ok = true;
    // A node without live items returns true here, with no write and no refresh queued; a failed
    // query returns false. Both cases leave through the same return, which is why ok is passed in.
    const bool any = lifecycle::value(m_db, QStringLiteral("select 1 from nodi_items where code_node=? and source!=3 limit 1"),
                                      {codeNodoPt}, caller, &ok)
                         .isValid();
    if (!ok || !any)
        return ok;
    ok = softDeleteRows(m_db, QStringLiteral("nodi_items"), {{"code_node", codeNodoPt}}, caller, &m_scopeJournal);
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, codeNodoPt, false);
    return ok;
}

// --- route

QString RecordsModel::deleteSegment(int segmentPkid)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_segment_op");
    // && binds tighter than ?:, so kOk is returned only if begin, the cascade and finish all
    // succeeded. The cascade's text is turned into a bool for finish() and back into a text for
    // the caller.
    return op.begin() && op.finish(deleteSegmentNoLock(segmentPkid) == kOk) ? kOk : kKo;
}

QString RecordsModel::deleteSegmentNoLock(int segmentPkid)
{
    const char* caller = "RecordsModel::deleteSegment";
    const QString route = getNttCodeNoLock(1, segmentPkid);
    if (route.isEmpty())
        return kOk; // an unknown route: an empty code must not match every link
    // Holds the whole route cascade. deleteTrattaInf opens a further savepoint inside it for each
    // infrastructure, and a false from there ends the chain before this one is released.
    Savepoint scope(m_db, "delete_segment", &m_scopeJournal);
    if (!scope.begin())
        return kKo;
    QStringList infCodes;
    bool ok = getTratteInfCodes(route, infCodes);
    // In these formats the added piece is stored under the route code with a suffix: for route
    // "R1" the query looks for code_tratta "R1_ADDU". The codes found join the same list, so their
    // ducts and placings go the same way as the route's own.
    if (ok && currentFormat() != 1) {
        // The added piece belongs to the route and goes with it.
        QVariantList addu;
        ok = lifecycle::column(m_db, QStringLiteral("select code from tratte_inf where code_tratta=? and source!=3"),
                               {route + QLatin1String("_ADDU")}, caller, addu);
        for (const QVariant& code : addu)
            infCodes << code.toString();
    }
    for (const QString& code : infCodes)
        ok = ok && deleteTrattaInf(code);
    ok = ok && deleteTratteTubiAbTrattaNoLock(route);
    // The empty sheath code selects all of the route's sheath links. The route code cannot be
    // empty here, as that case returned at the top.
    ok = ok && deleteTratteSheathNoLock(route, QString());
    ok = ok && deleteAllGruppiNttNoLock(route, QStringLiteral("ntt_gr_tratte"));
    ok = ok && deleteZaruruzaNoLock(QStringLiteral("zaruruza_tratte"), route);
    ok = ok && deletePhotoParent(QStringLiteral("segment_photos"), QStringLiteral("code_segment"), route);
    // The route's own row goes last, after its dependants. Unlike a node, a route has no option to
    // keep its geometry or photos.
    ok = ok && softDeleteRows(m_db, QStringLiteral("tratte_ln"), {{"code", route}}, caller, &m_scopeJournal);
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route, false);
    if (ok && !scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        ok = false;
    }
    return ok ? kOk : kKo;
}

// Deletes one route infrastructure with its duct placings, and the ducts that no other
// infrastructure holds. The format decides which table the infrastructure row is in; the placings
// are in tubi_in_tratte either way.
bool RecordsModel::deleteTrattaInf(const QString& code)
{
    const char* caller = "RecordsModel::deleteTrattaInf";
    const QString table = currentFormat() == 1 ? QStringLiteral("tratte_inf_ab") : QStringLiteral("tratte_inf");
    Savepoint scope(m_db, "delete_tratta_inf", &m_scopeJournal);
    if (!scope.begin())
        return false;
    // The ducts are listed before the placings are marked further down, since the placings are the
    // only link from the infrastructure to its ducts.
    QVariantList ducts;
    bool ok = lifecycle::column(m_db,
                                QStringLiteral("select code_tubo from tubi_in_tratte where code_tratta_inf=? and source!=3"),
                                {code}, caller, ducts);
    for (const QVariant& duct : ducts)
        ok = ok && deleteTuboNoLock(duct.toString(), code);
    // Marking the placings before the next infrastructure is handled is what finally frees a
    // shared duct. Example: duct D lies in A and B. Deleting A finds one placing elsewhere and
    // keeps D; A's placing is then marked, so deleting B finds none and D goes too.
    ok = ok && softDeleteRows(m_db, QStringLiteral("tubi_in_tratte"), {{"code_tratta_inf", code}}, caller, &m_scopeJournal);
    // Read while the row is still live, because the query would no longer find it after the next
    // step. The route is needed only to queue its refresh.
    const QString route = ok ? lifecycle::value(m_db, QStringLiteral("select code_tratta from %1 where code=? and source!=3").arg(table),
                                                {code}, caller)
                                   .toString()
                             : QString();
    ok = ok && softDeleteRows(m_db, table, {{"code", code}}, caller, &m_scopeJournal);
    if (!route.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route, false);
    return ok && scope.release();
}

bool RecordsModel::deleteTubo(const QString& tuboCode, const QString& parentTrattaInf)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tubo");
    return op.begin() && op.finish(deleteTuboNoLock(tuboCode, parentTrattaInf));
}

// Deletes a duct and its cable layings unless it is still in use. The placing in parentTrattaInf
// is not touched here; removing it is the caller's job.
bool RecordsModel::deleteTuboNoLock(const QString& tuboCode, const QString& parentTrattaInf)
{
    const char* caller = "RecordsModel::deleteTubo";
    bool ok = false;
    // Counts the duct's live placings outside parentTrattaInf; placings inside it are left out, so
    // the result does not depend on whether the caller has already marked them.
    const int elsewhere = lifecycle::value(m_db,
                                           QStringLiteral("select count(*) from tubi_in_tratte where code_tubo=? and "
                                                          "code_tratta_inf!=? and source!=3"),
                                           {tuboCode, parentTrattaInf}, caller, &ok)
                              .toInt();
    if (!ok)
        return false;
    // Keeping a duct that is in use elsewhere counts as success. Returning false here would make
    // the caller's whole cascade fail.
    if (elsewhere > 0)
        return true;
    // The table and key column differ, the marking is the same: cable layings are matched by the
    // duct's code in code_tubo, the duct by its own code.
    const QString mark = QStringLiteral("update %1 set source=3, dt_local=datetime('now'), id_master=NULL where %2=?");
    ok = lifecycle::exec(m_db, mark.arg(QStringLiteral("tratte_cavo"), QStringLiteral("code_tubo")), {tuboCode}, caller)
        && lifecycle::exec(m_db, mark.arg(QStringLiteral("tratte_tubi"), QStringLiteral("code")), {tuboCode}, caller);
    // Purging starts after both tables are marked. Each table is either deferred to the journal
    // or, if purgeLater() returns false, purged right here.
    if (ok && !m_scopeJournal.purgeLater(QStringLiteral("tratte_cavo")))
        ok = lifecycle::exec(m_db, QStringLiteral("delete from tratte_cavo where source=3 and created=1"), {}, caller);
    if (ok && !m_scopeJournal.purgeLater(QStringLiteral("tratte_tubi")))
        ok = lifecycle::exec(m_db, QStringLiteral("delete from tratte_tubi where source=3 and created=1"), {}, caller);
    return ok;
}

bool RecordsModel::deleteTratteTubiAb(const QString& code, const QString& codeTrattaLn)
{
    bool ok;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tubo_ab");
        ok = op.begin() && op.finish(deleteTratteTubiAbNoLock(code, codeTrattaLn));
    }
    // The notice is sent whatever the result, after the inner block has closed the operation and
    // released the lock.
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return ok;
}

// The duct row is found by its code; codeTrattaLn only names the route whose two queues get an
// entry.
bool RecordsModel::deleteTratteTubiAbNoLock(const QString& code, const QString& codeTrattaLn)
{
    const bool ok = softDeleteRows(m_db, QStringLiteral("tratte_tubi_ab"), {{"code", code}},
                                   "RecordsModel::deleteTratteTubiAb", &m_scopeJournal);
    m_cacheHolder.appendNodo(CacheHolder::QueueTubi, codeTrattaLn, false);
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, codeTrattaLn, false);
    return ok;
}

bool RecordsModel::deleteTratteTubiAbTratta(const QString& codeTrattaLn)
{
    bool ok;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tubi_ab");
        ok = op.begin() && op.finish(deleteTratteTubiAbTrattaNoLock(codeTrattaLn));
    }
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return ok;
}

bool RecordsModel::deleteTratteTubiAbTrattaNoLock(const QString& codeTrattaLn)
{
    // The codes are read in full before the first deletion, so marking rows does not disturb the
    // read. The loop stops at the first failure and the caller then rolls back the ducts already
    // deleted.
    QVariantList codes;
    if (!lifecycle::column(m_db, QStringLiteral("select code from tratte_tubi_ab where code_tratta=? and source!=3"),
                           {codeTrattaLn}, "RecordsModel::deleteTratteTubiAbTratta", codes))
        return false;
    for (const QVariant& code : codes) {
        if (!deleteTratteTubiAbNoLock(code.toString(), codeTrattaLn))
            return false;
    }
    return true;
}

bool RecordsModel::deleteTratteSheath(const QString& trattaLnCode, const QString& sheathCode)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tratte_sheath");
    return op.begin() && op.finish(deleteTratteSheathNoLock(trattaLnCode, sheathCode));
}

// An empty sheathCode means all sheath links of the route, and deleteSegmentNoLock relies on that.
// An empty trattaLnCode deletes nothing and returns true.
bool RecordsModel::deleteTratteSheathNoLock(const QString& trattaLnCode, const QString& sheathCode)
{
    const char* caller = "RecordsModel::deleteTratteSheath";
    bool ok = true;
    if (!trattaLnCode.isEmpty()) { // an empty route code must never match every link
        ok = sheathCode.isEmpty()
            ? softDeleteRows(m_db, QStringLiteral("tratte_sheath"), {{"code_tratta", trattaLnCode}}, caller,
                             &m_scopeJournal)
            : softDeleteRows(m_db, QStringLiteral("tratte_sheath"),
                             {{"code_tratta", trattaLnCode}, {"code_sheath", sheathCode}}, caller, &m_scopeJournal);
    }
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, trattaLnCode, false);
    return ok;
}

bool RecordsModel::deleteTratteSheath(int tratte_sheath_pkid)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tratte_sheath");
    return op.begin() && op.finish(deleteTratteSheathNoLock(tratte_sheath_pkid));
}

bool RecordsModel::deleteTratteSheathNoLock(int tratte_sheath_pkid)
{
    const char* caller = "RecordsModel::deleteTratteSheath";
    // A link is given by pkid here, so its route must be looked up, and before the deletion,
    // because only a live link is read. If none is found, no refresh is queued.
    const QString route = lifecycle::value(m_db, QStringLiteral("select code_tratta from tratte_sheath where pkid=? and source!=3"),
                                           {tratte_sheath_pkid}, caller)
                              .toString();
    const bool ok = softDeleteRows(m_db, QStringLiteral("tratte_sheath"), {{"pkid", tratte_sheath_pkid}}, caller,
                                   &m_scopeJournal);
    if (!route.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route, false);
    return ok;
}

// The listed sheath links of a route: all of them or none.
bool RecordsModel::deleteTratteSheathList(const QVariantList& tratteSheathPkids)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tratte_sheath_list");
    // If begin() fails, ok is false from the start and the loop deletes nothing. One failing link
    // makes finish() receive false, which is what makes the list all or nothing.
    bool ok = op.begin();
    for (const QVariant& pkid : qAsConst(tratteSheathPkids))
        ok = ok && deleteTratteSheathNoLock(pkid.toInt());
    return op.finish(ok);
}

bool RecordsModel::deleteSheath(int sheath_pkid)
{
    DbLocker locker(m_work);
    const char* caller = "RecordsModel::deleteSheath";
    const QString sheath = codeOfPkid(QStringLiteral("sheath"), sheath_pkid, caller);
    // The sheath, its links and passages and the refreshed counters of its routes and
    // nodes commit together.
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_sheath");
    if (!op.begin())
        return false;
    // The routes are collected before their links are marked, as they could not be found
    // afterwards; distinct gives each route one refresh entry.
    QVariantList routes;
    bool ok = lifecycle::column(m_db,
                                QStringLiteral("select distinct code_tratta from tratte_sheath where code_sheath=? and source!=3"),
                                {sheath}, caller, routes);
    // Without a code the link and passage steps are skipped, because an empty code would match
    // links that have no sheath code. The sheath row itself is still deleted by pkid.
    if (ok && !sheath.isEmpty())
        ok = softDeleteRows(m_db, QStringLiteral("tratte_sheath"), {{"code_sheath", sheath}}, caller, &m_scopeJournal);
    ok = ok && softDeleteRows(m_db, QStringLiteral("sheath"), {{"pkid", sheath_pkid}}, caller, &m_scopeJournal);
    if (ok && !sheath.isEmpty())
        ok = remNodoSheathSheathNoLock(sheath);
    for (const QVariant& route : routes)
        m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route.toString(), false);
    return op.finish(ok);
}

// --- role-checked single rows

static QString roleCheckedDelete(RecordsModel& model, QSqlDatabase& db, const char* table, int pkid, const char* caller,
                                 bool cable)
{
    // NotCreated is the starting answer and stays for a missing row, or for a row with created
    // other than 1 when the role is neither REV nor ADMIN. A row with created=1 is really deleted
    // whatever the role; for other rows those two roles get the row marked instead.
    DeleteOutcome answer = DeleteOutcome::NotCreated;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select created, code, source from %1 where pkid=?").arg(QLatin1String(table)));
    q.bindValue(0, pkid);
    bool markIt = false;
    bool alreadyDeleted = false;
    QString code;
    const bool read = q.exec();
    if (read && q.next()) {
        code = q.value(1).toString();
        // Kept apart from the answer, so a repeated request still passes the role check but skips
        // the laying count and the write.
        alreadyDeleted = q.value(2).toInt() == 3;
        if (q.value(0).toInt() == 1) {
            answer = DeleteOutcome::Ok;
        } else {
            const QString role = model.lastRole();
            if (role == QLatin1String("REV") || role == QLatin1String("ADMIN")) {
                answer = DeleteOutcome::Ok;
                markIt = true;
            }
        }
    }
    // next() returns false both when there is no row and when stepping fails; lastError() tells
    // the two apart, so a read error gives Ko and not NotCreated.
    if (!read || q.lastError().isValid()) {
        qDebug() << caller << "Db error:" << q.lastError().text();
        return deleteOutcomeText(DeleteOutcome::Ko);
    }
    // Closes the read before the same table is written below.
    q.finish();
    // A row already marked deleted gets the same answer, and nothing is written again.
    if (alreadyDeleted)
        return deleteOutcomeText(answer);
    // A cable with live layings is kept. Example: two rows in tratte_cavo with this code, one of
    // them marked deleted, give laid = 1 and the answer Linked; once the other is deleted too, the
    // cable can go.
    if (cable && answer == DeleteOutcome::Ok) {
        bool ok = false;
        const int laid = lifecycle::value(db, QStringLiteral("select count(*) from tratte_cavo where code_collcavo=? and source!=3"),
                                          {code}, caller, &ok)
                             .toInt();
        if (!ok)
            return deleteOutcomeText(DeleteOutcome::Ko);
        if (laid > 0)
            answer = DeleteOutcome::Linked;
    }
    if (answer != DeleteOutcome::Ok)
        return deleteOutcomeText(answer);
    const QString sql = markIt
        ? QStringLiteral("update %1 set source=3, dt_local=datetime('now'), id_master=NULL where pkid=?")
        : QStringLiteral("delete from %1 where pkid=?");
    if (!lifecycle::exec(db, sql.arg(QLatin1String(table)), {pkid}, caller))
        return deleteOutcomeText(DeleteOutcome::Ko);
    // Runs only when a row was marked, not after a real delete. The callers still hold the lock at
    // this point and have not finished their scope yet.
    if (markIt)
        model.photosChanged();
    return deleteOutcomeText(DeleteOutcome::Ok);
}

QString RecordsModel::deleteCollCavo(int cavoPkid)
{
    QString answer;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_coll_cavo");
        // The answer is passed on as it is, so the caller can tell Linked or NotCreated from KO.
        // Those two answers wrote nothing, so finish() is called for OK only.
        answer = op.begin() ? roleCheckedDelete(*this, m_db, "collcavo", cavoPkid, "RecordsModel::deleteCollCavo", true) : kKo;
        if (answer == kOk && !op.finish(true))
            answer = kKo;
    }
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return answer;
}

QString RecordsModel::deleteTratteCavo(int tratteCavoPkid)
{
    QString answer;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tratte_cavo");
        // The row is the cable laying itself, so the check for layings is switched off with false.
        answer = op.begin() ? roleCheckedDelete(*this, m_db, "tratte_cavo", tratteCavoPkid, "RecordsModel::deleteTratteCavo", false) : kKo;
        if (answer == kOk && !op.finish(true))
            answer = kKo;
    }
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return answer;
}

// nodePkid is the pkid of a tubi_in_tratte row. Only the placing goes; the duct and its cables
// stay, in contrast to deleteTubiInTratteTubo.
QString RecordsModel::deleteTubiInTratte(int nodePkid)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tubi_in_tratte");
    const QString answer =
        op.begin() ? roleCheckedDelete(*this, m_db, "tubi_in_tratte", nodePkid, "RecordsModel::deleteTubiInTratte", false) : kKo;
    // finish() runs only for OK, and only its failure changes the answer to KO; other answers are
    // returned unchanged.
    return answer == kOk && !op.finish(true) ? kKo : answer;
}

// The duct list's removal: the placing and, unless another route infrastructure still
// holds it, the duct with its cable layings, in one write scope. Two separate writes left
// the duct and its cables live in no route when the second failed.
QString RecordsModel::deleteTubiInTratteTubo(int pkidTubiInTratte)
{
    const char* caller = "RecordsModel::deleteTubiInTratteTubo";
    DbLocker locker(m_work);
    QSqlQuery link(m_db);
    QString duct, inf;
    if (!lifecycle::run(link, QStringLiteral("select code_tubo,code_tratta_inf from tubi_in_tratte where pkid=? and source!=3"),
                        {pkidTubiInTratte}, caller))
        return deleteOutcomeText(DeleteOutcome::Ko);
    // A placing already deleted gets its answer and takes no duct along.
    const bool live = link.next();
    // Duct and infrastructure are noted now, because the placing may be gone from the table once
    // roleCheckedDelete has run.
    if (live) {
        duct = link.value(0).toString();
        inf = link.value(1).toString();
    }
    link.finish();
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_tubo_tratta");
    if (!op.begin())
        return deleteOutcomeText(DeleteOutcome::Ko);
    const QString answer = roleCheckedDelete(*this, m_db, "tubi_in_tratte", pkidTubiInTratte, caller, false);
    // A refused or failed placing leaves the duct alone. A placing that was not live had nothing
    // written for it, so returning without finish() loses nothing.
    if (answer != deleteOutcomeText(DeleteOutcome::Ok) || !live)
        return answer;
    // The commit covers both deletions. If the duct lies in another infrastructure too,
    // deleteTuboNoLock returns true without touching it and the placing's removal alone is
    // committed. An empty duct code ends in Ko before finish(), so the placing is not committed
    // either.
    if (duct.isEmpty() || !op.finish(deleteTuboNoLock(duct, inf)))
        return deleteOutcomeText(DeleteOutcome::Ko);
    return answer;
}

// --- terminations and single rows

bool RecordsModel::deleteTerminazione(int pkidTerm)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_terminazione_op");
    return op.begin() && op.finish(deleteTerminazioneNoLock(pkidTerm));
}

bool RecordsModel::deleteTerminazioneNoLock(int pkidTerm)
{
    const char* caller = "RecordsModel::deleteTerminazione";
    Savepoint scope(m_db, "delete_terminazione", &m_scopeJournal);
    if (!scope.begin())
        return false;
    bool ok;
    // In format 1 several node rows may share a drop. If T1 and T2 both refer to D1, deleting T1
    // leaves D1 live and deleting T2 then marks it. The drop update is not tied to this
    // termination: it marks each live drop without a live reference. The test for null is needed
    // because in SQL a null in a "not in" list keeps the condition from being true, and no drop
    // would be marked.
    if (currentFormat() == 1) {
        ok = lifecycle::exec(m_db,
                             QStringLiteral("update terminazione_nodi set source=3, dt_local=datetime('now'), "
                                            "id_master=NULL where pkid=? and source!=3"),
                             {pkidTerm}, caller);
        // A drop goes once no live node row refers to it any more.
        ok = ok
            && lifecycle::exec(m_db,
                               QStringLiteral("update terminazione_drop set source=3, dt_local=datetime('now'), "
                                              "id_master=NULL where source!=3 and code not in (select code_drop from "
                                              "terminazione_nodi where source!=3 and code_drop is not null)"),
                               {}, caller);
        // Purged after both updates, since the drop update has to see which node rows are still
        // live.
        for (const char* table : {"terminazione_nodi", "terminazione_drop"}) {
            if (ok && !m_scopeJournal.purgeLater(QLatin1String(table)))
                ok = lifecycle::exec(m_db, QStringLiteral("delete from %1 where source=3 and created=1").arg(QLatin1String(table)),
                                     {}, caller);
        }
    } else {
        ok = softDeleteRows(m_db, QStringLiteral("terminazione"), {{"pkid", pkidTerm}}, caller, &m_scopeJournal);
    }
    // The tree entry follows the commit of the outermost scope.
    if (ok)
        m_scopeJournal.remove(NttSpatialIndex::Terminazione, pkidTerm);
    return ok && scope.release();
}

bool RecordsModel::deleteRoeCivici(int roeCivicoPkid)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_roe_civici");
    return op.begin()
        && op.finish(softDeleteRows(m_db, QStringLiteral("roe_civici"), {{"pkid", roeCivicoPkid}},
                                    "RecordsModel::deleteRoeCivici", &m_scopeJournal));
}

bool RecordsModel::deletePoi(const QString& poiCode)
{
    DbLocker locker(m_work);
    // The row is really deleted, with no source=3 mark left behind. As a single statement it needs
    // no operation scope.
    return lifecycle::exec(m_db, QStringLiteral("delete from poi where code=?"), {poiCode}, "RecordsModel::deletePoi");
}

bool RecordsModel::deleteNtt(const QString& code, const QString& tname)
{
    // A table name cannot be bound as a value and goes into the SQL text, so it must be a known
    // table before either statement is built.
    if (!DBase::isSchemaTable(tname))
        return false;
    DbLocker locker(m_work);
    const int pkid = lifecycle::value(m_db, QStringLiteral("select pkid from %1 where code=?").arg(tname), {code},
                                      "RecordsModel::deleteNtt")
                         .toInt();
    // No row with this code gives 0 through toInt(), and having nothing to delete counts as
    // success. If several rows share the code, just the one whose pkid was read is deleted.
    if (pkid <= 0)
        return true;
    return lifecycle::exec(m_db, QStringLiteral("delete from %1 where pkid=?").arg(tname), {pkid}, "RecordsModel::deleteNtt");
}

// --- memberships and registry links

bool RecordsModel::deleteAllGruppiNtt(const QString& nttCode, const QString& tname)
{
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_gruppi_ntt_op");
    return op.begin() && op.finish(deleteAllGruppiNttNoLock(nttCode, tname));
}

bool RecordsModel::deleteAllGruppiNttNoLock(const QString& nttCode, const QString& tname)
{
    const char* caller = "RecordsModel::deleteAllGruppiNtt";
    // tname becomes part of the SQL text, so anything but the two membership tables is refused
    // before a statement is built.
    if (tname != QLatin1String("ntt_gr_nodi") && tname != QLatin1String("ntt_gr_tratte"))
        return false;
    // The groups are read and queued before the memberships are marked, because the query finds
    // live memberships only.
    QVariantList groups;
    lifecycle::column(m_db,
                      QStringLiteral("select distinct code_gr_master from %1 where code_ntt=? and source!=3").arg(tname),
                      {nttCode}, caller, groups);
    for (const QVariant& group : groups)
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, group.toString(), false);
    Savepoint scope(m_db, "delete_gruppi_ntt", &m_scopeJournal);
    bool ok = scope.begin()
        && lifecycle::exec(m_db,
                           QStringLiteral("update %1 set source=3, dt_local=datetime('now'), id_master=NULL "
                                          "where source!=3 and code_ntt=?")
                               .arg(tname),
                           {nttCode}, caller);
    // Both membership tables are purged, although the update above marked rows in tname alone.
    for (const char* table : {"ntt_gr_nodi", "ntt_gr_tratte"}) {
        if (ok && !m_scopeJournal.purgeLater(QLatin1String(table)))
            ok = lifecycle::exec(m_db, QStringLiteral("delete from %1 where source=3 and created=1").arg(QLatin1String(table)),
                                 {}, caller);
    }
    ok = ok && sweepSessionGroupNoLock(tname);
    // The groups' counters are refreshed by the operation that called this, in its scope.
    return ok && scope.release();
}

bool RecordsModel::deleteAnagraficaNodi(const QString& codeNode, const QString& codeAnagrafica)
{
    bool ok;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_anagrafica_nodi");
        ok = op.begin() && op.finish(deleteAnagraficaNodiNoLock(codeNode, codeAnagrafica));
    }
    // The map filters nodes by their registry links.
    noteReload(ReloadNotice::Nodes);
    mapChanged();
    return ok;
}

// An empty codeAnagrafica removes all registry links of the node, which is how deleteNodeNoLock
// uses it; otherwise node and registry code must both match.
bool RecordsModel::deleteAnagraficaNodiNoLock(const QString& codeNode, const QString& codeAnagrafica)
{
    const char* caller = "RecordsModel::deleteAnagraficaNodi";
    const bool ok = codeAnagrafica.isEmpty()
        ? softDeleteRows(m_db, QStringLiteral("anagrafica_nodi"), {{"code_ntt", codeNode}}, caller, &m_scopeJournal)
        : softDeleteRows(m_db, QStringLiteral("anagrafica_nodi"), {{"code_ntt", codeNode}, {"code_anagrafica", codeAnagrafica}},
                         caller, &m_scopeJournal);
    m_cacheHolder.appendNodo(CacheHolder::QueueAnagNodi, codeNode, false);
    return ok;
}
