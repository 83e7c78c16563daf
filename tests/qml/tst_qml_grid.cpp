#include <QQmlContext>
#include "kvtestmain.h"
#include <QQmlEngine>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtQuickTest>

#include "fontawesome.h"
#include "qmlerrorguard.h"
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
        q.exec(QStringLiteral("insert into cavi values ('C03', 24, 120.5, '2021-03-05'),"
                              " ('c01', 48, 80.25, '2020-12-31'), ('C02', 12, 300.0, NULL)"));
    }
    QSqlDatabase* getDb() override { return &m_db; }

private:
    QSqlDatabase m_db;
};

} // namespace

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
        qmlRegisterType<vyk::TableModel>("VykTableModel", 0, 1, "VTModel");
        qmlRegisterType<vyk::TableDatabase>("VykTableModel", 0, 1, "VTDb");
        qmlRegisterType<vyk::TableColumn>("VykTableModel", 0, 1, "VTColumn");
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        kvtest::installQmlErrorGuard();
        if (!m_db)
            m_db = new GridTestDb;
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), &m_icons);
        engine->rootContext()->setContextProperty(QStringLiteral("gridDb"), m_db);
    }

    void cleanupTestCase()
    {
        delete m_db;
        m_db = nullptr;
        QSqlDatabase::removeDatabase(QStringLiteral("GRIDTEST"));
    }

private:
    FontAwesome m_icons;
    GridTestDb* m_db = nullptr;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_grid, Setup)

#include "tst_qml_grid.moc"
