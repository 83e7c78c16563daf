// The photo notes page over the real model and map item on a private work database.
#include "kvtestmain.h"

#include <QFileInfo>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "../qml/qmlerrorguard.h"
#include "../records/recordsfixture.h"
#include "attachnotesmap.h"
#include "fontawesome.h"

// The photo row and what the page stored in it.
class NotesFixture : public QObject
{
    Q_OBJECT
public:
    explicit NotesFixture(RecordsFixture* f) : m_f(f) {}

    // A fresh photo row "T1_P1" of node_photos with a 400 x 300 photo; its path.
    Q_INVOKABLE QString addPhoto(const QString& notes)
    {
        // The name is fixed, so each call overwrites the photo of the call before.
        const QString path = m_f->dir.filePath(QStringLiteral("photo.png"));
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The order matters: old rows go first so that T1_P1 is the only one, and the row must
        // exist before its notes can be updated. The first step that fails ends the chain, and the
        // test gets an empty path.
        if (!m_f->exec(QStringLiteral("delete from node_photos")) || !image.save(path)
            || !m_f->addPhoto(QStringLiteral("node_photos"), QStringLiteral("T1_P1"), QStringLiteral("N1"), 0, 0)
            || !m_f->model->updatePhotoGrNotes(QStringLiteral("T1_P1"), QStringLiteral("node_photos"), notes))
            return QString();
        return path;
    }
    Q_INVOKABLE QString storedNotes()
    {
        // Reads the table itself rather than asking the page, so a test can compare what is shown
        // with what was stored. The code matches the row made by addPhoto.
        return m_f->dump(QStringLiteral("select gr_notes from node_photos where code='T1_P1'"));
    }
    Q_INVOKABLE bool fileExists(const QString& path) { return QFileInfo::exists(path); }
    Q_INVOKABLE bool failStores(bool fail)
    {
        // Both branches name the same table and operation, so switching off removes just the
        // failure that was switched on. A test that turns it on should turn it off again, as the
        // database is shared by later tests.
        return fail ? m_f->failOn(QStringLiteral("node_photos"), QStringLiteral("update"))
                    : m_f->stopFailing(QStringLiteral("node_photos"), QStringLiteral("update"));
    }

private:
    RecordsFixture* m_f;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_icons.registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        qmlRegisterType<vyk::AttachNotesMap>("VykGis", 1, 0, "AttachNotesMap");
        kvtest::installQmlErrorGuard();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // Only the first engine builds the database and the fixture; later engines reuse them
        // along with their rows.
        if (!m_db) {
            m_db = std::make_unique<RecordsFixture>();
            if (!m_db->ok)
                qFatal("no work database for the page tests");
            m_fixture = std::make_unique<NotesFixture>(m_db.get());
            // QML creates the map items itself and cannot pass them a model, so they share this
            // static pointer. It has to be set before a page is loaded.
            vyk::AttachNotesMap::model = m_db->model.get();
        }
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), &m_icons);
        engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), m_db->model.get());
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), m_fixture.get());
    }

    void cleanupTestCase()
    {
        // Cleared before the database object goes, since that object owns the model and the static
        // pointer would otherwise dangle.
        vyk::AttachNotesMap::model = nullptr;
        m_fixture.reset();
        m_db.reset();
    }

private:
    FontAwesome m_icons;
    // Declared before the fixture that points to it, so default destruction also removes the
    // fixture first.
    std::unique_ptr<RecordsFixture> m_db;
    std::unique_ptr<NotesFixture> m_fixture;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_photonotes, Setup)

#include "tst_qml_photonotes.moc"
