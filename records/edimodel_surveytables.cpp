// The older survey tables (nodes, segments, segment_details, node_pipes). The schema does
// not create them; without them the operations answer their defaults.
#include "edimodel.h"
#include "lifecyclesql.h"

#include <QDebug>
#include <QSqlRecord>

QVariantMap EdiModel::getNodePipeDetail(QString nodeCode, int side)
{
    DbLocker locker(this);
    QVariantMap result;
    QStringList columns{"diameter_mm_1", "num_tubi"};
    for (int i = 1; i <= 9; ++i)
        columns << QStringLiteral("occ_tubo_%1").arg(i);
    for (int i = 1; i <= 9; ++i)
        columns << QStringLiteral("saturo%1").arg(i);
    for (int i = 2; i <= 9; ++i)
        columns << QStringLiteral("diameter_mm_%1").arg(i);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("select %1,notes from node_pipes where code=? and side=?").arg(columns.join(QLatin1Char(','))));
    q.bindValue(0, nodeCode);
    q.bindValue(1, side);
    bool read = false;
    if (q.exec()) {
        while (q.next()) {
            read = true;
            for (int i = 0; i < columns.size(); ++i) {
                QString key = columns.at(i);
                key.replace(QLatin1String("saturo"), QLatin1String("satura_"));
                result.insert(key, q.value(i).toInt());
            }
            result.insert(QStringLiteral("notes"), q.value(columns.size()).toString());
        }
    }
    if (q.lastError().isValid())
        qDebug() << "EdiModel::getNodePipeDetail" << "Db error:" << q.lastError().text();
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

QVariantMap EdiModel::getSegmentDetails(QString segmentCode)
{
    DbLocker locker(this);
    static const QStringList columns{"pkid", "segment_type", "diameter_cm", "occupation", "status", "obstruction_cm",
                                     "notes", "proprietario", "posa_area", "diam_testa", "numero_cav", "nome",
                                     "notes_on_map", "sondata", "fk_pavi", "utilizzab", "fruibilit", "source",
                                     "numero_cav_orig", "fl_tecnologica"};
    static const QStringList texts{"notes", "nome", "fruibilit"};
    QVariantMap result;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("select %1 from segment_details where code=?").arg(columns.join(QLatin1Char(','))));
    q.bindValue(0, segmentCode);
    const bool ran = q.exec();
    if (ran && q.next()) {
        for (int i = 0; i < columns.size(); ++i) {
            const QString& key = columns.at(i);
            result.insert(key, texts.contains(key) ? QVariant(q.value(i).toString()) : QVariant(q.value(i).toInt()));
        }
    }
    q.finish();
    if (ran) {
        q.prepare(QStringLiteral("select created from segments where code=?"));
        q.bindValue(0, segmentCode);
        if (q.exec() && q.next())
            result.insert(QStringLiteral("created"), q.value(0).toInt());
    }
    if (q.lastError().isValid())
        qDebug() << "EdiModel::getSegmentDetails" << "Db error:" << q.lastError().text();
    return result;
}

bool EdiModel::saveNode(QString nodeCode, int node_type, int node_schema, int lunghezza_cm, int altezza_cm,
                        int profondita_cm, int diameter_cm, int obstructed, QString notes, QString nome,
                        QString indirizzo, QString civico, int source, int tim_type, int photo_ok, int notes_on_map,
                        int aperto, int utilizzab, QString stato, int prop, QString dim_poz)
{
    bool ok;
    {
        DbLocker locker(this);
        const auto nullIfEmpty = [](const QString& s) { return s.isEmpty() ? QVariant(QVariant::String) : QVariant(s); };
        // A negative source asks for the change rule; a deleted row is never revived by it.
        const QString sourceSet = source >= 0 ? QStringLiteral("source=?") : QLatin1String(lifecycle::kChangeSource);
        QVariantList values{node_type, node_schema, lunghezza_cm, altezza_cm, profondita_cm, diameter_cm, obstructed,
                            notes, nome, indirizzo, civico, tim_type, photo_ok, notes_on_map, aperto, utilizzab,
                            nullIfEmpty(stato), prop, nullIfEmpty(dim_poz)};
        if (source >= 0)
            values << source;
        values << nodeCode;
        int changed = 0;
        ok = lifecycle::exec(m_db,
                             QStringLiteral("update nodes set node_type=?, node_schema=?, lunghezza_cm=?, altezza_cm=?, "
                                            "profondita_cm=?, diameter_cm=?, obstructed=?, notes=?, nome=?, "
                                            "indirizzo=?, civico=?, tim_type=?, photo_ok=?, notes_on_map=?, aperto=?, "
                                            "utilizzab=?, stato=?, prop=?, dim_poz=?, %1 where code=?%2")
                                 .arg(sourceSet, source >= 0 ? QString() : QStringLiteral(" and source!=3")),
                             values, "EdiModel::saveNode", &changed);
        ok = ok && changed == 1;
    }
    nodesNeedReload = true;
    emit mapNeedRelead();
    return ok;
}
