// The project-server double: the services of the project server under both of its bases,
// the production one ("/tivel/...") and the test one ("/tiveldev/..."), over a ProjectStore.
//
// Controls (not recorded), besides the server's own:
//   POST /_ctl/version  {"ver_win"?, "min_win"?, "uri_win"?, ..., "reset"?}  change the version
//                       reply (null drops a key); the reply is {the version reply}
//   GET  /_ctl/clock    {"utc": "yyyyMMddHHmmss"}
//   POST /_ctl/clock    {"utc"?, "advance"?: seconds, "run"?: bool}  set or move the clock
//   POST /_ctl/bump     {"table" | "lotto", "dt_update"?}  a change of one decode table or lot
//                       now (or at dt_update); the reply is {"dt_update": the new time}
#include "projectroutes.h"
#include "routehelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kvtest {

namespace {

void addProjectServiceRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    server.route("GET", servicePath("ver"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (q.value("sw") != kWorkApp)
            return refuse(res, 400, "sw must be " + std::string(kWorkApp));
        QJsonObject reply = store.versionReply();
        if (!reply.contains(QLatin1String("uri_win")))
            reply.insert(QStringLiteral("uri_win"),
                         QString::fromStdString(TestServer::selfBase(req) + "/" + req.matches[1].str()
                                                + "/services/kvcoll/package/KVCOLL_update.zip"));
        writeJson(res, reply);
    });

    server.route("GET", apiPath("firstRun"), [&store](const httplib::Request&, httplib::Response& res) {
        QJsonObject o;
        o.insert(QStringLiteral("client_seed"), QString::fromStdString(store.issueSeed()));
        writeJson(res, o);
    });

    server.route("GET", servicePath("syncTime"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        const std::string last = q.value("dt_last");
        if (!q.has("dt_last") || (!last.empty() && !isWireTime(last)))
            return refuse(res, 400, "dt_last must be empty or yyyyMMddHHmmss");
        // Asked with the time of an upload, it answers that time: the next synchronisation
        // then asks for every change from there on.
        QJsonObject o;
        o.insert(QStringLiteral("dt_local"), QString::fromStdString(last.empty() ? store.nowText() : last));
        writeJson(res, o);
    });

    server.route("GET", servicePath("decoUpdates"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (q.value("version") != std::to_string(kDecoVersion))
            return refuse(res, 400, "version must be " + std::to_string(kDecoVersion));
        if (!checkApp(q, res))
            return;
        if (!q.value("dt_data").empty() && !isWireTime(q.value("dt_data")))
            return refuse(res, 400, "dt_data must be empty or yyyyMMddHHmmss");
        ProjectStore::SyncLogEntry entry;
        bool ok = true;
        if (!q.value("project").empty())
            entry.project = integerValue(q.value("project"), &ok);
        if (!ok)
            return refuse(res, 400, "project must be a number");
        entry.format = int(integerValue(q.value("format", "0"), &ok));
        entry.usr = q.value("usr");
        entry.cli = q.value("cli");
        entry.ev = q.value("ev");
        entry.vari = q.value("vari");

        const std::string now = store.nowText();
        QJsonObject o;
        if (!omitsServerTime(store))
            o.insert(QStringLiteral("dt_utc"), QString::fromStdString(now));
        o.insert(QStringLiteral("dt_local"), QString::fromStdString(now));
        o.insert(QStringLiteral("id_log"), store.openSyncLog(entry));
        // With the time of the last synchronisation: the project's rows changed since, per table.
        QJsonArray data;
        const std::string since = q.value("dt_data");
        if (!since.empty()) {
            auto guard = store.lock();
            for (const auto& t : tableEdits(store, entry.project, nodes, since))
                data.append(QJsonObject{{QStringLiteral("table"), QString::fromStdString(t.first)},
                                        {QStringLiteral("edits"), t.second}});
        }
        o.insert(QStringLiteral("data"), data);
        QJsonArray tables;
        for (const auto& t : store.decodeTableTimes()) {
            QJsonObject row;
            row.insert(QStringLiteral("table"), QString::fromStdString(t.first));
            row.insert(QStringLiteral("dt_update"), QString::fromStdString(t.second));
            tables.append(row);
        }
        o.insert(QStringLiteral("tables"), tables);
        writeJson(res, o);
    });

    server.route("GET", servicePath("getDeco"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        if (!checkApp(q, res))
            return;
        std::string json;
        if (!store.decodeReply(q.value("table"), json))
            return refuse(res, 404, "no such decode table");
        res.set_content(json, "application/json");
    });

    server.route("GET", servicePath("getLotti"), [&store](const httplib::Request& req, httplib::Response& res) {
        // The price-list editor asks without an application code: every lot either way.
        if (req.has_param("work_app") && !checkApp(QueryItems(req), res, nullptr))
            return;
        res.set_content(store.lotsReply(), "application/json");
    });

    server.route("GET", servicePath("getVoci"), [&store](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        // The price-list editor asks without an application code.
        if (req.has_param("work_app") && !checkApp(q, res, nullptr))
            return;
        std::string json;
        if (!store.itemsReply(q.value("lotto"), json))
            return refuse(res, 404, "no such lot");
        res.set_content(json, "application/json");
    });
}

void addProjectControls(TestServer& server, ProjectStore& store)
{
    server.controlRoute("POST", "version", [&store](const httplib::Request& req, httplib::Response& res) {
        QJsonObject change = parseObject(req.body);
        const bool reset = change.value(QLatin1String("reset")).toBool();
        change.remove(QStringLiteral("reset"));
        store.changeVersionReply(change, reset);
        writeJson(res, store.versionReply());
    });

    auto clockReply = [&store](httplib::Response& res) {
        QJsonObject o;
        o.insert(QStringLiteral("utc"), QString::fromStdString(store.nowText()));
        writeJson(res, o);
    };
    server.controlRoute("GET", "clock", [clockReply](const httplib::Request&, httplib::Response& res) {
        clockReply(res);
    });
    server.controlRoute("POST", "clock", [&store, clockReply](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        if (o.contains(QLatin1String("utc"))) {
            const QDateTime t = wireTimeUtc(o.value(QLatin1String("utc")).toString());
            if (!t.isValid())
                return refuse(res, 400, "utc must be yyyyMMddHHmmss");
            store.setClock(t, o.value(QLatin1String("run")).toBool(false));
        }
        if (o.contains(QLatin1String("advance")))
            store.advanceClock(qint64(o.value(QLatin1String("advance")).toDouble()));
        clockReply(res);
    });

    server.controlRoute("POST", "bump", [&store](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        const std::string at = o.value(QLatin1String("dt_update")).toString().toStdString();
        if (!at.empty() && !isWireTime(at))
            return refuse(res, 400, "dt_update must be yyyyMMddHHmmss");
        std::string when;
        if (o.contains(QLatin1String("table")))
            when = store.bumpTable(o.value(QLatin1String("table")).toString().toStdString(), at);
        else if (o.contains(QLatin1String("lotto")))
            when = store.bumpLot(o.value(QLatin1String("lotto")).toString().toStdString(), at);
        else
            return refuse(res, 400, "table or lotto required");
        if (when.empty())
            return refuse(res, 404, "no such table or lot");
        QJsonObject reply;
        reply.insert(QStringLiteral("dt_update"), QString::fromStdString(when));
        writeJson(res, reply);
    });
}

} // namespace

void addProjectServerRoutes(TestServer& server, ProjectStore& store, const ProjectServerOptions& options)
{
    addProjectServiceRoutes(server, store, options.nodes);
    addProjectControls(server, store);
    addAccountRoutes(server, store);
    addProjectListRoutes(server, store, options.projects);
    addNetworkRoutes(server, store, options.nodes, options.demo);
    addAttachmentRoutes(server, store, options.nodes);
    // Uploads, backups and the synchronisation controls.
    addSyncRoutes(server, store, options.nodes);
    addBackgroundRoutes(server, store, options.nodes);
    // The price-list editor's changes.
    addPriceListRoutes(server, store);
    // Project administration and imports.
    addAdminRoutes(server, store, options.nodes);
    addImportRoutes(server, store, options.nodes);
}

} // namespace kvtest
