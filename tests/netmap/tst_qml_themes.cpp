// The theme, legend and map-filter pages over the real model on a private work database.
#include "kvtestmain.h"

#include <QtQuickTest>

#include "fontawesome.h"
#include "netmapfixture.h"
#include "networkstylecache.h"
#include "quicksetup.h"
#include "tabledatabase.h"
#include "tablemodel.h"

// What the pages' tests set up beside the model.
class ThemeFixture : public QObject
{
    Q_OBJECT
public:
    explicit ThemeFixture(WorkDbFixture* f) : m_f(f) {}

    Q_INVOKABLE bool exec(const QString& sql)
    {
        // The lock is taken before the query is made and, as locals are destroyed in reverse
        // order, released only after the query is gone.
        DbLocker locker(m_f->model.get());
        QSqlQuery q(m_f->db());
        if (q.exec(sql))
            return true;
        qWarning() << sql << q.lastError().text();
        return false;
    }
    Q_INVOKABLE QVariant value(const QString& sql)
    {
        DbLocker locker(m_f->model.get());
        QSqlQuery q(m_f->db());
        // Gives the first column of the first row. A failed statement and an empty result both
        // return an invalid QVariant, which QML sees as undefined, and neither is logged.
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    Q_INVOKABLE bool setFormat(int format)
    {
        // The format is set by starting project 1 again; the other arguments stay fixed.
        return m_f->model->newProject(1, QStringLiteral("P"), QStringLiteral("d"), QDateTime::currentDateTime(), 0, 0,
                                      1, 0, 0, QString(), format, QString());
    }
    // One format-1 building and one manhole, loaded under the theme and painted.
    Q_INVOKABLE bool loadNodes(int theme)
    {
        if (!setFormat(1))
            return false;
        // A point has no extent, so minimum and maximum are equal: 10 on both axes.
        const QVariantMap b{{"pkid", 1}, {"geom", pointWkb(*m_f->model, 10, 10)}, {"xmin", 10}, {"ymin", 10},
                            {"xmax", 10}, {"ymax", 10}, {"source", 0}};
        // The manhole copies the building's row, so both lie at the same point and only pkid
        // differs.
        QVariantMap m = b;
        m["pkid"] = 2;
        // The detail rows refer to their nodes through code_node, so B1 and M2 must match the
        // codes used for nodi_pt. Here scheda 0 goes with the building and 1 with the manhole.
        if (!putRow(*m_f, "nodi_pt", "B1", b) || !putRow(*m_f, "nodi_pt", "M2", m) ||
            !putRow(*m_f, "nodi_inf_ab", "I1", {{"code_node", "B1"}, {"scheda", 0}, {"ebw_totale", 2}}) ||
            !putRow(*m_f, "nodi_inf_ab", "I2", {{"code_node", "M2"}, {"scheda", 1}, {"fk_spec_id", 10}}))
            return false;
        // The rows have just been written straight to the tables, so the index is refreshed before
        // the load searches by area.
        m_f->model->refreshSpatialIndex();
        MapSourceFixture s(*m_f->model, false, theme);
        auto context = openContext(*m_f->model);
        QString error;
        // Envelope takes x1, x2, y1, y2, so this covers 0 to 100 on both axes and includes the
        // nodes at 10, 10.
        if (!m_f->model->loadNodes(context.get(), &s.source, geos::geom::Envelope(0, 100, 0, 100), error))
            return false;
        NetworkStyleCache styles;
        styles.setFormat(1);
        // Styles are requested with the theme and subtheme that loading wrote into each feature,
        // in the same format 1 as the project.
        for (const auto& [id, feature] : s.source.getFeatures())
            styles.getStyle(0, theme, s.field(id, "theme").toInt(), s.field(id, "subtheme").toInt());
        return true;
    }

private:
    WorkDbFixture* m_f;
};

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        publishIcons(m_icons);
        registerGridTypes<vyk::TableModel, vyk::TableDatabase, vyk::TableColumn>();
    }

    void createObjects() override
    {
        // The base class takes ownership through keep and hands back a plain pointer, which the
        // model and the fixture below are reached through.
        WorkDbFixture* db = keep(std::make_unique<WorkDbFixture>());
        publish(QStringLiteral("ediDb"), db->model.get());
        publish(QStringLiteral("fixture"), keep(std::make_unique<ThemeFixture>(db)));
    }

    FontAwesome m_icons;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_themes, Setup)

#include "tst_qml_themes.moc"
