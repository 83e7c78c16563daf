// Documents of permits: the form record, creation with the date rule, saves that reset the
// file flags only for a new file, and deletion from one permit's list or from the project.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"

namespace {

// Saves and deletes documents through EdiModel, then reads the rows back with SQL, where dump
// joins columns with "|" and rows with ";". newDocument fills in the blank form the model gives
// for id 0, so a new record starts from the model's own keys. Documents live in doc_storage, and
// ntt_gr_doc ties a document to a permit by their codes. The source column carries the state these
// tests follow: 1 for a row made locally, 0 for one from the server, 2 once that is changed and 3
// once it is deleted. A fresh LifecycleFixture in each test keeps the rows apart.
QVariantMap newDocument(EdiModel& m, const QString& path, const QString& name)
{
    QVariantMap rec = m.getFormDocStorage(0);
    rec["descr"] = " Autorizzazione scavo ";
    rec["fk_doc_ente"] = 3;
    rec["dt_doc"] = "20200531";
    rec["dt_scad"] = "";
    rec["photo_path"] = path;
    rec["client_path"] = name;
    return rec;
}

} // namespace

class TestDocuments : public QObject
{
    Q_OBJECT
private slots:
    // The stored extension is lower case, jpeg is shortened to jpg, and a name without a dot falls
    // back to jpg.
    void templateAndCreation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("upper-case pdf") << "Permesso.PDF" << "pdf";
        QTest::newRow("no dot") << "permesso" << "jpg";
        QTest::newRow("jpeg") << "foto.JPEG" << "jpg";
    }

    void templateAndCreation()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        LifecycleFixture f;
        QVERIFY(f.ok);
        // No document has id 42 yet, so the answer is the blank template rather than an error.
        const QVariantMap blank = f.model->getFormDocStorage(42);
        QCOMPARE(blank.value("pkid").toInt(), 0);
        QCOMPARE(blank.value("code").type(), QVariant::Int);
        QCOMPARE(blank.value("source").toInt(), 1);
        QVERIFY(!blank.contains("rec_found"));

        const QString path = f.dir.path() + "/" + name;
        const QString code = f.model->setFormDocStorage(newDocument(*f.model, path, name));
        QCOMPARE(code, QString("T1_D1"));
        // The description comes back trimmed and 20200531 is stored as 2020-05-31 12:00:00. The
        // ifnull shows that the blank expiry date became a null, not an empty string.
        QCOMPARE(f.dump("select photo_path,client_path,f_ext,descr,dt_doc,ifnull(dt_scad,'~'),fk_doc_ente,bin_sent,"
                        "bin_uploaded,source,created from doc_storage"),
                 QString("%1|%2|%3|Autorizzazione scavo|2020-05-31 12:00:00|~|3|0|0|1|1").arg(path, name, ext));
        // The form turns the stored date back into the eight digits it was given, and the null
        // into an empty string.
        const QVariantMap read = f.model->getFormDocStorage(f.model->getNttIdTbl("doc_storage", code));
        QCOMPARE(read.value("dt_doc").toString(), QString("20200531"));
        QCOMPARE(read.value("dt_scad").toString(), QString(""));
        QCOMPARE(read.value("code").toString(), code);
    }

    void savesKeepOrResetTheFileFlags()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // Inserted by SQL to start from a server row whose file is already flagged as sent and
        // uploaded.
        QVERIFY(f.exec("insert into doc_storage(code,source,created,id_master,photo_path,client_path,descr,bin_sent,"
                       "bin_uploaded,dt_doc) values('D9',0,0,12,'/a/old.pdf','old.pdf','x',1,1,'31/05/2020')"));
        const int pkid = f.model->getNttIdTbl("doc_storage", "D9");
        QVariantMap rec = f.model->getFormDocStorage(pkid);
        QCOMPARE(rec.value("dt_doc").toString(), QString("")); // a stored date in another pattern

        // The same file (and a blank path): the flags stay, the change rule applies.
        rec["descr"] = "nuovo";
        QCOMPARE(f.model->setFormDocStorage(rec), QString("D9"));
        // A blank path counts as no new file: the stored /a/old.pdf must survive the save.
        rec["photo_path"] = "  ";
        QCOMPARE(f.model->setFormDocStorage(rec), QString("D9"));
        // The change rule moves source from 0 to 2 and empties id_master; the second save leaves
        // both as they are.
        QCOMPARE(f.dump("select photo_path,descr,bin_sent,bin_uploaded,source,ifnull(id_master,'~') from doc_storage"),
                 QString("/a/old.pdf|nuovo|1|1|2|~"));
        // Another file: both flags back to 0 so that it is sent.
        rec["photo_path"] = "/a/new.pdf";
        rec["client_path"] = "new.pdf";
        QCOMPARE(f.model->setFormDocStorage(rec), QString("D9"));
        QCOMPARE(f.dump("select photo_path,client_path,bin_sent,bin_uploaded from doc_storage"),
                 QString("/a/new.pdf|new.pdf|0|0"));

        // A deleted document is not saved, nor brought back.
        QVERIFY(f.exec("update doc_storage set source=3"));
        // The refusal shows as an empty code, and the row keeps source 3.
        QCOMPARE(f.model->setFormDocStorage(rec), QString());
        QCOMPARE(f.dump("select source,descr from doc_storage"), QString("3|nuovo"));
    }

    // The docs and links columns hold the rows expected afterwards, as dump writes them; an empty
    // string means that no row is left.
    void deletion_data()
    {
        QTest::addColumn<bool>("onlyLink");
        QTest::addColumn<int>("source"); // of the document and its links
        QTest::addColumn<QString>("docs");
        QTest::addColumn<QString>("links");
        // Local rows go at once; server rows stay marked for the server.
        QTest::newRow("permit list, local") << true << 1 << "D1|1" << "L2|P2|1";
        QTest::newRow("permit list, server") << true << 0 << "D1|0" << "L1|P1|3;L2|P2|0";
        QTest::newRow("project list, local") << false << 1 << "" << "";
        // Deleting from the project marks the document and both of its links with 3, whichever
        // permit they belong to.
        QTest::newRow("project list, server") << false << 0 << "D1|3" << "L1|P1|3;L2|P2|3";
    }

    void deletion()
    {
        QFETCH(bool, onlyLink);
        QFETCH(int, source);
        QFETCH(QString, docs);
        QFETCH(QString, links);
        LifecycleFixture f;
        QVERIFY(f.ok);
        const int created = source == 1 ? 1 : 0;
        QVERIFY(f.exec(QString("insert into doc_storage(code,source,created,id_master) values('D1',%1,%2,null)")
                           .arg(source)
                           .arg(created)));
        QVERIFY(f.exec(QString("insert into ntt_gr_doc(code,code_gr_permesso,code_doc_storage,source,created) values"
                               "('L1','P1','D1',%1,%2),('L2','P2','D1',%1,%2)")
                           .arg(source)
                           .arg(created)));
        const int pkid = f.model->getNttIdTbl("doc_storage", "D1");
        // Tried first on purpose: had this refused call touched a row, the comparisons below would
        // show it.
        QVERIFY(!f.model->deleteDocStorage(pkid, true, "")); // unlinking needs the permit
        // The permit code matters just for unlinking, so the project-wide deletion passes it
        // empty.
        QVERIFY(f.model->deleteDocStorage(pkid, onlyLink, onlyLink ? "P1" : ""));
        QCOMPARE(f.dump("select code,source from doc_storage"), docs);
        QCOMPARE(f.dump("select code,code_gr_permesso,source from ntt_gr_doc order by code"), links);
    }

    void failedDeletionKeepsEverything()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into doc_storage(code,source,created) values('D1',0,0)"));
        QVERIFY(f.exec("insert into ntt_gr_doc(code,code_gr_permesso,code_doc_storage,source) values('L1','P1','D1',0)"));
        // Deleting a server row is an update of its source to 3, so blocking updates on
        // doc_storage makes the deletion fail at the document itself.
        QVERIFY(f.failOn("doc_storage", "update"));
        QVERIFY(!f.model->deleteDocStorage(f.model->getNttIdTbl("doc_storage", "D1"), false));
        // The link must still be 0: document and links are marked together or not at all,
        // otherwise the permit would lose a document that still exists.
        QCOMPARE(f.dump("select source from ntt_gr_doc"), QString("0"));
        QCOMPARE(f.dump("select source from doc_storage"), QString("0"));
    }
};

KV_TEST_GUILESS_MAIN(TestDocuments)
#include "tst_documents.moc"
