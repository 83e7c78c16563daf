#pragma once
// Route families of the project-server double.

#include "projectstore.h"
#include "testserver.h"

#include <QJsonArray>

namespace kvtest {

// Path prefixes of the production and the test bases; both demand the API account.
constexpr const char* kProjectServerPrefixes[] = {"/tivel/", "/tiveldev/"};

struct ProjectServerOptions
{
    int projects = 6; // sample projects made in a new state
    int nodes = 30;   // nodes of each sample project's network
    bool demo = false; // also the demonstration projects DEMO0 and DEMO1
};

// The demonstration account, designer of DEMO0 and DEMO1, their size and DEMO0's seed
// (DEMO1's is the next one).
constexpr const char* kDemoAccount = "dimostrazione";
constexpr int kDemoNodes = 200;
constexpr quint64 kDemoSeed = 1000;

void addProjectServerRoutes(TestServer& server, ProjectStore& store,
                            const ProjectServerOptions& options = ProjectServerOptions());
// Whether decoUpdates leaves the server time out (a switch of the synchronisation controls).
// Takes the store's lock.
bool omitsServerTime(ProjectStore& store);

// The route files it is made of.
void addAccountRoutes(TestServer& server, ProjectStore& store);
void addProjectListRoutes(TestServer& server, ProjectStore& store, int projects);
void addNetworkRoutes(TestServer& server, ProjectStore& store, int nodes, bool demo);
void addAttachmentRoutes(TestServer& server, ProjectStore& store, int nodes);
void addSyncRoutes(TestServer& server, ProjectStore& store, int nodes);
void addBackgroundRoutes(TestServer& server, ProjectStore& store, int nodes);
void addPriceListRoutes(TestServer& server, ProjectStore& store);
// Project administration and imports.
void addAdminRoutes(TestServer& server, ProjectStore& store, int nodes);
void addImportRoutes(TestServer& server, ProjectStore& store, int nodes);

// Accounts a new state starts with (printed at start: their passwords are fixed).
struct SeededAccount
{
    const char* user;
    const char* password;
    const char* role; // VIEW, EDIT, REV or ADMIN
    bool active;
    const char* groups;    // "G1;G2;"
    const char* functions; // "F1;F2;"
};
const std::vector<SeededAccount>& seededAccounts();

// Privilege bits of a login: one bit per project role (1 designer, 2 works supervisor,
// 4 contractor), and the administrator's.
constexpr int kPrivAdministrator = 128;

// The following expect the caller to hold store.lock().
// The role of an active account; false for an unknown or inactive one.
bool findAccount(ProjectStore& store, const std::string& user, std::string* role);
// The bits of the user's memberships of project pkid (of any project when pkid is 0), in
// the project itself or in one of its variants.
int membershipBits(ProjectStore& store, const std::string& user, long long pkid);
// Makes the project's network of that many nodes unless it exists; false for no project. The
// generator's seed is the pkid unless one is given.
bool ensureNetwork(ProjectStore& store, long long pkid, int nodes, quint64 seed = 0);
// A new project (next pkid) with its members, an optional variant of all of them, and its
// network made at once; its pkid, 0 when the code is taken.
struct GeneratedProject
{
    std::string code;  // empty: "PJ<pkid>"
    std::string descr; // empty: names its size
    int formato = 0;
    int nodes = 50;
    quint64 seed = 0; // 0: the pkid
    std::vector<std::pair<std::string, int>> members;
    std::string variant;
};
long long addGeneratedProject(ProjectStore& store, const GeneratedProject& project);
// Adds a row to a project's service, or replaces the row with the same code (position 1); a
// row without a server id (position 0) gets a new one. The row and the project change now.
// Returns the row's server id, 0 on failure.
long long storeNetworkRow(ProjectStore& store, long long pkid, const std::string& service, QJsonArray row);
// Rows changed at or after `since`, per work table the synchronisation asks about; empty
// for no project.
std::vector<std::pair<std::string, long long>> tableEdits(ProjectStore& store, long long pkid, int nodes,
                                                         const std::string& since);
// True when the log entry was opened by decoUpdates for this project by a member who may
// write: an active account other than "VIEW", member of the project (of the variant when
// vari names one) or administrator.
bool mayWrite(ProjectStore& store, long long project, long long idLog, const std::string& vari);
// The stored row of a service with that code.
bool findNetworkRow(ProjectStore& store, long long pkid, const std::string& service, const std::string& code,
                    QJsonArray* row = nullptr);

} // namespace kvtest
