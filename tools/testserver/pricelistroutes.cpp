// The price-list editor's services of the project-server double: lots and their items are
// saved and deleted one row a request.
//
// POST S/setLotti {"data":[[code, intervento, lotto, descrizione, formato, sql_group_1|null,
//   sql_group_2|null]]} replaces or adds the lot by code;
// POST S/setVoci {"data":[[code_lotto, code, descrizione, uom, prezzo_cent, jsElig|null, jsValue|null,
//   testData|null, total_formula|null]]} replaces or adds the item of an existing lot;
// POST S/delLotti {"data":[[code]]} deletes the lot with its items; POST S/delVoci
//   {"data":[[code_lotto, code]]} deletes one item.
// Each change moves the lot's dt_update and the lot list's date to the double's clock, so
// that the client's decode and lot synchronisations fetch again. A short or mistyped row,
// an empty code, an unknown lot or item answers {"status":"KO"}; success {"status":"ok"}.
// The requests name no requester: the double demands only the API account.
#include "projectroutes.h"
#include "routehelpers.h"
#include "sqlstatement.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kvtest {

namespace {

// The single row of a body {"data":[row]} with at least `size` positions.
bool bodyRow(const std::string& body, int size, QJsonArray* row)
{
    const QJsonArray data = parseObject(body).value(QLatin1String("data")).toArray();
    if (data.size() != 1 || !data.at(0).isArray())
        return false;
    *row = data.at(0).toArray();
    return row->size() >= size;
}

bool isText(const QJsonValue& v)
{
    return v.isString();
}

bool isTextOrNull(const QJsonValue& v)
{
    return v.isString() || v.isNull();
}

std::string text(const QJsonArray& row, int i)
{
    return row.at(i).toString().toStdString();
}

bool lotExists(ProjectStore& store, const std::string& code)
{
    SqlStatement q(store.handle(), "select 1 from lotti where code=?");
    q.bind(1, code);
    return q.step();
}

bool setLot(ProjectStore& store, const QJsonArray& row)
{
    for (int i = 0; i < 4; ++i)
        if (!isText(row.at(i)))
            return false;
    if (!row.at(4).isDouble() || !isTextOrNull(row.at(5)) || !isTextOrNull(row.at(6)) || text(row, 0).empty())
        return false;
    {
        auto guard = store.lock();
        SqlStatement q(store.handle(),
                       "insert into lotti(code, intervento, lotto, descrizione, dt_update, formato, sql_group_1, "
                       "sql_group_2) values(?1,?2,?3,?4,'19700101000000',?5,?6,?7) on conflict(code) do update set "
                       "intervento=?2, lotto=?3, descrizione=?4, formato=?5, sql_group_1=?6, sql_group_2=?7");
        for (int i = 0; i < 4; ++i)
            q.bind(i + 1, text(row, i));
        q.bind(5, int(row.at(4).toDouble()));
        q.bindTextOrNull(6, text(row, 5));
        q.bindTextOrNull(7, text(row, 6));
        if (!q.run())
            return false;
    }
    return !store.bumpLot(text(row, 0)).empty();
}

bool setItem(ProjectStore& store, const QJsonArray& row)
{
    for (int i = 0; i < 4; ++i)
        if (!isText(row.at(i)))
            return false;
    for (int i = 5; i < 9; ++i)
        if (!isTextOrNull(row.at(i)))
            return false;
    if (!row.at(4).isDouble() || text(row, 0).empty() || text(row, 1).empty())
        return false;
    {
        auto guard = store.lock();
        if (!lotExists(store, text(row, 0)))
            return false;
        QJsonArray stored;
        for (int i = 0; i < 9; ++i)
            stored.append(row.at(i));
        const std::string json = QJsonDocument(stored).toJson(QJsonDocument::Compact).toStdString();
        SqlStatement update(store.handle(), "update voci set row=? where code_lotto=? and code=?");
        update.bind(1, json);
        update.bind(2, text(row, 0));
        update.bind(3, text(row, 1));
        if (!update.run())
            return false;
        if (sqlite3_changes(store.handle()) == 0) {
            SqlStatement insert(store.handle(),
                                "insert into voci(code_lotto, code, pos, row) select ?1, ?2, "
                                "coalesce(max(pos), -1) + 1, ?3 from voci where code_lotto=?1");
            insert.bind(1, text(row, 0));
            insert.bind(2, text(row, 1));
            insert.bind(3, json);
            if (!insert.run())
                return false;
        }
    }
    return !store.bumpLot(text(row, 0)).empty();
}

bool deleteLot(ProjectStore& store, const QJsonArray& row)
{
    if (!isText(row.at(0)) || text(row, 0).empty())
        return false;
    {
        auto guard = store.lock();
        if (!lotExists(store, text(row, 0)))
            return false;
        SqlTransaction tx(store.handle());
        for (const char* sql : {"delete from voci where code_lotto=?", "delete from lotti where code=?"}) {
            SqlStatement q(store.handle(), sql);
            q.bind(1, text(row, 0));
            if (!q.run())
                return false;
        }
        if (!tx.commit())
            return false;
    }
    return !store.bumpTable("COMPUTO_LOTTI").empty();
}

bool deleteItem(ProjectStore& store, const QJsonArray& row)
{
    if (!isText(row.at(0)) || !isText(row.at(1)) || text(row, 0).empty() || text(row, 1).empty())
        return false;
    {
        auto guard = store.lock();
        SqlStatement q(store.handle(), "delete from voci where code_lotto=? and code=?");
        q.bind(1, text(row, 0));
        q.bind(2, text(row, 1));
        if (!q.run() || sqlite3_changes(store.handle()) != 1)
            return false;
    }
    return !store.bumpLot(text(row, 0)).empty();
}

} // namespace

void addPriceListRoutes(TestServer& server, ProjectStore& store)
{
    using Change = bool (*)(ProjectStore&, const QJsonArray&);
    const std::pair<const char*, std::pair<int, Change>> services[] = {
        {"setLotti", {7, &setLot}},
        {"setVoci", {9, &setItem}},
        {"delLotti", {1, &deleteLot}},
        {"delVoci", {2, &deleteItem}},
    };
    for (const auto& [name, rule] : services) {
        const int size = rule.first;
        const Change change = rule.second;
        server.route("POST", servicePath(name), [&store, size, change](const httplib::Request& req,
                                                                       httplib::Response& res) {
            QJsonArray row;
            answerStatus(res, bodyRow(req.body, size, &row) && change(store, row) ? "ok" : "KO");
        });
    }
}

} // namespace kvtest
