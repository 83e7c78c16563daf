/*
 * Gives the grid's Quick tests a small cable table in an in-memory SQLite database, which the QML
 * scene reaches as gridDb. Icons and grid types are registered when the application becomes
 * available, the database when the objects are created, and its named connection is dropped last.
 */
#include "kvtestmain.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtQuickTest>

#include "fontawesome.h"
#include "quicksetup.h"
#include "tabledatabase.h"
#include "tablemodel.h"

namespace {

// A small database of cables for the grids to query.
class GridTestDb : public vyk::TableDatabase
{
public:
    GridTestDb()
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("GRIDTEST"));
        m_db.setDatabaseName(QStringLiteral(":memory:"));
        m_db.open();
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("create table cavi (code text, fibre integer, lung real, dt_posa text)"));
        // Sorting can tell the cases apart: by byte order 'c01' comes after 'C03', ignoring case
        // it comes first. The NULL date gives an empty cell.
        q.exec(QStringLiteral("insert into cavi values ('C03', 24, 120.5, '2021-03-05'),"
                              " ('c01', 48, 80.25, '2020-12-31'), ('C02', 12, 300.0, NULL)"));
    }
    QSqlDatabase* getDb() override { return &m_db; }

private:
    QSqlDatabase m_db;
};

} // namespace

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        publishIcons(m_icons);
        registerGridTypes<vyk::TableModel, vyk::TableDatabase, vyk::TableColumn>();
    }

    void createObjects() override { publish(QStringLiteral("gridDb"), keep(std::make_unique<GridTestDb>())); }

    void cleanupTestCase() override
    {
        QuickSetup::cleanupTestCase();
        // Qt warns when a connection is removed while still in use, so the base cleanup goes
        // first.
        QSqlDatabase::removeDatabase(QStringLiteral("GRIDTEST"));
    }

    FontAwesome m_icons;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_grid, Setup)
