#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "startup.h"

namespace {

// --- route form scenes: the scene page needs a route code, which only the work database
// knows; it is looked up here, read-only, and handed over before the scene name.

// The live route whose infrastructure holds the most ducts and cables in them.
std::string busiestRoute()
{
    setApplicationIdentity();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/main.db");
    sqlite3* db = nullptr;
    std::string code;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        const char* sql =
            "select l.code from tratte_ln l join tratte_inf i on i.code_tratta=l.code "
            "join tubi_in_tratte t on t.code_tratta_inf=i.code and t.source<>3 "
            "left join tratte_cavo k on k.code_tubo=t.code_tubo and k.source<>3 "
            "where l.source<>3 group by l.code "
            "order by count(distinct t.code_tubo)+count(k.pkid) desc, l.code limit 1";
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            code = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return code;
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

// Usage: kv-shellscene home|drawer|login|tratteln|cavi|groups|permit-doc|nodoprezzo|trattaprezzo|export
int main(int argc, char* argv[])
{
    std::vector<char*> args(argv, argv + argc);
    std::string route;
    if (argc > 1 && std::string(argv[argc - 1]) == "tratteln") {
        route = busiestRoute();
        args.insert(args.end() - 1, route.data());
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
