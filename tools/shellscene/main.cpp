#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "startup.h"

namespace {

// --- form scenes: the scene page needs a route or node code, which only the work database
// knows; it is looked up here, read-only, and handed over before the scene name.

// The first column of the first row of a read-only query on the work database.
std::string firstCode(const char* sql)
{
    setApplicationIdentity();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/main.db");
    sqlite3* db = nullptr;
    std::string code;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            code = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return code;
}

// The live route whose infrastructure holds the most ducts and cables in them.
std::string busiestRoute()
{
    return firstCode("select l.code from tratte_ln l join tratte_inf i on i.code_tratta=l.code "
                     "join tubi_in_tratte t on t.code_tratta_inf=i.code and t.source<>3 "
                     "left join tratte_cavo k on k.code_tubo=t.code_tubo and k.source<>3 "
                     "where l.source<>3 group by l.code "
                     "order by count(distinct t.code_tubo)+count(k.pkid) desc, l.code limit 1");
}

// The live node with the most network items, terminations, house numbers (through its
// label) and photos.
std::string busiestNode()
{
    return firstCode("select p.code from nodi_pt p left join nodi_inf i on i.code_node=p.code where p.source<>3 "
                     "order by (select count(*) from nodi_rete r where r.code_node=p.code and r.source<>3)"
                     " + (select count(*) from nodi_rete r join terminazione t on t.code_rete=r.code "
                     "and t.source<>3 where r.code_node=p.code and r.source<>3)"
                     " + (select count(*) from roe_civici c where c.etichetta_node=upper(i.etichetta) "
                     "and c.source<>3)"
                     " + (select count(*) from node_photos f where f.code_node=p.code) desc, p.code limit 1");
}

// --- format-1 cable scene: the live underground route with both laid and unlaid sheath
// links and the most minitubes.
std::string cabledRouteAb()
{
    return firstCode("select l.code from tratte_ln l join tratte_inf_ab i on i.code_tratta=l.code and i.scheda=0 "
                     "and i.source<>3 join tratte_sheath s on s.code_tratta=l.code and s.source<>3 "
                     "join sheath c on c.code=s.code_sheath and c.source<>3 where l.source<>3 group by l.code "
                     "order by max(s.fk_sheath_posato<>0) and min(s.fk_sheath_posato<>0)=0 desc, "
                     "(select total(t.num_tubi) from tratte_tubi_ab t where t.code_tratta=l.code and t.source<>3) "
                     "desc, l.code limit 1");
}

// --- as-built node scene: the live manhole with the most bay types, then the most splices
// and accessories.
std::string busiestNodeAb()
{
    return firstCode("select p.code from nodi_pt p join nodi_inf_ab i on i.code_node=p.code and i.scheda=1 "
                     "where p.source<>3 order by (select count(distinct r.fk_bay) from nodi_rete_ab r "
                     "where r.code_node=p.code and r.source<>3 and r.scheda=0) desc, "
                     "(select count(*) from nodi_rete_ab r where r.code_node=p.code and r.source<>3 and r.scheda=1) "
                     "+ (select count(*) from nodi_items t where t.code_node=p.code and t.source<>3) desc, "
                     "p.code limit 1");
}

// --- export scene: the page writes into a folder of the home it runs in.
std::string exportFolder()
{
    setApplicationIdentity();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/export");
    QDir().mkpath(folder);
    return folder.toStdString();
}

} // namespace

// Usage: kv-shellscene home|drawer|login|tratteln|trattelnab|nodipt|nodiptab|cavi|groups|permit-doc|nodoprezzo|trattaprezzo|export
int main(int argc, char* argv[])
{
    std::vector<char*> args(argv, argv + argc);
    std::string route;
    if (argc > 1 && std::string(argv[argc - 1]) == "tratteln") {
        route = busiestRoute();
        args.insert(args.end() - 1, route.data());
    }
    if (argc > 1 && std::string(argv[argc - 1]) == "trattelnab") {
        route = cabledRouteAb();
        args.insert(args.end() - 1, route.data());
    }
    std::string node;
    if (argc > 1 && std::string(argv[argc - 1]) == "nodipt") {
        node = busiestNode();
        args.insert(args.end() - 1, node.data());
    }
    std::string nodeAb;
    if (argc > 1 && std::string(argv[argc - 1]) == "nodiptab") {
        nodeAb = busiestNodeAb();
        args.insert(args.end() - 1, nodeAb.data());
    }
    std::string folder;
    if (argc > 1 && std::string(argv[argc - 1]) == "export") {
        folder = exportFolder();
        args.insert(args.end() - 1, folder.data());
    }
    int count = int(args.size());
    args.push_back(nullptr);
    return runApplication(count, args.data(), QUrl::fromLocalFile(QStringLiteral(KV_SHELL_SCENE)));
}
