// Attachment rows and files to and from the project-server double: the upload and download
// jobs, single downloads, the names files get, and the row upload.
#include <QtTest>

#include <QSqlQuery>

#include "filesizelimit.h"
#include "kvtestmain.h"
#include "serverfixture.h"
#include "stepdriver.h"

namespace {

// Checks each transfer from three sides: the requests the double recorded, the photo_path and
// bin_sent columns of the row, and the files in the folders. Each test that needs a server builds
// its own Loaded, which registers one demonstration project and fetches its attachment rows
// without their files. The upload and download jobs share one shape: a count call fixes the number
// of steps, then runSteps drives them by number, step 0 being the service check and each later
// step one file. Whatever a job should find, such as a waiting file or an export folder, is
// therefore arranged before its count call.
const QString kServices = QStringLiteral("/tivel/services/kvcoll/");

// A project of the double with its photo and document rows on the device.
struct Loaded
{
    ServerFixture f{QString::fromUtf8(kApiPassword), {"--demo"}};
    int pkid = 0;
    QTemporaryDir files;
    // Set by load() only when the project was found and its folder did not exist yet. The
    // destructor deletes on this flag alone, so a folder that was there beforehand is left as it
    // is.
    bool madeFolder = false;

    // Every test downloads into the same project folder of the private home: the one this
    // fixture saw made goes again.
    ~Loaded()
    {
        // A test that downloads nothing may never create the folder; removing an absent one does
        // nothing.
        if (madeFolder)
            QDir(folder()).removeRecursively();
    }

    // Takes only the parts of a project download that attachments need: the photo rows of nodes
    // and segments and the document rows. The && chain stops at the first step that fails. A
    // project folder that already exists also fails the load, because several tests compare the
    // folder's exact contents.
    bool load()
    {
        if (!f.ready() || !files.isValid() || !f.model().setMetadata("last_user", "progettista"))
            return false;
        // The pkid is looked up by code in the double's own list; it stays 0 when DEMO0 is not
        // there, and the line after the loop turns that into a failed load.
        for (const QJsonValue& v : f.server.projects())
            if (v.toObject().value("code").toString() == "DEMO0")
                pkid = v.toObject().value("pkid").toInt();
        // Has to be decided before any download, since a download may create the folder and the
        // fixture could then no longer tell whose it is.
        madeFolder = pkid > 0 && !QFileInfo::exists(folder());
        return madeFolder
            && f.services->downloadProjectSetParameters(pkid, "DEMO0", "demo", QDateTime::currentDateTime(), 1, 0, 0, 0,
                                                        40, "040012", 0, QString())
            && f.services->downloadAttachmentList("node_photos", "code_node", 1)
            && f.services->downloadAttachmentList("segment_photos", "code_segment", 1)
            && f.services->downloadEntity(1, false, "getDocStorage")
            // What these tests need of the project is in: it stands for a completed download.
            && f.model().setProjectDownloadIncomplete(false);
    }

    // A failed query, no row and an SQL null all come back as an empty string, so a comparison
    // with a non-empty value also proves that the row was found.
    QString value(const QString& sql)
    {
        QSqlQuery q(f.db->db());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QString();
    }
    // Lowest pkid first, so this is the same row that the tests change through "select min(pkid)".
    QString firstCode(const QString& table) { return value("select code from " + table + " order by pkid limit 1"); }

    // A local file for the row, waiting to be sent.
    QString attachFile(const QString& table, const QString& code, const QByteArray& bytes)
    {
        // The file goes into the fixture's temporary directory, not the project's folder, so it
        // never counts among the downloaded files. The result is the path, or empty when writing
        // fails or the code does not match exactly one row. It serves doc_storage too, which has
        // the same photo_path and bin_sent columns.
        const QString path = files.filePath(code + ".bin");
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return QString();
        out.close();
        QSqlQuery q(f.db->db());
        q.prepare("update " + table + " set photo_path=?, bin_sent=0 where code=?");
        q.addBindValue(path);
        q.addBindValue(code);
        return q.exec() && q.numRowsAffected() == 1 ? path : QString();
    }

    QString folder() const { return EdiServices::attachmentFolder(pkid); }
};

// A missing or unreadable file gives empty bytes, so comparing with non-empty content also checks
// that the file exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts and runs in one go, so files must be attached before the call. Two waiting files give a
// count of 3: the service check and two sends.
StepRun runUpload(Loaded& l)
{
    EdiServices& s = *l.f.services;
    const int count = s.syncPhotoCount();
    return runSteps(s, l.f.server, count, [&s](int step) { return s.syncPhotoDo(step); }, &EdiServices::syncEvent,
                    &EdiServices::syncPhotoNext);
}

} // namespace

// The HTTP library is set up once for all the tests, and the export folder is static state of
// EdiModel. Everything else belongs to the Loaded of one test, so a test that sets the export
// folder clears it again for those that follow.
class TestAttachmentTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // In test mode QStandardPaths answers with separate test locations instead of the user's
        // own data and settings folders.
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    // The expected name is the prefix, an underscore, the cleaned code, a dot and the extension.
    // In the code each character outside plain letters, digits, dot, hyphen and underscore becomes
    // one underscore: in "a/b\\c d:è" the slash, backslash, space, colon and è give "a_b_c_d__".
    // An extension is kept whole or replaced by jpg, never cleaned.
    void fileNamesStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "SP1_F2-a.b" << "png" << "n_SP1_F2-a.b.png";
        // The dots may stay: once the slash is replaced, ".._x" is part of an ordinary file name
        // and no longer a step up.
        QTest::newRow("parent folder in the code") << "../x" << "jpg" << "n_.._x.jpg";
        QTest::newRow("separators and other characters") << "a/b\\c d:è" << "jpg" << "n_a_b_c_d__.jpg";
        QTest::newRow("path in the extension") << "x" << "jpg/../../x" << "n_x.jpg";
        QTest::newRow("empty extension") << "x" << "" << "n_x.jpg";
        // This row and the next one fix the limit: nine characters fall back to jpg, eight are
        // kept with their case.
        QTest::newRow("nine characters") << "x" << "abcdefghi" << "n_x.jpg";
        QTest::newRow("eight characters") << "x" << "WAV12345" << "n_x.WAV12345";
        QTest::newRow("dot only") << "." << "jpg" << "n_..jpg";
    }

    void fileNamesStayInTheirFolder()
    {
        QFETCH(QString, code);
        QFETCH(QString, ext);
        QFETCH(QString, name);
        const QString folder = QDir::cleanPath(QDir::tempPath() + "/kelvra/7");
        QCOMPARE(EdiServices::attachmentFilePath(folder, "n", code, ext), folder + "/" + name);
    }

    // Runs the job twice on one fixture, first with nothing waiting and then with a photo and a
    // document. The photo goes first, so request list 1 belongs to it and list 2 to the document.
    void uploadSendsEachWaitingFile()
    {
        Loaded l;
        QVERIFY(l.load());
        // Nothing waits: only the service check.
        StepRun run = runUpload(l);
        QCOMPARE(run.events, QStringList{"Contatto il server"});
        QVERIFY(run.ok);
        QVERIFY(l.f.calls("uploadAttachments").isEmpty());

        const QString photo = l.firstCode("node_photos");
        const QString doc = l.firstCode("doc_storage");
        QVERIFY(!photo.isEmpty() && !doc.isEmpty());
        // Three raw bytes, a space and five letters make the 9. The raw bytes are not valid UTF-8,
        // so a body that passed through a text conversion on its way would no longer compare
        // equal.
        const QByteArray photoBytes("\xff\xd8\xff photo", 9);
        QVERIFY(!l.attachFile("node_photos", photo, photoBytes).isEmpty());
        QVERIFY(!l.attachFile("doc_storage", doc, "%PDF-1.4 doc").isEmpty());
        // The upload names the owner of a photo in ntt: for a node photo that is the node's code,
        // not the photo's.
        const QString parent = l.value("select code_node from node_photos where code='" + photo + "'");

        run = runUpload(l);
        QVERIFY(run.ok);
        QCOMPARE(run.events, (QStringList{"Contatto il server", "Send photo 1", "Send photo 2"}));
        QCOMPARE(run.services(1), QStringList{"uploadAttachments"});
        const kvtest::ServerRequest sentPhoto = run.requests.at(1).first();
        QCOMPARE(QUrlQuery(sentPhoto.query).queryItemValue("what"), QStringLiteral("0"));
        QCOMPARE(QUrlQuery(sentPhoto.query).queryItemValue("code"), photo);
        QCOMPARE(QUrlQuery(sentPhoto.query).queryItemValue("ntt"), parent);
        QCOMPARE(sentPhoto.body, photoBytes);
        // A document is kind 5 and its own parent.
        const QUrlQuery sentDoc(run.requests.at(2).first().query);
        QCOMPARE(sentDoc.queryItemValue("what"), QStringLiteral("5"));
        QCOMPARE(sentDoc.queryItemValue("code"), doc);
        QCOMPARE(sentDoc.queryItemValue("ntt"), doc);
        // The flag is what takes a file off the waiting list; the failing uploads in the next test
        // must leave it at 0.
        QCOMPARE(l.value("select bin_sent from node_photos where code='" + photo + "'"), QStringLiteral("1"));
        QCOMPARE(l.value("select bin_sent from doc_storage where code='" + doc + "'"), QStringLiteral("1"));
        // The server holds the bytes now.
        QVERIFY(l.f.services->downloadSinglePhoto("node_photos", photo));
        QCOMPARE(readFile(l.f.services->lastDownloadedPhoto()), photoBytes);
    }

    void refusedOrUnreadableUploadFails_data()
    {
        QTest::addColumn<bool>("removeFile");
        QTest::newRow("status KO") << false;
        QTest::newRow("file gone after the count") << true;
    }

    // Both cases fail in the step after the service check, one through the server's answer and the
    // other through the local file. The KO reply comes with HTTP status 200, so the job has to
    // read the body to notice the refusal.
    void refusedOrUnreadableUploadFails()
    {
        QFETCH(bool, removeFile);
        Loaded l;
        QVERIFY(l.load());
        const QString photo = l.firstCode("node_photos");
        const QString path = l.attachFile("node_photos", photo, "bytes");
        QVERIFY(!path.isEmpty());
        EdiServices& s = *l.f.services;
        // The service check and one photo. The failure is arranged after this call, so that the
        // step for the photo is already planned.
        QCOMPARE(s.syncPhotoCount(), 2);
        if (removeFile)
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(l.f.server.cannedReply(kServices + "uploadAttachments", 200, json({{"status", "KO"}})));
        // Uses the count taken above; runUpload would count again, this time with the file already
        // gone.
        const StepRun run = runSteps(s, l.f.server, 2, [&s](int step) { return s.syncPhotoDo(step); },
                                     &EdiServices::syncEvent, &EdiServices::syncPhotoNext);
        QVERIFY(!run.ok);
        QCOMPARE(l.value("select bin_sent from node_photos where code='" + photo + "'"), QStringLiteral("0"));
    }

    // The order of the cases matters: the refused requests run while the project's folder is still
    // absent or empty, which is how the test sees that they wrote nothing.
    void singleDownloadNamesAndRefusals()
    {
        Loaded l;
        QVERIFY(l.load());
        EdiServices& s = *l.f.services;
        const QString photo = l.firstCode("node_photos");
        const QString before = l.value("select ifnull(photo_path,'') from node_photos where code='" + photo + "'");

        // Another table: no request.
        l.f.server.clearRequests();
        QVERIFY(!s.downloadSinglePhoto("nodi_pt", photo));
        QVERIFY(l.f.server.requests().isEmpty());
        // Not found: nothing written, the row as it was.
        QVERIFY(l.f.server.fail(kServices + "downloadAttachments", kvtest::LoopbackServer::FailStatus, 404));
        QVERIFY(!s.downloadSinglePhoto("node_photos", photo));
        // The path of the last download is empty after a failure, so a caller cannot take an
        // earlier file for the new one.
        QVERIFY(s.lastDownloadedPhoto().isEmpty());
        QVERIFY(!QDir(l.folder()).exists() || QDir(l.folder()).isEmpty());
        QCOMPARE(l.value("select ifnull(photo_path,'') from node_photos where code='" + photo + "'"), before);

        // An audio note in "AMR" is saved as a WAV file on the desktop.
        QVERIFY(l.f.db->exec({"update node_photos set f_ext='AMR', attach_type=1"
                              " where pkid=(select min(pkid) from node_photos)"}));
        QVERIFY(s.downloadSinglePhoto("node_photos", photo));
        const QString wav = l.folder() + "/n_" + photo + ".wav";
        QCOMPARE(s.lastDownloadedPhoto(), wav);
        QVERIFY(QFileInfo::exists(wav));
        // The row now points at the saved file and counts as sent; with bin_sent at 0 the next
        // upload would send the file back to the server it came from.
        QCOMPARE(l.value("select photo_path || '|' || bin_sent from node_photos where code='" + photo + "'"),
                 wav + "|1");
        // The 404 request was recorded too, so the audio note's request is the last one, not the
        // first.
        const auto asked = l.f.calls("downloadAttachments");
        QCOMPARE(QUrlQuery(asked.last().query).queryItemValue("os"), QStringLiteral("win"));
        QCOMPARE(QUrlQuery(asked.last().query).queryItemValue("what"), QStringLiteral("node"));

        // Names from the server cannot leave the project's folder.
        QVERIFY(l.f.db->exec({"update node_photos set f_ext='jpg/../../x', code='../x'"
                              " where pkid=(select max(pkid) from node_photos)"}));
        QVERIFY(l.f.server.cannedReply(kServices + "downloadAttachments", 200, "bytes", 0, "image/jpeg"));
        // The last row is the one renamed, so the first photo keeps its code. The canned reply
        // supplies bytes whatever code is asked for.
        QVERIFY(s.downloadSinglePhoto("node_photos", "../x"));
        // Both rules of attachmentFilePath at work: the slash in "../x" becomes an underscore and
        // the extension with a path in it falls back to jpg.
        QCOMPARE(s.lastDownloadedPhoto(), l.folder() + "/n_.._x.jpg");
        // The parent folder may hold only this project's folder, so a file that climbed one level
        // would show in the listing. The check after it looks one level higher still.
        const QDir kelvra(QFileInfo(l.folder()).absolutePath());
        QCOMPARE(kelvra.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QString::number(l.pkid)});
        QVERIFY(!QFileInfo::exists(kelvra.absoluteFilePath("../x")));
    }

    // Covers both ways a photo reaches the export folder: copied from the device when the row has
    // a local file, otherwise fetched first and then copied.
    void downloadJobFetchesMissingFilesAndCopiesEach()
    {
        Loaded l;
        QVERIFY(l.load());
        const QTemporaryDir exportDir;
        QVERIFY(exportDir.isValid());
        EdiModel::setExportPhotoPath(exportDir.path());
        const QString local = l.firstCode("node_photos");
        const QString parent = l.value("select code_node from node_photos where code='" + local + "'");
        QVERIFY(!l.attachFile("node_photos", local, "local bytes").isEmpty());
        // One known extension for the node photos makes the exported file name checked below
        // predictable.
        QVERIFY(l.f.db->exec({"update node_photos set f_ext='jpg'"}));

        EdiServices& s = *l.f.services;
        const int count = s.downloadPhotosCount();
        const int photos = l.value("select (select count(*) from node_photos) + (select count(*) from segment_photos)").toInt();
        // Node and segment photos plus the service check; documents are not part of this job.
        QCOMPARE(count, photos + 1);
        QVERIFY(photos > 1);
        const StepRun run = runSteps(s, l.f.server, count, [&s](int step) { return s.downloadPhotosDo(step); },
                                     &EdiServices::downloadEvent, &EdiServices::downloadNext);
        EdiModel::setExportPhotoPath(QString());
        QVERIFY(run.ok);
        QCOMPARE(run.events.at(1), QStringLiteral("Download photo 1"));
        // The photo with a local file is copied, not fetched; every other one is fetched.
        QStringList fetched;
        // Starts at 1 to leave out the request of the service check.
        for (int step = 1; step < count; ++step)
            for (const auto& r : run.requests.at(step))
                fetched << QUrlQuery(r.query).queryItemValue("what") + ":" + QUrlQuery(r.query).queryItemValue("code");
        QVERIFY(!fetched.contains("node:" + local));
        QCOMPARE(fetched.size(), photos - 1);
        QCOMPARE(readFile(exportDir.filePath("nodi_" + parent + "_" + local + ".jpg")), QByteArray("local bytes"));
        // As many files as photos also shows that no two photos were given the same export name.
        QCOMPARE(QDir(exportDir.path()).entryList(QDir::Files).size(), photos);
    }

    // The job goes on past a file the server does not give, and its outcome names it: the
    // export that asked for the photos is not a success.
    void downloadJobSkipsAFileItCannotFetchAndNamesIt()
    {
        Loaded l;
        QVERIFY(l.load());
        EdiServices& s = *l.f.services;
        const int count = s.downloadPhotosCount();
        // At least two photos, so that the job still has one to fetch after the failure.
        QVERIFY(count > 2);
        // The job follows the order of attachmentItems(), so the single arranged 404 hits this
        // item.
        const AttachmentItem first = l.f.model().attachmentItems().at(0);
        QVERIFY(l.f.server.fail(kServices + "downloadAttachments", kvtest::LoopbackServer::FailStatus, 404));
        const StepRun run = runSteps(s, l.f.server, count, [&s](int step) { return s.downloadPhotosDo(step); },
                                     &EdiServices::downloadEvent, &EdiServices::downloadNext);
        QVERIFY(run.ok);
        // The count less the service check and the one refused file: a count of 5 means 4 photos,
        // of which 3 are saved.
        QCOMPARE(QDir(l.folder()).entryList(QDir::Files).size(), count - 2);
        const QString why = s.photoDownloadFailure();
        // The message lists codes separated by commas, so the absence of a comma shows that just
        // one photo is named.
        QVERIFY2(why.startsWith("Foto non scaricate dal server: ") && why.endsWith(" " + first.code)
                     && !why.contains(","),
                 qPrintable(why));
        // The next run starts without it.
        s.downloadPhotosCount();
        QCOMPARE(s.photoDownloadFailure(), QString());
    }

    // A photo that cannot be saved (the disk full): copied into the export folder, or
    // fetched into the project's folder. The job fails there, names the file and the reason
    // once, and leaves nothing under a photo's name.
    void photoThatCannotBeSavedStopsTheJob_data()
    {
        QTest::addColumn<bool>("exported"); // the photos are on the device and copied
        QTest::newRow("copy into the export folder") << true;
        QTest::newRow("download into the project's folder") << false;
    }

    void photoThatCannotBeSavedStopsTheJob()
    {
        QFETCH(bool, exported);
        Loaded l;
        QVERIFY(l.load());
        const QTemporaryDir exportDir;
        QVERIFY(exportDir.isValid());
        if (exported) {
            // 8192 bytes is well above the 512-byte limit set later, and the file is written
            // before that limit applies.
            const QString local = l.attachFile("node_photos", l.firstCode("node_photos"), QByteArray(8192, 'p'));
            QVERIFY(!local.isEmpty());
            for (const char* table : {"node_photos", "segment_photos"}) {
                QSqlQuery q(l.f.db->db());
                // Pointing every photo row at this one file turns each step of the job into a
                // copy, so the failure can only come from writing to the export folder.
                q.prepare(QStringLiteral("update %1 set photo_path=?, f_ext='jpg'").arg(QLatin1String(table)));
                q.addBindValue(local);
                QVERIFY(q.exec());
            }
            EdiModel::setExportPhotoPath(exportDir.path());
        }
        // The folder the job writes its photos to in this case, and so the one that must be named
        // in the message and hold no file at the end.
        const QString folder = exported ? exportDir.path() : l.folder();
        // What a killed download left in the project's folder goes at the next one.
        QVERIFY(QDir().mkpath(l.folder()));
        const QString interrupted = l.folder() + "/n_X.jpg.AbC123.part";
        {
            QFile f(interrupted);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        EdiServices& s = *l.f.services;
        const int count = s.downloadPhotosCount();
        // The count call itself clears the leftover, before any step has run.
        QVERIFY(!QFile::exists(interrupted));
        QVERIFY(count > 2);
        StepRun run;
        {
            // The block limits the lifetime of this object to the run, so the limit does not
            // outlast the job it is meant for.
            kvtest::FileSizeLimit full(512);
            QVERIFY(full.active());
            run = runSteps(s, l.f.server, count, [&s](int step) { return s.downloadPhotosDo(step); },
                           &EdiServices::downloadEvent, &EdiServices::downloadNext);
        }
        EdiModel::setExportPhotoPath(QString());
        QVERIFY(!run.ok);
        const QString why = s.photoDownloadFailure();
        QVERIFY2(why.startsWith(QDir(folder).absolutePath() + "/") && why.endsWith(": spazio su disco esaurito"),
                 qPrintable(why));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        // The next run starts without the old failure.
        s.downloadPhotosCount();
        QCOMPARE(s.photoDownloadFailure(), QString());
    }

    // Sends rows, not files: first with nothing to send, then without a log id, then with one.
    void rowUpload()
    {
        Loaded l;
        QVERIFY(l.load());
        EdiServices& s = *l.f.services;
        // Nothing unsent: no request, nothing posted.
        l.f.server.clearRequests();
        QVERIFY(s.sendModifiedPhotos("node_photos", "code_node"));
        QVERIFY(l.f.calls("setAttachments").isEmpty());
        QVERIFY(!s.wasPosted("setAttachments"));

        // A zero id_master marks the row as not yet known to the server, which makes it the one
        // row to send.
        QVERIFY(l.f.db->exec({"update node_photos set id_master=0 where pkid=(select min(pkid) from node_photos)"}));
        // Without a log id that the server gave, the server refuses.
        QVERIFY(!s.sendModifiedPhotos("node_photos", "code_node"));
        // Posted means that the request went out, not that it was accepted, so this is true
        // although the call above failed.
        QVERIFY(s.wasPosted("setAttachments"));
        QVERIFY(s.syncDecodes(true, "SYNC"));
        // The clock is moved after the log id was fetched, so the time checked at the end can only
        // come from the reply to the row upload.
        QVERIFY(l.f.server.setClock("20300303030303"));
        QVERIFY(s.sendModifiedPhotos("node_photos", "code_node"));
        const auto posts = l.f.calls("setAttachments");
        // The refused post and the accepted one; the call with nothing to send added none.
        QCOMPARE(posts.size(), 2);
        QCOMPARE(QUrlQuery(posts.last().query).queryItemValue("id_log").toInt(), s.syncLogId());
        QCOMPARE(QJsonDocument::fromJson(posts.last().body).object().value("data").toArray().size(), 1);
        QCOMPARE(s.serverTime().toString("yyyyMMddHHmmss"), QStringLiteral("20300303030303"));
    }
};

KV_TEST_MAIN(TestAttachmentTransfer)

#include "tst_attachmenttransfer.moc"
