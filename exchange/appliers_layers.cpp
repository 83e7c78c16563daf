// Appliers that do not replace by code: the background layers, emptied and refilled as a
// whole, and the objects of the current variant.
#include <QDebug>
#include <QJsonArray>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

#include "exchangemodel.h"
#include "jsonrow.h"
#include "replyfields.h"
#include "replyrows.h"
#include "savepoint.h"
#include "sqlitehandle.h"

namespace {

struct LayerTable
{
    const char* name;
    JsonRowBinder::Shape shape; // the geometry type of the table's map source
    std::vector<std::pair<const char*, bool>> extras; // from position 6: column, integer
};

// The seven tables a background-layer reply may fill; the name goes into SQL text and
// into a settings key, so nothing else is accepted.
const LayerTable* layerTable(const QString& layer)
{
    static const LayerTable tables[] = {
        {"planimetria", JsonRowBinder::Shape::Lines, {}},
        {"strade", JsonRowBinder::Shape::Lines, {}},
        {"cno", JsonRowBinder::Shape::Areas, {}},
        {"ripristini", JsonRowBinder::Shape::Areas, {}},
        {"grafo", JsonRowBinder::Shape::Lines, {{"stato", false}}},
        {"civici", JsonRowBinder::Shape::AsIs,
         {{"v_type", false}, {"v_name", false}, {"ebw_indiri", false}, {"ebw_frazio", false}, {"address_nu", false},
          {"ebw_fis_na", false}, {"ebw_codice", false}}},
        {"aree_marvesta", JsonRowBinder::Shape::Areas, {{"fk_area_class", true}}},
    };
    for (const LayerTable& t : tables) {
        if (layer == QLatin1String(t.name))
            return &t;
    }
    return nullptr;
}

constexpr auto kLayerApplier = "ExchangeModel::updatePlanimetria";
constexpr auto kVariantApplier = "ExchangeModel::updateVariantiNtts";

} // namespace

bool ExchangeModel::updatePlanimetria(JsonRowBinder& binder, const ReplyRows& rows, const QString& layer)
{
    const LayerTable* table = layerTable(layer);
    if (!table) {
        qDebug() << kLayerApplier << "refused layer name" << layer;
        return false;
    }
    DbLocker locker(m_work);
    Savepoint scope(m_db, "kv_layer");
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!scope.begin() || !q.exec(QStringLiteral("delete from %1").arg(layer))) {
        qDebug() << kLayerApplier << "Db error:" << (q.lastError().isValid() ? q.lastError().text() : scope.errorText());
        return false;
    }

    QString names = QStringLiteral("code,id_master,source,notes,geom,xmin,ymin,xmax,ymax,tipo");
    QString marks = QStringLiteral("?,?,?,?,?,?,?,?,?,?");
    for (const auto& extra : table->extras) {
        names += QLatin1Char(',') + QLatin1String(extra.first);
        marks += QStringLiteral(",?");
    }
    // Rows are inserted on the SQLite handle: Qt's per-execution cost would otherwise be most
    // of a large layer's time.
    sqlite3* handle = sqliteHandle(m_db);
    const QByteArray insertSql = QStringLiteral("INSERT INTO %1(%2,created) VALUES(%3,?)").arg(layer, names, marks).toUtf8();
    SqliteQuery insert(handle, insertSql.constData());
    if (!insert.isValid()) {
        qDebug() << kLayerApplier << "Db error:" << QString::fromUtf8(sqlite3_errmsg(handle));
        return false;
    }
    binder.setQuery(&insert);
    binder.shape = table->shape;
    // Positions 0 to 5 are every layer's: a shorter row is of another shape. The extra
    // columns may be left out (a short civici row has no address). A value of another type
    // would be stored as 0 or NULL.
    constexpr int rowLength = 6;
    using replyfields::Kind;
    // The id, the code and the source must hold a value (a feature with a null id would read
    // as never sent), and so must the geometry where the table cannot store a row without it.
    QSqlQuery geometryRule(m_db);
    const bool geometryNeeded =
        geometryRule.exec(QStringLiteral("select 1 from pragma_table_info('%1') where name='geom' and \"notnull\"=1 "
                                         "and dflt_value is null")
                              .arg(layer))
        && geometryRule.next();
    geometryRule.finish();
    std::vector<Kind> kinds = {Kind::Key, Kind::Code, Kind::IntValue, Kind::Text,
                               geometryNeeded ? Kind::Code : Kind::Text, Kind::Text};
    for (const auto& extra : table->extras)
        kinds.push_back(extra.second ? Kind::Int : Kind::Text);
    bool ok = true;
    for (int r = 0; r < rows.size(); ++r) {
        const ReplyRow row = rows.row(r);
        if (!replyfields::isRow(row, kinds, rowLength)) {
            qDebug() << kLayerApplier << "a row of" << layer << "is not an array of at least" << rowLength
                     << "positions of their types";
            replyfields::wrongShape(kLayerApplier, "data");
            ok = false;
            break;
        }
        binder.loadRow(row, 0, 1);
        binder.appendText(binder.code);
        binder.appendInt(binder.idMaster);
        binder.bindInt(2, true);
        binder.bindString(3);
        binder.bindGeometry(4, true, 0);
        binder.bindString(5);
        int position = 6;
        for (const auto& extra : table->extras) {
            if (extra.second)
                binder.bindInt(position++, true);
            else
                binder.bindString(position++);
        }
        binder.appendInt(0);
        if (binder.geometryFailed()) {
            qDebug() << kLayerApplier << "unreadable geometry in row" << binder.code;
            replyfields::wrongShape(kLayerApplier, "data");
            ok = false;
        } else if (!insert.exec()) {
            qDebug() << kLayerApplier << "Db error:" << insert.lastError();
            ok = false;
        }
        if (!ok)
            break;
    }
    binder.clearQuery();
    binder.shape = JsonRowBinder::Shape::AsIs;
    insert.finish();
    q.finish();
    if (!ok)
        return false; // the scope rolls back: the layer keeps its rows and its setting
    if (!scope.release()) {
        qDebug() << kLayerApplier << "Db error:" << scope.errorText();
        return false;
    }
    return setSettingNoLock(QStringLiteral("load_source_%1").arg(layer), QStringLiteral("1"));
}

bool ExchangeModel::updateVariantiNtts(JsonRowBinder& binder, const QJsonArray& rows, bool /*orig*/)
{
    DbLocker locker(m_work);
    // Lookups from an object to the node or route whose change marker it sets.
    enum Statement { Replace, InfAb, Items, NodiSheath, ReteAb, TratteInfAb, TubiAb, TratteSheath, MarkRoute, MarkNode };
    static const char* const sql[] = {
        "REPLACE into varianti_ntts(fk_table,code_ntt) values(:1,:2)",
        "select code_node from nodi_inf_ab where code=?",
        "select code_node from nodi_items where code=?",
        "select code_node from nodi_sheath where code=?",
        "select code_node from nodi_rete_ab where code=?",
        "select code_tratta from tratte_inf_ab where code=?",
        "select code_tratta from tratte_tubi_ab where code=?",
        "select code_tratta from tratte_sheath where code=?",
        "update tratte_ln set cache_modi=1 where code=:2 and cache_modi=0",
        "update nodi_pt set cache_modi=1 where code=:2 and cache_modi=0",
    };
    std::vector<QSqlQuery> st;
    bool prepared = true;
    for (const char* text : sql) {
        st.emplace_back(m_db);
        st.back().setForwardOnly(true);
        if (!st.back().prepare(QLatin1String(text))) {
            qDebug() << kVariantApplier << "Db error:" << st.back().lastError().text();
            prepared = false;
            break;
        }
    }
    Savepoint scope(m_db, "kv_variant");
    if (!scope.begin()) {
        qDebug() << kVariantApplier << "Db error:" << scope.errorText();
        return false;
    }
    QSet<QString> nodes;
    QSet<QString> routes;
    bool ok = prepared;
    const auto lookup = [&st](int which, const QString& code, QSet<QString>& into) {
        QSqlQuery& q = st[size_t(which)];
        q.bindValue(0, code);
        if (q.exec() && q.next())
            into.insert(q.value(0).toString());
        q.finish();
    };
    for (int i = 0; ok && i < rows.size(); ++i) {
        // [kind, code]: anything else is of another shape.
        if (!replyfields::isRow(rows.at(i), {replyfields::Kind::IntValue, replyfields::Kind::Code}, 2)) {
            qDebug() << kVariantApplier << "row" << i << "is not an array of kind and code";
            replyfields::wrongShape(kVariantApplier, "data");
            ok = false;
            break;
        }
        binder.loadRow(rows.at(i).toArray(), 0, 1);
        QSqlQuery& replace = st[Replace];
        replace.bindValue(0, binder.idMaster);
        replace.bindValue(1, binder.code.isEmpty() ? binder.nullText : QVariant(binder.code));
        if (!replace.exec()) {
            qDebug() << kVariantApplier << "Db error:" << replace.lastError().text();
            ok = false;
            break;
        }
        switch (binder.idMaster) {
        case 1: nodes.insert(binder.code); break;
        case 3: routes.insert(binder.code); break;
        case 2: lookup(InfAb, binder.code, nodes); break;
        case 5: lookup(ReteAb, binder.code, nodes); break;
        case 26: lookup(NodiSheath, binder.code, nodes); break;
        case 28: lookup(Items, binder.code, nodes); break;
        case 4: lookup(TratteInfAb, binder.code, routes); break;
        case 7: lookup(TratteSheath, binder.code, routes); break;
        case 11:
        case 27: lookup(TubiAb, binder.code, routes); break;
        default: break; // stored, marks nothing
        }
    }
    if (prepared) {
        for (const QString& code : nodes) {
            st[MarkNode].bindValue(0, code);
            st[MarkNode].exec();
        }
        for (const QString& code : routes) {
            st[MarkRoute].bindValue(0, code);
            st[MarkRoute].exec();
        }
    }
    for (QSqlQuery& q : st)
        q.finish();
    if (!ok)
        return false;
    if (!scope.release()) {
        qDebug() << kVariantApplier << "Db error:" << scope.errorText();
        return false;
    }
    return true;
}
