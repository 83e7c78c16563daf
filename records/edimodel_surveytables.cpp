// The older survey tables (nodes, segments, segment_details, node_pipes). The schema does
// not create them; without them the operations answer their defaults.
#include "recordsmodel.h"
#include "lifecyclesql.h"

#include <QDebug>
#include <QSqlRecord>

// Returns the pipe data of one side of a node. The map has the same keys whether a row was read or
// the defaults were filled in, so callers need not tell the two cases apart.
QVariantMap RecordsModel::getNodePipeDetail(const QString& nodeCode, int side)
{
    const char* caller = "RecordsModel::getNodePipeDetail";
    DbLocker locker(m_work);
    QVariantMap result;
    // The order of this list is the order of the select, and an index in it is also the result
    // column. It ends up with 28 names (2 + 9 + 9 + 8), so notes, added in the query text, is read
    // at index 28.
    QStringList columns{"diameter_mm_1", "num_tubi"};
    for (int i = 1; i <= 9; ++i)
        columns << QStringLiteral("occ_tubo_%1").arg(i);
    for (int i = 1; i <= 9; ++i)
        columns << QStringLiteral("saturo%1").arg(i);
    // Starts at 2 because diameter_mm_1 already opens the list.
    for (int i = 2; i <= 9; ++i)
        columns << QStringLiteral("diameter_mm_%1").arg(i);
    QSqlQuery q(m_db);
    bool read = false;
    if (lifecycle::tableExists(m_db, QStringLiteral("node_pipes"), caller)
        && lifecycle::run(q,
                          QStringLiteral("select %1,notes from node_pipes where code=? and side=?")
                              .arg(columns.join(QLatin1Char(','))),
                          {nodeCode, side}, caller)) {
        // Should several rows match, each overwrites the values of the one before, so the last one
        // read stays.
        while (q.next()) {
            read = true;
            for (int i = 0; i < columns.size(); ++i) {
                QString key = columns.at(i);
                // The columns are named saturo1 to saturo9 but the keys satura_1 to satura_9, as
                // in the defaults below. The other names contain no such text and pass unchanged.
                key.replace(QLatin1String("saturo"), QLatin1String("satura_"));
                result.insert(key, q.value(i).toInt());
            }
            result.insert(QStringLiteral("notes"), q.value(columns.size()).toString());
        }
        // next returns false both at the end of the rows and on an error; lastError tells them
        // apart. Rows read before the error are kept.
        if (q.lastError().isValid())
            qDebug() << caller << "Db error:" << q.lastError().text();
    }
    // The defaults replace a missing row, not single null values: a null diameter in a stored row
    // is returned as 0, not 40.
    if (!read) {
        result.insert(QStringLiteral("num_tubi"), 1);
        for (int i = 1; i <= 9; ++i) {
            result.insert(QStringLiteral("occ_tubo_%1").arg(i), 0);
            result.insert(QStringLiteral("diameter_mm_%1").arg(i), 40);
            result.insert(QStringLiteral("satura_%1").arg(i), 0);
        }
        result.insert(QStringLiteral("notes"), QString());
    }
    return result;
}

QVariantMap RecordsModel::getSegmentDetails(const QString& segmentCode)
{
    const char* caller = "RecordsModel::getSegmentDetails";
    DbLocker locker(m_work);
    static const QStringList columns{"pkid", "segment_type", "diameter_cm", "occupation", "status", "obstruction_cm",
                                     "notes", "proprietario", "posa_area", "diam_testa", "numero_cav", "nome",
                                     "notes_on_map", "sondata", "fk_pavi", "utilizzab", "fruibilit", "source",
                                     "numero_cav_orig", "fl_tecnologica"};
    // Columns not listed here go through toInt, so a null or a text that is not a number becomes
    // 0. A new text column must be added to both lists.
    static const QStringList texts{"notes", "nome", "fruibilit"};
    QVariantMap result;
    if (!lifecycle::tableExists(m_db, QStringLiteral("segment_details"), caller))
        return result;
    QSqlQuery q(m_db);
    const bool ran = lifecycle::run(
        q, QStringLiteral("select %1 from segment_details where code=?").arg(columns.join(QLatin1Char(','))),
        {segmentCode}, caller);
    if (ran && q.next()) {
        for (int i = 0; i < columns.size(); ++i) {
            const QString& key = columns.at(i);
            result.insert(key, texts.contains(key) ? QVariant(q.value(i).toString()) : QVariant(q.value(i).toInt()));
        }
    }
    // Releases the first statement before the same query object is used for the second.
    q.finish();
    // Depends on the first query having run, not on its having found a row. A segment without
    // details can therefore return a map holding just created.
    if (ran && lifecycle::tableExists(m_db, QStringLiteral("segments"), caller)
        && lifecycle::run(q, QStringLiteral("select created from segments where code=?"), {segmentCode}, caller)
        && q.next())
        result.insert(QStringLiteral("created"), q.value(0).toInt());
    return result;
}

// Updates an existing node and does not insert one: an unknown code returns false.
bool RecordsModel::saveNode(const QString& nodeCode, int node_type, int node_schema, int lunghezza_cm, int altezza_cm,
                            int profondita_cm, int diameter_cm, int obstructed, const QString& notes,
                            const QString& nome, const QString& indirizzo, const QString& civico, int source,
                            int tim_type, int photo_ok, int notes_on_map, int aperto, int utilizzab,
                            const QString& stato, int prop, const QString& dim_poz)
{
    bool ok;
    {
        DbLocker locker(m_work);
        const auto nullIfEmpty = [](const QString& s) { return s.isEmpty() ? QVariant(QVariant::String) : QVariant(s); };
        // A negative source asks for the change rule; a deleted row is never revived by it.
        const QString sourceSet = source >= 0 ? QStringLiteral("source=?") : QLatin1String(lifecycle::kChangeSource);
        // The values follow the placeholders by position: 19 here, then source when it is given,
        // then the code for the where clause. That makes 21 with a source of 0 or more and 20 with
        // a negative one, whose rule takes no value. An empty stato or dim_poz is stored as NULL.
        QVariantList values{node_type, node_schema, lunghezza_cm, altezza_cm, profondita_cm, diameter_cm, obstructed,
                            notes, nome, indirizzo, civico, tim_type, photo_ok, notes_on_map, aperto, utilizzab,
                            nullIfEmpty(stato), prop, nullIfEmpty(dim_poz)};
        if (source >= 0)
            values << source;
        values << nodeCode;
        int changed = 0;
        ok = lifecycle::tableExists(m_db, QStringLiteral("nodes"), "RecordsModel::saveNode")
            && lifecycle::exec(m_db,
                               QStringLiteral("update nodes set node_type=?, node_schema=?, lunghezza_cm=?, altezza_cm=?, "
                                              "profondita_cm=?, diameter_cm=?, obstructed=?, notes=?, nome=?, "
                                              "indirizzo=?, civico=?, tim_type=?, photo_ok=?, notes_on_map=?, aperto=?, "
                                              "utilizzab=?, stato=?, prop=?, dim_poz=?, %1 where code=?%2")
                                   .arg(sourceSet, source >= 0 ? QString() : QStringLiteral(" and source!=3")),
                               values, "RecordsModel::saveNode", &changed);
        // Success means exactly one row changed; no match, or several rows with the same code,
        // gives false.
        ok = ok && changed == 1;
    }
    // Sent after the lock is released, and also when the save failed.
    noteReload(ReloadNotice::Nodes);
    mapChanged();
    return ok;
}
