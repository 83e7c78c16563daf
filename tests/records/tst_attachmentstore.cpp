// The attachment store: saving, listing, deleting and marking attachment rows, the
// transfer work list and the row layouts exchanged with the server.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cmath>
#include <ctime>

#include "exchangemodel.h"
#include "recordsfixture.h"

namespace {

// saveAttachment with only the table, parent, kind and path given (as the pages do).
QString savePlain(EdiModel& m, const QString& table, const QString& parent, int kind, const QString& path)
{
    // With no point given and both coordinates 0, the row is stored at position (0, 0). The result
    // is the code the store generated, or an empty string when nothing was saved.
    return m.saveAttachment(table, parent, kind, path, QString(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QString(), QString(),
                            QString(), 0, 0, 0, 0);
}

// The caller picks the code here, so a second call with the same code replaces the first row
// instead of adding one.
QString saveByCodePlain(EdiModel& m, const QString& code, const QString& table, const QString& parent, int kind,
                        const QString& path)
{
    return m.saveAttachmentByCode(code, table, parent, kind, path, QString(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  QString(), QString(), QString(), 0, 0, 0, 0);
}

// Text that is not a valid JSON array becomes an empty array, and updateAttachment accepts an
// empty array as a successful download. A typing slip in a test's JSON therefore shows up only in
// the checks on the stored rows.
QJsonArray rows(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// Creates a one-byte file, for the tests in which the store looks at the disk. The folder must
// exist already.
bool makeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// A downloaded row (22 values) of node_photos.
const char* kServerRow =
    "[[901,\"P9\",\"20240102030405\",\"20240102030406\",\"20240101000000\",\"N1\",5,0.1,0.2,0.3,45,120,7,"
    "\"POINT(1000.4 2000.6)\",1,2,3,90,\"jpg\",0,\"{\\\"n\\\":1}\",2]]";

// The nodes N1, N2 and the route S1 the attachments belong to, live.
struct AttachFixture : RecordsFixture
{
    // The base fixture has set the device seed T1 by now, which is why generated codes in these
    // tests read T1_P1, T1_P2 and so on.
    AttachFixture()
    {
        ok = ok && exec("insert into nodi_pt(code,source,created) values('N1',0,0),('N2',0,0)")
            && exec("insert into tratte_ln(code,source,created) values('S1',0,0)");
    }
};

} // namespace

// Tests that touch the database build their own fixture, so code numbering, the spatial index and
// the change counters start afresh and the tests can run in any order.
class TestAttachmentStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Stored times must not depend on the zone: run in one with a daylight-saving gap.
        qputenv("TZ", "Europe/Rome");
        // Changing the environment variable is not enough by itself: tzset makes the C library
        // read TZ again. Qt Test runs initTestCase before the first test, so the zone is in place
        // for all of them.
        tzset();
    }

    // Qt Test pairs this table with the test of the same name without the _data suffix. Kind 0
    // falls back to jpg and kind 1 to amr when the name has no extension of its own.
    void extensionComesFromTheFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("ext");
        // The result is in lower case and the longer spelling is shortened too, so JPEG and jpg
        // files end up with one extension.
        QTest::newRow("JPEG upper case") << "C:/foto/IMG_0001.JPEG" << 0 << "jpg";
        QTest::newRow("WAV upper case") << "C:/audio/n_A1.WAV" << 1 << "wav";
        QTest::newRow("png") << "/home/u/pic.Png" << 0 << "png";
        QTest::newRow("no dot, photo") << "/tmp/photo" << 0 << "jpg";
        QTest::newRow("no dot, audio") << "/tmp/note" << 1 << "amr";
        // The search for the dot must not go past the last separator, or the extension would come
        // out as 2020/nota. The next row asks the same for backslashes, whatever platform the test
        // runs on.
        QTest::newRow("dot only in a folder") << "C:/dati.2020/nota" << 0 << "jpg";
        QTest::newRow("dot only in a folder, audio") << "C:\\dati.2020\\nota" << 1 << "amr";
        QTest::newRow("leading dot is no extension") << "/tmp/.note" << 1 << "amr";
    }

    void extensionComesFromTheFileName()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, ext);
        QCOMPARE(EdiModel::extractExtension(path, kind), ext);
    }

    void severalFilesSavedUnderNewCodes()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        // A question mark separates the paths of one call. The two image paths become two rows,
        // the trailing x and the empty piece after it leave none, and the code returned is that of
        // the last row saved.
        QCOMPARE(savePlain(*f.model, "node_photos", "N1", 0, "C:/a.jpg?C:/b.JPEG?x?"), QStringLiteral("T1_P2"));
        QCOMPARE(f.dump("select code, code_node, photo_path, f_ext, source, created, bin_sent from node_photos "
                        "order by code"),
                 QStringLiteral("T1_P1|N1|C:/a.jpg|jpg|1|1|0;T1_P2|N1|C:/b.JPEG|jpg|1|1|0"));
        // A list holding only a separator saves nothing and uses up no number: the next save still
        // gets T1_P3.
        QCOMPARE(savePlain(*f.model, "node_photos", "N1", 0, "?"), QString());
        // A file URL is stored as a plain local path, so the later check expects it without its
        // scheme.
        QCOMPARE(savePlain(*f.model, "node_photos", "N1", 0, "file:///tmp/dati.2020/c.jpg"), QStringLiteral("T1_P3"));
        QCOMPARE(f.dump("select photo_path from node_photos where code='T1_P3'"),
                 QStringLiteral("/tmp/dati.2020/c.jpg"));
    }

    void positionIsStoredAndIndexed()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        NttSpatialIndex& index = f.model->spatialIndex();
        // The counter goes up by one for each of the two saves that follow, whichever table they
        // write to.
        const int changes = f.model->getPhotosChanged();
        // Codes are numbered per table: this photo and the node photo saved next both get T1_P1,
        // so a code identifies a row only together with its table.
        QCOMPARE(savePlain(*f.model, "segment_photos", "S1", 0, "/p/a.jpg"), QStringLiteral("T1_P1"));
        QCOMPARE(f.dump("select geom from segment_photos"),
                 QStringLiteral("{\"type\":\"Point\",\"coordinates\":[0.000000,0.000000]}"));
        // The sensor values differ from one another, so that two swapped columns would show in the
        // comparison further down.
        const QString code = f.model->saveAttachment("node_photos", "N1", 0, "/p/b.jpg", QString(), 45.0, 9.0, 3, 120,
                                                    4, 0.1, 0.2, 9.8, 33, 0, QString(), QString(), QString(), 1,
                                                    2, 3, 77);
        QCOMPARE(code, QStringLiteral("T1_P1"));
        QCOMPARE(f.model->getPhotosChanged(), changes + 2);
        // Spherical Mercator, worked out here independently of the model. Longitude 9 gives x of
        // about 1001875.4 and latitude 45 gives y of about 5621521.5, in metres.
        const double x = 6378137.0 * 9.0 * M_PI / 180.0;
        const double y = 6378137.0 * std::log(std::tan(M_PI / 4 + 45.0 * M_PI / 360.0));
        std::vector<int> ids;
        // searchPoint returns the number of hits and fills ids with row keys. These are compared
        // with the pkid, since the index knows nothing of codes.
        QCOMPARE(index.searchPoint(NttSpatialIndex::NodePhotos, vyk::GPoint(x, y), ids), 1);
        QCOMPARE(ids.front(), f.model->getNttIdTbl("node_photos", code));
        QCOMPARE(f.dump("select h_accuracy, altitude, v_accuracy, a_z, azimuth, m_z, angleCalc, id_master "
                        "from node_photos"),
                 QStringLiteral("3|120|4|9.8|33|3|77|0"));

        // A given point wins over latitude and longitude and is stored as given.
        const QString geom = "{\"type\":\"Point\",\"coordinates\":[10.5,20.5]}";
        QVERIFY(!f.model->saveAttachment("node_photos", "N1", 0, "/p/c.jpg", geom, 45, 9, 0, 0, 0, 0, 0, 0, 0, 0,
                                        QString(), QString(), QString(), 0, 0, 0, 0)
                     .isEmpty());
        QCOMPARE(f.dump("select geom from node_photos where code='T1_P2'"), geom);
    }

    // A position no map can hold leaves the photo without one, as when there is no fix.
    void unusablePositionKeepsThePhotoWithoutOne_data()
    {
        // The columns are the given point, the latitude and the longitude. Latitude 95 is unusable
        // because the tangent in the projection turns negative beyond the pole and has no
        // logarithm.
        QTest::addColumn<QString>("geom");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::newRow("latitude not a number") << QString() << qQNaN() << 9.0;
        QTest::newRow("infinite longitude") << QString() << 45.0 << qInf();
        QTest::newRow("past the pole") << QString() << 95.0 << 9.0;
        // The given point takes precedence even when it is unusable: the photo falls back to (0,
        // 0), not to the valid latitude and longitude beside it.
        QTest::newRow("given point past the world") << "{\"coordinates\":[1e300,5]}" << 45.0 << 9.0;
    }
    void unusablePositionKeepsThePhotoWithoutOne()
    {
        QFETCH(QString, geom);
        QFETCH(double, lat);
        QFETCH(double, lon);
        AttachFixture f;
        QVERIFY(f.ok);
        const QString code = f.model->saveAttachment("node_photos", "N1", 0, "/p/b.jpg", geom, lat, lon, 0, 0, 0, 0, 0,
                                                    0, 0, 0, QString(), QString(), QString(), 0, 0, 0, 0);
        QCOMPARE(code, QStringLiteral("T1_P1"));
        QCOMPARE(f.dump("select geom from node_photos"),
                 QStringLiteral("{\"type\":\"Point\",\"coordinates\":[0.000000,0.000000]}"));
        std::vector<int> ids;
        // The photo without a position is still entered in the index, at the origin, so each saved
        // row has its entry.
        QCOMPARE(f.model->spatialIndex().searchPoint(NttSpatialIndex::NodePhotos, vyk::GPoint(0, 0), ids), 1);
    }

    void replacingByCodeKeepsTheFileOrTheOldRowOnFailure()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        QCOMPARE(saveByCodePlain(*f.model, "T1_P1", "node_photos", "N1", 0, "/p/a.jpg"), QStringLiteral("T1_P1"));
        const QString before = f.dump("select pkid, photo_path, attach_type, code_node from node_photos");

        // Without a path the stored file stays; the rest of the row is the new one.
        QCOMPARE(saveByCodePlain(*f.model, "T1_P1", "node_photos", "N2", 2, QString()), QStringLiteral("T1_P1"));
        QCOMPARE(f.dump("select photo_path, attach_type, code_node, f_ext from node_photos"),
                 QStringLiteral("/p/a.jpg|2|N2|jpg"));
        // A count of 1 shows that the replaced row's entry left the index; an entry left behind
        // would point to a row that has gone.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 1);
        const QString replaced = f.dump("select pkid, photo_path, attach_type, code_node from node_photos");
        QVERIFY(replaced != before);

        // A failing insert leaves the row as it was, and its place on the map.
        QVERIFY(f.failOn("node_photos", "insert"));
        // An empty code reports the failure. The comparison that follows includes the pkid, so a
        // row deleted and written again under a new key would not pass as untouched.
        QCOMPARE(saveByCodePlain(*f.model, "T1_P1", "node_photos", "N3", 1, "/p/z.wav"), QString());
        QCOMPARE(f.dump("select pkid, photo_path, attach_type, code_node from node_photos"), replaced);
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 1);
    }

    void tableNamesOutsideTheAttachmentTablesAreRefused_data()
    {
        // SQL cannot bind a table name as a value, so the name becomes part of the statement text
        // and has to be checked first. The samples are a real table of another sort, a name with a
        // statement attached, and no name.
        QTest::addColumn<QString>("table");
        QTest::newRow("a network table") << "nodi_pt";
        QTest::newRow("documents") << "doc_storage";
        QTest::newRow("statement text") << "node_photos set source=3; --";
        QTest::newRow("empty") << "";
    }

    void tableNamesOutsideTheAttachmentTablesAreRefused()
    {
        QFETCH(QString, table);
        AttachFixture f;
        QVERIFY(f.ok);
        // A row with the code P1 exists in node_photos, so a call that got through to that table
        // would have something to change or return.
        QVERIFY(f.addPhoto("node_photos", "P1", "N1", 1, 1));
        const int changes = f.dump("select total_changes()").toInt();
        QCOMPARE(savePlain(*f.model, table, "N1", 0, "/p/a.jpg"), QString());
        // KO here means the table was refused. An unknown code in an accepted table gives OK
        // instead, as deletingPhotos shows.
        QCOMPARE(f.model->deletePhoto(table, "P1"), QStringLiteral("KO"));
        QVERIFY(!f.model->records().deletePhotoParent(table, "code", "P1"));
        QVERIFY(!f.model->updatePhotoGrNotes("P1", table, "{}"));
        QVERIFY(f.model->getAttachList(table, "N1").isEmpty());
        QVERIFY(f.model->getPhotoGrNotes("P1", table).isEmpty());
        QCOMPARE(f.model->saveAttachmentFolder(table, "N1", 0, f.dir.path()), 0);
        QJsonObject payload;
        QVERIFY(!f.model->exchange().sendAttachment(table, "code", payload));
        QVERIFY(!f.model->exchange().updateAttachment(rows(kServerRow), false, table, "code_node", 0, 12));
        // The return values could be right while a statement had still run, so the connection's
        // count of written rows must not have moved either.
        QCOMPARE(f.dump("select total_changes()").toInt(), changes);
        // A parent column other than the table's own is refused as well.
        QVERIFY(!f.model->records().deletePhotoParent("node_photos", "code", "P1"));
        // The column code_segment belongs to segment_photos; for node_photos the parent column is
        // code_node. Table and column are checked as a pair.
        QVERIFY(!f.model->exchange().sendAttachment("node_photos", "code_segment", payload));
        QCOMPARE(f.dump("select total_changes()").toInt(), changes);
    }

    void buildingAndStaircaseTablesStayUncreated()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        QVERIFY(!f.db().tables().contains("edi_photos"));
        QVERIFY(!f.db().tables().contains("scala_photos"));
        // Accepted names, but there is nothing to read or write.
        QVERIFY(f.model->getAttachList("edi_photos", "E1").isEmpty());
        QCOMPARE(f.model->deletePhoto("scala_photos", "X"), QStringLiteral("KO"));
        // Tables that were never created are passed over and the call succeeds. That differs from
        // segment_photos, whose absence makes the same call fail in transferListFilters.
        QVERIFY(f.model->getToSendAttachments(false, 0, 0));
    }

    void listShowsLiveAttachmentsByTime()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        // LATE is inserted first but carries the later dt_exec, so finding EARLY at the head of
        // the list proves the order comes from the time and not from insertion.
        QVERIFY(f.addPhoto("node_photos", "LATE", "N1", 0, 0, "1", "'/p/l.jpg'", 1, "2021-05-06 07:08:09"));
        QVERIFY(f.addPhoto("node_photos", "EARLY", "N1", 1, 1, "NULL", "NULL", 0, "2020-01-01 10:00:00"));
        // Source 3 marks a deleted row that is kept until the server has been told; the list has
        // to leave it out.
        QVERIFY(f.addPhoto("node_photos", "GONE", "N1", 3, 0));
        QVERIFY(f.addPhoto("node_photos", "OTHER", "N2", 0, 0));
        QVERIFY(f.exec("update node_photos set attach_type=1, gr_notes='{}' where code='EARLY'"));
        const QVariantList list = f.model->getAttachList("node_photos", "N1");
        QCOMPARE(list.size(), 2);
        const QVariantMap first = list.at(0).toMap();
        QCOMPARE(first.value("code").toString(), QStringLiteral("EARLY"));
        QCOMPARE(first.value("attach_type").toInt(), 1);
        QCOMPARE(first.value("with_gr_notes").toBool(), true);
        // A null path reads back as an empty string, so the pages need no separate case for null.
        QCOMPARE(first.value("photo_path").toString(), QString());
        const QVariantMap second = list.at(1).toMap();
        QCOMPARE(second.value("dt_exec").toDate(), QDate(2021, 5, 6));
        QCOMPARE(second.value("photo_path").toString(), QStringLiteral("/p/l.jpg"));
        QCOMPARE(second.value("with_gr_notes").toBool(), false);
    }

    void deletingPhotos()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        // LOCAL was created on this device and SRV came from the server. Deleting the first
        // removes its row; the second stays with source 3 and a null id_master, which makes it
        // part of the next upload.
        QVERIFY(f.addPhoto("node_photos", "LOCAL", "N1", 1, 1));
        QVERIFY(f.addPhoto("node_photos", "SRV", "N1", 0, 0, "4"));
        QVERIFY(f.addPhoto("segment_photos", "R1", "S1", 0, 0, "5"));
        QVERIFY(f.addPhoto("segment_photos", "R2", "S1", 1, 1));
        QCOMPARE(f.model->deletePhoto("node_photos", "LOCAL"), QStringLiteral("OK"));
        QCOMPARE(f.model->deletePhoto("node_photos", "SRV"), QStringLiteral("OK"));
        // Deleting a code that does not exist counts as success, so repeating a deletion does no
        // harm.
        QCOMPARE(f.model->deletePhoto("node_photos", "UNKNOWN"), QStringLiteral("OK"));
        QCOMPARE(f.dump("select code, source, id_master from node_photos"), QStringLiteral("SRV|3|~"));
        // Here the caller holds the database lock around deletePhotoParent, whereas deletePhoto is
        // called without one. The same split follows for the rows: R1 from the server is marked
        // and the local R2 disappears.
        f.model->lockDb();
        QVERIFY(f.model->records().deletePhotoParent("segment_photos", "code_segment", "S1"));
        f.model->unlockDb();
        QCOMPARE(f.dump("select code, source from segment_photos"), QStringLiteral("R1|3"));
        // Deleting a server row is an update to source 3, so a trigger on updates is what makes
        // the deletion of X fail.
        QVERIFY(f.failOn("node_photos", "update"));
        QVERIFY(f.addPhoto("node_photos", "X", "N1", 0, 0, "4"));
        QCOMPARE(f.model->deletePhoto("node_photos", "X"), QStringLiteral("KO"));
    }

    void singleRowReadersAndWriters()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "A", "N1", 0, 0, "8", "'/p/a.jpg'"));
        QCOMPARE(f.model->getPhotoPath("A", "node_photos"), QStringLiteral("/p/a.jpg"));
        QCOMPARE(f.model->getPhotoPath("NONE", "node_photos"), QString());

        QVERIFY(f.model->updatePhotoGrNotes("A", "node_photos", "{\"l\":[]}"));
        QCOMPARE(f.model->getPhotoGrNotes("A", "node_photos"), QStringLiteral("{\"l\":[]}"));
        // Puts a server id back, so that the null found below can only come from the next call.
        QVERIFY(f.exec("update node_photos set id_master=8"));
        // An empty string clears the notes to null. The edit also clears id_master, which queues
        // the row for upload, and moves dt_local on from the 2000 date that addPhoto wrote; source
        // and created stay as they were.
        QVERIFY(f.model->updatePhotoGrNotes("A", "node_photos", QString()));
        QCOMPARE(f.dump("select gr_notes, id_master, source, created, dt_local>'2000-01-01 00:00:00' "
                        "from node_photos"),
                 QStringLiteral("~|~|0|0|1"));

        QVERIFY(f.exec("update node_photos set f_ext=''"));
        // The expected message has to be announced before the call that logs it, and Qt Test fails
        // the test if it never arrives. An empty f_ext is read as jpg.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("RecordsModel::getAttachExt.*f_ext is empty"));
        QCOMPARE(f.model->records().getAttachExt("node_photos", "A"), QStringLiteral("jpg"));
        QVERIFY(f.exec("update node_photos set f_ext='wav'"));
        QCOMPARE(f.model->records().getAttachExt("node_photos", "A"), QStringLiteral("wav"));

        const int changes = f.model->getPhotosChanged();
        QVERIFY(f.model->records().updatePhotoPath("A", "node_photos", "/pics/n_A.jpg"));
        QCOMPARE(f.model->getPhotosChanged(), changes + 1);
        // Starts from 0, so the 1 checked below comes from markPhotoAsUploaded, which finds its
        // row by pkid and not by code.
        QVERIFY(f.exec("update node_photos set bin_sent=0"));
        QVERIFY(f.model->records().markPhotoAsUploaded("node_photos", f.model->getNttIdTbl("node_photos", "A")));
        QCOMPARE(f.dump("select photo_path, bin_sent from node_photos"), QStringLiteral("/pics/n_A.jpg|1"));
    }

    void folderImportTakesMatchingFilesByName()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        const QString folder = f.dir.filePath("import.d");
        // The folder sub.jpg has a matching name but is no file, so the import must pass over it.
        // Its parent, import.d, is created by the same call.
        QVERIFY(QDir().mkpath(folder + "/sub.jpg"));
        for (const char* name : {"b.JPG", "a.jpeg", "c.png", "d.wav", "E.AMR"})
            QVERIFY(makeFile(folder + "/" + name));
        // Kind 2 takes a.jpeg and b.JPG but not c.png. The folder arrives as a file URL here and
        // as a plain path in the next import, and both forms work.
        QCOMPARE(f.model->saveAttachmentFolder("node_photos", "N1", 2, QUrl::fromLocalFile(folder).toString()), 2);
        QCOMPARE(f.dump("select code, photo_path, attach_type from node_photos order by code"),
                 QStringLiteral("T1_P1|%1/a.jpeg|2;T1_P2|%1/b.JPG|2").arg(folder));
        // Kind 1 takes the wav and amr files. The order ignores case: by character code, E.AMR
        // would come before d.wav.
        QCOMPARE(f.model->saveAttachmentFolder("segment_photos", "S1", 1, folder), 2);
        QCOMPARE(f.dump("select photo_path, f_ext from segment_photos order by code"),
                 QStringLiteral("%1/d.wav|wav;%1/E.AMR|amr").arg(folder));
        QCOMPARE(f.model->saveAttachmentFolder("node_photos", "N1", 0, folder + "/missing"), 0);
    }

    void transferListFilters()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        const QString present = f.dir.filePath("present.jpg");
        QVERIFY(makeFile(present));
        const QString quoted = "'" + present + "'";
        // Each of the following rows misses the work list for a single reason, except WAITS and
        // RWAITS: SENT has bin_sent 1, NOID has no server id, NOFILE has no path and MISSING names
        // a file that is not on disk.
        QVERIFY(f.addPhoto("node_photos", "WAITS", "N1", 0, 0, "3", quoted, 0));
        QVERIFY(f.addPhoto("node_photos", "SENT", "N1", 0, 0, "4", quoted, 1));
        QVERIFY(f.addPhoto("node_photos", "NOID", "N1", 1, 1, "0", quoted, 0));
        QVERIFY(f.addPhoto("node_photos", "NOFILE", "N1", 0, 0, "5", "NULL", 0));
        QVERIFY(f.addPhoto("segment_photos", "MISSING", "S1", 0, 0, "6", "'/nowhere/x.jpg'", 0));
        QVERIFY(f.addPhoto("segment_photos", "RWAITS", "S1", 0, 0, "7", quoted, 0));

        // Only the second argument differs from the next call, yet the list stays empty. The call
        // still returns true, so an empty list is not an error.
        QVERIFY(f.model->getToSendAttachments(true, 1, 0));
        QVERIFY(f.model->attachmentItems().isEmpty());

        QVERIFY(f.model->getToSendAttachments(true, 0, 0));
        QStringList listed;
        // The kind in an item tells the table here, 0 for node_photos and 1 for segment_photos; it
        // is not the attachment's own kind.
        for (const AttachmentItem& item : f.model->attachmentItems())
            listed << QStringLiteral("%1:%2:%3").arg(item.kind).arg(item.code, item.parentCode);
        QCOMPARE(listed, QStringList({"0:WAITS:N1", "1:RWAITS:S1"}));

        // With these arguments sent rows, rows without a server id and rows without a path are
        // listed as well. MISSING is still left out, because it names a file that does not exist.
        QVERIFY(f.model->getToSendAttachments(false, 0, 1));
        listed.clear();
        for (const AttachmentItem& item : f.model->attachmentItems())
            listed << item.code;
        QCOMPARE(listed, QStringList({"WAITS", "SENT", "NOID", "NOFILE", "RWAITS"}));

        QVERIFY(f.model->getToSendAttachments(false, 0, 4));
        QVERIFY(f.model->attachmentItems().isEmpty());

        // Renaming the table makes the second query fail after the first has filled the list.
        // Callers therefore have to look at the return value, since a failed call can leave items
        // behind.
        QVERIFY(f.exec("alter table segment_photos rename to segment_photos_x"));
        QVERIFY(!f.model->getToSendAttachments(false, 0, 1));
        QCOMPARE(f.model->attachmentItems().size(), 4); // node photos listed before the failure
    }

    void uploadRowsCarryEveryUnsentRow()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        // A row with a server id has nothing to report, so the payload holds no rows and the call
        // succeeds.
        QVERIFY(f.addPhoto("node_photos", "SENT", "N1", 0, 0, "4"));
        QJsonObject payload;
        QVERIFY(f.model->exchange().sendAttachment("node_photos", "code_node", payload));
        QCOMPARE(payload.value("data").toArray(), QJsonArray());

        // The numbers 3 to 13 are distinct so that the order can be followed: 4 and 5, altitude
        // and vertical accuracy, are saved before 6 to 9 but travel after them.
        QCOMPARE(f.model->saveAttachment("node_photos", "N1", 1, "/a/n_A.wav",
                                        "{\"type\":\"Point\",\"coordinates\":[1.5,-2.25]}", 0, 0, 3, 4, 5, 6, 7, 8, 9, 0,
                                        QString(), QString(), QString(), 10, 11, 12, 13),
                 QStringLiteral("T1_P1"));
        // Fixed times replace those of the save, so the expected row can be written out in full.
        QVERIFY(f.exec("update node_photos set dt_local='2024-02-03 04:05:06', dt_exec='2024-01-02 03:04:05',"
                       " gr_notes='{}' where code='T1_P1'"));
        QVERIFY(f.addPhoto("node_photos", "DEL", "N1", 3, 0));
        QVERIFY(f.model->exchange().sendAttachment("node_photos", "code_node", payload));
        const QJsonArray data = payload.value("data").toArray();
        QCOMPARE(data.size(), 2);
        const QJsonArray row = data.at(0).toArray();
        // Upload rows have 21 values in an order of their own, unlike the 22 of a downloaded row,
        // so the two layouts have to be changed separately.
        QCOMPARE(row.size(), 21);
        // Times lose their separators, 2024-02-03 04:05:06 becoming 20240203040506, and dt_local
        // comes before dt_exec. The stored GeoJSON point is sent as POINT text with six decimals.
        const QJsonArray expected = QJsonDocument::fromJson(
            "[\"T1_P1\",\"N1\",\"20240203040506\",\"20240102030405\",3,6,7,8,9,4,5,10,11,12,13,\"/a/n_A.wav\",\"wav\",1,"
            "\"POINT(1.500000 -2.250000)\",\"{}\",1]").array();
        QCOMPARE(row, expected);
        const QJsonArray deleted = data.at(1).toArray();
        QCOMPARE(deleted.at(0).toString(), QStringLiteral("DEL"));
        // Missing notes travel as a JSON null and not as an empty string. The last value is the
        // source, and 3 there is how the server learns of the deletion.
        QVERIFY(deleted.at(19).isNull());
        QCOMPARE(deleted.at(20).toInt(), 3);
    }

    void downloadedRowsReplaceByCodeKeepingTheFile()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        // The photo's file is on this device and the server row says nothing about it. The path
        // and bin_sent must therefore outlive the replacement, while the other columns checked
        // below take the server's values.
        QVERIFY(f.addPhoto("node_photos", "P9", "N1", 1, 1, "0", "'/here/p9.jpg'", 1));
        QVERIFY(f.model->exchange().updateAttachment(rows(kServerRow), false, "node_photos", "code_node", 0,
                                                    NttSpatialIndex::NodePhotos));
        QCOMPARE(f.dump("select id_master, dt_master, dt_local, dt_exec, code_node, geom, angleCalc, gr_notes, source,"
                        " photo_path, bin_sent, created from node_photos"),
                 QStringLiteral("901|2024-01-02 03:04:05|2024-01-02 03:04:06|2024-01-01 00:00:00|N1|"
                                "{\"type\":\"Point\",\"coordinates\":[1000.400000,2000.600000]}"
                                "|90|{\"n\":1}|2|/here/p9.jpg|1|0"));
        std::vector<int> ids;
        // The search point lies 0.1 away from the stored one on each axis, so the index has to
        // match with some tolerance and not by equal coordinates.
        QCOMPARE(f.model->spatialIndex().searchPoint(NttSpatialIndex::NodePhotos, vyk::GPoint(1000.5, 2000.5), ids), 1);
        QCOMPARE(ids.front(), f.model->getNttIdTbl("node_photos", "P9"));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 1);

        // A short row (20 values) and times left null.
        QVERIFY(f.model->exchange().updateAttachment(
            rows("[[902,\"Q1\",null,null,null,\"N2\",0,0,0,0,0,0,0,\"POINT(1 2)\",0,0,0,0,\"wav\",1]]"), false,
            "node_photos", "code_node", 0, NttSpatialIndex::NodePhotos));
        // The short row ends before the notes and the source, which are then stored as null and 1.
        // A null time becomes the time of the download, which as text sorts after 2024.
        QCOMPARE(f.dump("select gr_notes, source, photo_path, bin_sent, f_ext, dt_exec>'2024' from node_photos "
                        "where code='Q1'"),
                 QStringLiteral("~|1|~|0|wav|1"));
        // A reply without rows is a success.
        QVERIFY(f.model->exchange().updateAttachment(QJsonArray(), false, "node_photos", "code_node", 0, 3));
    }

    void downloadedRowsAreAllOrNothing()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto("node_photos", "P9", "N1", 0, 0, "5"));
        const QString before = f.dump("select * from node_photos");
        // Only the row with the code BAD is rejected, so P9 in front of it goes through and then
        // has to be undone.
        QVERIFY(f.failOn("node_photos", "insert", "new.code='BAD'"));
        const QJsonArray two = rows(
            "[[901,\"P9\",null,null,null,\"N1\",0,0,0,0,0,0,0,\"POINT(1 2)\",0,0,0,0,\"jpg\",0],"
            "[902,\"BAD\",null,null,null,\"N1\",0,0,0,0,0,0,0,\"POINT(1 2)\",0,0,0,0,\"jpg\",0]]");
        QVERIFY(!f.model->exchange().updateAttachment(two, false, "node_photos", "code_node", 0,
                                                      NttSpatialIndex::NodePhotos));
        QCOMPARE(f.dump("select * from node_photos"), before);
        // addPhoto writes only to the table, so the index started empty. A count of 0 shows that
        // P9's new entry was withdrawn along with its row.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 0);

        // A point no map can hold is refused like an unreadable row, naming its code.
        for (const char* point : {"POINT(1e300 2)", "POINT(NaN 2)", "POINT(1 -inf)"}) {
            // One announcement covers one message, so it is repeated on each pass of the loop.
            QTest::ignoreMessage(QtDebugMsg, "ExchangeModel::updateAttachment unreadable geometry in row \"Q2\"");
            // The first row is usable in each case, yet it must not be stored either: one
            // unreadable point refuses the whole reply.
            const QJsonArray refused = rows(QStringLiteral(
                "[[901,\"P9\",null,null,null,\"N1\",0,0,0,0,0,0,0,\"POINT(1 2)\",0,0,0,0,\"jpg\",0],"
                "[903,\"Q2\",null,null,null,\"N1\",0,0,0,0,0,0,0,\"%1\",0,0,0,0,\"jpg\",0]]").arg(point).toUtf8().constData());
            QVERIFY(!f.model->exchange().updateAttachment(refused, false, "node_photos", "code_node", 0,
                                                          NttSpatialIndex::NodePhotos));
            QCOMPARE(f.dump("select * from node_photos"), before);
            QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 0);
        }
    }

    // Server times are stored as sent; one that is no date becomes the time of the download.
    void downloadedTimes_data()
    {
        // Only fourteen digits that form a real date and time are taken over. Too few digits, or
        // the layout with separators used in the database, count as no date.
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("stored"); // empty: the download's own time
        QTest::newRow("plain") << "20241231235958" << "2024-12-31 23:59:58";
        // On that night clocks in Rome jump from 02:00 to 03:00, so 02:30 does not exist as a
        // local time. It must still be stored unchanged, not moved by an hour.
        QTest::newRow("daylight-saving hour") << "20240331023000" << "2024-03-31 02:30:00";
        QTest::newRow("leap day") << "20240229120000" << "2024-02-29 12:00:00";
        QTest::newRow("no leap day") << "20230229120000" << "";
        QTest::newRow("month 13") << "20241301000000" << "";
        QTest::newRow("hour 24") << "20240101240000" << "";
        QTest::newRow("short") << "2024010100" << "";
        QTest::newRow("stored layout") << "2024-01-01 00:00:00" << "";
    }
    void downloadedTimes()
    {
        QFETCH(QString, wire);
        QFETCH(QString, stored);
        AttachFixture f;
        QVERIFY(f.ok);
        // The times before and after the call bracket the download. They can be compared as text
        // because the fields have fixed widths and run from year to second; the limits are
        // inclusive, as both are cut to whole seconds.
        const QString before = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
        // The same text goes into all three time positions, so dt_master, dt_local and dt_exec are
        // tested together.
        QJsonArray row{901, "P9", wire, wire, wire, "N1", 0, 0, 0, 0, 0, 0, 0, "POINT(1 2)", 0, 0, 0, 0, "jpg", 0};
        QVERIFY(f.model->exchange().updateAttachment(QJsonArray{row}, false, "node_photos", "code_node", 0,
                                                    NttSpatialIndex::NodePhotos));
        const QString after = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
        const QStringList times = f.dump("select dt_master, dt_local, dt_exec from node_photos").split('|');
        QCOMPARE(times.size(), 3);
        for (const QString& t : times) {
            if (stored.isEmpty())
                QVERIFY2(t >= before && t <= after, qPrintable(t));
            else
                QCOMPARE(t, stored);
        }
    }

    // A code listed twice in one reply: its last row stays, and the map index holds that row only.
    void aCodeListedTwiceKeepsItsLastRow()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.model->exchange().updateAttachment(
            rows("[[901,\"P9\",null,null,null,\"N1\",0,0,0,0,0,0,0,\"POINT(10 20)\",0,0,0,0,\"jpg\",0],"
                 "[902,\"P9\",null,null,null,\"N2\",0,0,0,0,0,0,0,\"POINT(500 600)\",0,0,0,0,\"jpg\",0]]"),
            false, "node_photos", "code_node", 0, NttSpatialIndex::NodePhotos));
        QCOMPARE(f.dump("select id_master, code_node from node_photos"), QStringLiteral("902|N2"));
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), 1);
        std::vector<int> ids;
        // The hit at (500, 600) belongs to the second row. With the count of 1 above, it shows
        // that the first row's entry at (10, 20) was taken out again within the same download.
        QCOMPARE(f.model->spatialIndex().searchPoint(NttSpatialIndex::NodePhotos, vyk::GPoint(500, 600), ids), 1);
        QCOMPARE(ids.front(), f.model->getNttIdTbl("node_photos", "P9"));
    }

    void keepUnsentLeavesLocalChangesAlone()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        // Source 2 with a null id_master is a change not yet sent. The final true argument of the
        // download protects such a row, so even its id_master stays null.
        QVERIFY(f.addPhoto("node_photos", "P9", "N1", 2, 0, "NULL", "'/mine.jpg'"));
        QVERIFY(f.model->exchange().updateAttachment(rows(kServerRow), false, "node_photos", "code_node", 0, 3, true));
        QCOMPARE(f.dump("select id_master, source, photo_path from node_photos"), QStringLiteral("~|2|/mine.jpg"));
        // With a server id the row no longer counts as unsent, and the same download replaces it,
        // bringing in 901. The source still reads 2 because the server row carries 2 as well, and
        // the path is kept as in any replacement.
        QVERIFY(f.exec("update node_photos set id_master=17"));
        QVERIFY(f.model->exchange().updateAttachment(rows(kServerRow), false, "node_photos", "code_node", 0, 3, true));
        QCOMPARE(f.dump("select id_master, source, photo_path from node_photos"), QStringLiteral("901|2|/mine.jpg"));
    }

    // The transfer steps call the store from their worker threads.
    void workerThreadsShareTheStore()
    {
        AttachFixture f;
        QVERIFY(f.ok);
        constexpr int threads = 4;
        constexpr int perThread = 10;
        std::vector<std::unique_ptr<QThread>> workers;
        QAtomicInt failures = 0;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, since the loop variable moves on while the
            // worker runs. The fixture and the failure counter are shared by reference and have to
            // outlive the workers.
            workers.emplace_back(QThread::create([&f, &failures, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Codes and server ids never collide between threads: thread 2 at step 3
                    // writes W2_3 with id 203. No worker replaces another's row, so the final
                    // counts are exact.
                    const QString code = QStringLiteral("W%1_%2").arg(t).arg(i);
                    const QJsonArray row{QJsonArray{t * 100 + i, code, QJsonValue(), QJsonValue(), QJsonValue(), "N1",
                                                    0, 0, 0, 0, 0, 0, 0, "POINT(5 5)", 0, 0, 0, 0, "jpg", 0}};
                    QJsonObject payload;
                    // Each step stores a row, marks it and then reads the whole table while other
                    // threads write to it. Failures are only counted here, because a QVERIFY
                    // inside the lambda would leave the lambda and not the test.
                    if (!f.model->exchange().updateAttachment(row, false, "node_photos", "code_node", 0, 3)
                        || !f.model->records().markPhotoAsUploaded("node_photos", f.model->getNttIdTbl("node_photos", code))
                        || !f.model->exchange().sendAttachment("node_photos", "code_node", payload))
                        failures.fetchAndAddOrdered(1);
                }
            }));
            workers.back()->start();
        }
        // The results are read only after the workers have ended; each wait is limited to two
        // minutes, so a deadlock shows up as a failure.
        for (auto& w : workers)
            QVERIFY(w->wait(120000));
        QCOMPARE(failures.loadAcquire(), 0);
        // Four threads with ten rows each give 40 rows, and a bin_sent sum of 40 means that no
        // mark was lost.
        QCOMPARE(f.dump("select count(*), sum(bin_sent) from node_photos"),
                 QStringLiteral("%1|%1").arg(threads * perThread));
        // All the points lie at (5, 5), so 40 entries also show that the index keeps one for each
        // row even where positions coincide.
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodePhotos), threads * perThread);
    }
};

KV_TEST_GUILESS_MAIN(TestAttachmentStore)

#include "tst_attachmentstore.moc"
