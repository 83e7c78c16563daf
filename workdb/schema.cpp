// Schema pass of the work database: creates what is missing and upgrades older layouts.
#include "edimodel.h"

#include <QSqlQuery>

namespace {

constexpr auto kCreateUsettings = R"(CREATE TABLE IF NOT EXISTS usettings (
    name TEXT PRIMARY KEY NOT NULL,
    cur_val TEXT))";

constexpr auto kCreateFirstRun = R"(CREATE TABLE IF NOT EXISTS first_run (
    install_prefix TEXT))";

constexpr auto kCreateSyncMetadata = R"(CREATE TABLE IF NOT EXISTS sync_metadata (
    dt_sync TEXT, dt_sync_deco TEXT, dt_sync_alert TEXT, dt_upd_alert TEXT, initial_view TEXT,
    last_user TEXT, last_pass TEXT, remebers_pass TEXT, photo_folder TEXT, dwn_folder TEXT,
    load_folder TEXT, last_role TEXT, mapsOffline TEXT NOT NULL DEFAULT 'N', folder_360 TEXT,
    lotto TEXT, lotto_version TEXT, last_fun TEXT, sel_box TEXT, priv INTEGER, edit_ses INTEGER,
    edit_dt TEXT))";

} // namespace

bool EdiModel::createDbStructure()
{
    DbLocker locker(this);
    QSqlQuery q(m_db);
    for (const char* sql : {kCreateUsettings, kCreateFirstRun, kCreateSyncMetadata}) {
        if (!q.exec(QString::fromLatin1(sql)))
            return checkQueryError(QStringLiteral("EdiModel::createDbStructure"), q, true);
    }
    q.finish();
    return true;
}
