// The attachment pages on the real model over a private work database. The server
// client's attachment transfer is not here yet, so a small stand-in answers the pages'
// file choice and single-file download; the recorder is the real AudioManager over the
// stand-in platform recorder.
#include <QtQuickTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "attachnotesmap.h"
#include "edimodel.h"
#include "fakerecorder.h"
#include "fontawesome.h"
#include "fileurl.h"
#include "imagebomb.h"
#include "quicksetup.h"

namespace {

bool g_audioInput = true;
QString g_recordingFailure; // the next recordings fail with it

// The page's recorder: AudioManager over a recorder whose input the test switches.
class PageAudioManager : public AudioManager
{
    Q_OBJECT
public:
    explicit PageAudioManager(QObject* parent = nullptr) : AudioManager(failingRecorder(), parent) {}

private:
    static std::unique_ptr<AudioRecorder> failingRecorder()
    {
        auto recorder = std::make_unique<FakeRecorder>(g_audioInput);
        recorder->failOnStop = g_recordingFailure;
        return recorder;
    }
};

// The model with its edit mode settable, as a loaded project would set it.
class PageModel : public EdiModel
{
public:
    PageModel() : EdiModel(QStringLiteral("KVCOLL")) {}
    void setEditMode(int mode) { m_currentEditMode = mode; }
    void setProject(int pkid) { m_work.setCurrentProject(pkid); }
};

class FakeServices : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int downloadCount MEMBER m_downloadCount NOTIFY downloaded)
public:
    FakeServices(PageModel* model, QString folder) : m_model(model), m_folder(std::move(folder)) {}

    Q_INVOKABLE void fireNewPhotoChoosen(QString photoPath) { emit newPhotoChoosen(localPathFromFileUrl(photoPath)); }
    Q_INVOKABLE QString dialogStartFolder(QString stored, QString) const { return stored; }

    // Writes the file that the server would send and records it, as the transfer does.
    Q_INVOKABLE bool downloadSinglePhoto(QString tname, QString code)
    {
        const QString path = m_folder + QStringLiteral("/n_") + code + QStringLiteral(".jpg");
        QFile file(path);
        const bool ok = file.open(QIODevice::WriteOnly) && file.write("jpg") == 3;
        file.close();
        ++m_downloadCount;
        emit downloaded();
        return ok && m_model->records().updatePhotoPath(code, tname, path);
    }

signals:
    void newPhotoChoosen(QString photoPath);
    void downloaded();

private:
    PageModel* m_model;
    QString m_folder;
    int m_downloadCount = 0;
};

// What the tests need besides the pages' own objects.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    TestSupport(PageModel* model, QString folder) : m_model(model), m_folder(std::move(folder)) {}

    Q_INVOKABLE void reset(int editMode)
    {
        m_model->lockDb();
        QSqlQuery(*m_model->getDb()).exec(QStringLiteral("delete from node_photos"));
        QSqlQuery(*m_model->getDb()).exec(QStringLiteral("delete from sync_metadata"));
        // The node the pages attach to: attachments are made for live nodes only.
        QSqlQuery(*m_model->getDb())
            .exec(QStringLiteral("insert into nodi_pt(code,source,created) select 'N1',0,0 "
                                 "where not exists (select 1 from nodi_pt where code='N1')"));
        QSqlQuery(*m_model->getDb())
            .exec(QStringLiteral("insert into nodi_pt(code,source,created) select 'N2',0,0 "
                                 "where not exists (select 1 from nodi_pt where code='N2')"));
        m_model->unlockDb();
        m_model->setEditMode(editMode);
        m_model->setProject(12);
        g_audioInput = true;
        g_recordingFailure.clear();
    }
    Q_INVOKABLE void setAudioInput(bool present) { g_audioInput = present; }
    Q_INVOKABLE void setRecordingFailure(QString reason) { g_recordingFailure = reason; }
    // A small picture (a picture whose header claims 16000 x 16000 pixels for "_bomb.png";
    // for other names, a byte) in the test's folder.
    Q_INVOKABLE QString makeFile(QString name)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1String("_bomb.png"))) {
            QFile file(path);
            const QByteArray bomb = kvtest::pngBomb();
            return file.open(QIODevice::WriteOnly) && file.write(bomb) == bomb.size() ? path : QString();
        }
        if (name.endsWith(QLatin1String(".jpg"))) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            return image.save(path, "PNG") ? path : QString();
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return QString();
        return path;
    }
    Q_INVOKABLE QString folder() const { return m_folder; }
    Q_INVOKABLE QString downloads() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    }
    // The rows of a query, columns joined with "|", rows with ";".
    Q_INVOKABLE QString dump(QString sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        QStringList rows;
        if (q.exec(sql)) {
            while (q.next()) {
                QStringList cols;
                for (int i = 0; i < q.record().count(); ++i)
                    cols << q.value(i).toString();
                rows << cols.join(QLatin1Char('|'));
            }
        }
        return rows.join(QLatin1Char(';'));
    }

private:
    PageModel* m_model;
    QString m_folder;
};

} // namespace

class Setup : public kvtest::QuickSetup
{
    void applicationAvailable() override
    {
        QuickSetup::applicationAvailable();
        // The file dialogs keep their settings under these names.
        QCoreApplication::setOrganizationName(QStringLiteral("quimo"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("kelvra.it"));
        publishIcons(m_icons);
        qmlRegisterType<PageAudioManager>("VykGis", 1, 0, "AudioManager");
        qmlRegisterType<vyk::AttachNotesMap>("VykGis", 1, 0, "AttachNotesMap");
    }

    void createObjects() override
    {
        PageModel* model = publishWorkDb(std::make_unique<PageModel>());
        publish(QStringLiteral("ediServices"), keep(std::make_unique<FakeServices>(model, m_files.path())));
        publish(QStringLiteral("testSupport"), keep(std::make_unique<TestSupport>(model, m_files.path())));
        vyk::AttachNotesMap::model = model;
    }

    void cleanupTestCase() override
    {
        vyk::AttachNotesMap::model = nullptr;
        QuickSetup::cleanupTestCase();
    }

    FontAwesome m_icons;
    QTemporaryDir m_files;
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_attach, Setup)

#include "tst_qml_attach.moc"
