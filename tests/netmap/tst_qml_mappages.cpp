// The pages of the network map that stand without the project map item: the photo notes
// page over the real map item, the find pop-ups, options, coordinate panel and points of
// interest, all over the real model and table model on a private work database.
#include "kvtestmain.h"

#include <QFileInfo>
#include <QImage>
#include <QtQuickTest>

#include "../records/recordsfixture.h"
#include "attachnotesmap.h"
#include "filesizelimit.h"
#include "fontawesome.h"
#include "netmapfixture.h"
#include "quicksetup.h"
#include "recordsmodel.h"
#include "tabledatabase.h"
#include "tablemodel.h"

// Rows for the pages, written as a download would leave them, and what the pages stored.
class PageFixture : public QObject
{
    Q_OBJECT
public:
    explicit PageFixture(RecordsFixture* f) : m_f(f) {}

    Q_INVOKABLE bool reset(int format)
    {
        for (const char* table : {"tratte_ln", "tratte_inf", "tratte_inf_ab", "nodi_pt", "nodi_inf", "nodi_inf_ab",
                                  "grafo", "idcategoria_nodo", "idscheda_nodi", "idcategoria_inf", "poi"}) {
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
    Q_INVOKABLE bool exec(const QString& sql)
    {
        QSqlQuery q(m_f->db());
        if (q.exec(sql))
            return true;
        qWarning() << sql << q.lastError().text();
        return false;
    }
    Q_INVOKABLE bool createPoi(double x, double y, const QString& description)
    {
        return m_f->model->records().createPoi(x, y, description);
    }
    // The zoom point the map would take when shown again: [pending, x, y].
    Q_INVOKABLE QVariantList takeMapZoom()
    {
        double x = 0;
        double y = 0;
        const bool pending = m_f->model->processMapZoom(x, y);
        return {pending, x, y};
    }

    // A fresh photo row "T1_P1" of node_photos with a 400 x 300 photo; its path.
    Q_INVOKABLE QString addPhoto(const QString& notes)
    {
        const QString path = m_f->dir.filePath(QStringLiteral("photo.png"));
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        if (!exec(QStringLiteral("delete from node_photos")) || !image.save(path)
            || !m_f->addPhoto(QStringLiteral("node_photos"), QStringLiteral("T1_P1"), QStringLiteral("N1"), 0, 0)
            || !m_f->model->updatePhotoGrNotes(QStringLiteral("T1_P1"), QStringLiteral("node_photos"), notes))
            return QString();
        return path;
    }
    Q_INVOKABLE QString storedNotes()
    {
        return m_f->dump(QStringLiteral("select gr_notes from node_photos where code='T1_P1'"));
    }
    Q_INVOKABLE bool fileExists(const QString& path) { return QFileInfo::exists(path); }
    // While on, no file of the process may grow past a few bytes: a full disk.
    Q_INVOKABLE bool fillDisk(bool full)
    {
        m_full.reset(full ? new kvtest::FileSizeLimit(16) : nullptr);
        return !full || m_full->active();
    }
    Q_INVOKABLE bool failStores(bool fail)
    {
        return fail ? m_f->failOn(QStringLiteral("node_photos"), QStringLiteral("update"))
                    : m_f->stopFailing(QStringLiteral("node_photos"), QStringLiteral("update"));
    }

private:
    RecordsFixture* m_f;
    std::unique_ptr<kvtest::FileSizeLimit> m_full;
};

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        publishIcons(m_icons);
        qmlRegisterType<vyk::AttachNotesMap>("VykGis", 1, 0, "AttachNotesMap");
        registerGridTypes<vyk::TableModel, vyk::TableDatabase, vyk::TableColumn>();
    }

    void createObjects() override
    {
        RecordsFixture* db = keep(std::make_unique<RecordsFixture>());
        if (!db->ok)
            qFatal("no work database for the page tests");
        publish(QStringLiteral("ediDb"), db->model.get());
        publish(QStringLiteral("fixture"), keep(std::make_unique<PageFixture>(db)));
        vyk::AttachNotesMap::model = db->model.get();
    }

    void cleanupTestCase() override
    {
        vyk::AttachNotesMap::model = nullptr;
        QuickSetup::cleanupTestCase();
    }

    FontAwesome m_icons;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_mappages, Setup)

#include "tst_qml_mappages.moc"
