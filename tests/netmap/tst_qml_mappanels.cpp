// The map page's find pop-ups, options, coordinate panel and points of interest over the real model and table model on a private work database.
#include "kvtestmain.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "../qml/qmlerrorguard.h"
#include "fontawesome.h"
#include "netmapfixture.h"
#include "tabledatabase.h"
#include "tablemodel.h"

// Rows for the pages, written as a download would leave them.
class PanelFixture : public QObject
{
    Q_OBJECT
public:
    explicit PanelFixture(WorkDbFixture* f) : m_f(f) {}

    // Clears the rows left by earlier tests, then starts project 1 in the given format. It stops
    // at the first delete that fails, so after a false result some tables may already be empty.
    Q_INVOKABLE bool reset(int format)
    {
        for (const char* table : {"tratte_ln", "tratte_inf", "tratte_inf_ab", "nodi_pt", "nodi_inf", "nodi_inf_ab",
                                  "grafo", "idcategoria_nodo", "idscheda_nodi", "idcategoria_inf", "poi"}) {
            // Table names cannot be bound as SQL parameters, so each one is put into the text from
            // the fixed list above.
            if (!exec(QStringLiteral("delete from %1").arg(QLatin1String(table))))
                return false;
        }
        return m_f->model->newProject(1, QStringLiteral("P"), QStringLiteral("d"), QDateTime::currentDateTime(), 0, 0,
                                      1, 0, 0, QString(), format, QString());
    }
    Q_INVOKABLE bool put(const QString& table, const QString& code, const QVariantMap& values)
    {
        return putRow(*m_f, table, code, values);
    }
    Q_INVOKABLE bool createPoi(double x, double y, const QString& description)
    {
        // The seed has to be accepted before the point is created; if setSeed fails, && skips
        // createPoi and the test gets false.
        return m_f->model->setSeed(QStringLiteral("T1")) && m_f->model->createPoi(x, y, description);
    }
    // The zoom point the map would take when shown again: [pending, x, y].
    Q_INVOKABLE QVariantList takeMapZoom()
    {
        // Both start at 0 so that the returned list holds defined numbers even if no zoom is
        // pending.
        double x = 0;
        double y = 0;
        const bool pending = m_f->model->processMapZoom(x, y);
        return {pending, x, y};
    }
    Q_INVOKABLE bool exec(const QString& sql)
    {
        QSqlQuery q(m_f->db());
        if (q.exec(sql))
            return true;
        // QML only sees false, so the statement and the database error go to the test log.
        qWarning() << sql << q.lastError().text();
        return false;
    }

private:
    WorkDbFixture* m_f;
};

// Quick Test calls these slots by name: applicationAvailable before any QML loads,
// qmlEngineAvailable for each new engine, cleanupTestCase at the end.
class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // Must come before the work database is made, so that standard paths already point to the
        // test locations.
        QStandardPaths::setTestModeEnabled(true);
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        qmlRegisterType<vyk::TableModel>("VykTableModel", 0, 1, "VTModel");
        qmlRegisterType<vyk::TableDatabase>("VykTableModel", 0, 1, "VTDb");
        qmlRegisterType<vyk::TableColumn>("VykTableModel", 0, 1, "VTColumn");
        kvtest::installQmlErrorGuard();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // Several test files mean several engines, but the database is built only once. Rows
        // therefore carry over from one file to the next until reset is called.
        if (!m_db) {
            m_db = std::make_unique<WorkDbFixture>();
            if (!m_db->ok)
                qFatal("no work database for the panel tests");
            m_fixture = std::make_unique<PanelFixture>(m_db.get());
        }
        engine->addImportPath(QStringLiteral("qrc:/"));
        // Context properties belong to one engine, so they are set again on each, outside the
        // block above.
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), &m_icons);
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), m_db->model.get());
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), m_fixture.get());
    }

    void cleanupTestCase()
    {
        // The fixture goes first because it holds a plain pointer into the database object.
        m_fixture.reset();
        m_db.reset();
    }

private:
    FontAwesome m_icons;
    std::unique_ptr<WorkDbFixture> m_db;
    std::unique_ptr<PanelFixture> m_fixture;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_mappanels, Setup)

#include "tst_qml_mappanels.moc"
