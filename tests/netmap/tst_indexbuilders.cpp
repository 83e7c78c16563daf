// Filling the in-memory spatial index from the work tables.
#include <QtTest>
#include "kvtestmain.h"

#include "netmapfixture.h"

namespace {

// Searches a box of 1e12 in each direction, far beyond the coordinates used here, and sorts the
// hits. The search order of the tree therefore does not matter to the comparisons, and
// binary_search can be used on the result.
std::vector<int> idsIn(EdiModel& model, int tree)
{
    std::vector<int> ids;
    model.spatialIndex().search(tree, vyk::GeoExtent(-1e12, -1e12, 1e12, 1e12), ids);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Reads a stored box through remove(), so the entry leaves the tree for a moment. An id that is
// not in the tree gives a default-constructed box, so check the id with idsIn first when presence
// matters.
vyk::GeoExtent boxOf(EdiModel& model, int tree, int id)
{
    vyk::GeoExtent box;
    // remove reports the stored box; put it back so the index is unchanged
    if (model.spatialIndex().remove(tree, id, &box))
        model.spatialIndex().insertBox(tree, id, box);
    return box;
}

} // namespace

// Each test builds its own WorkDbFixture, so rows and trees do not carry over between tests. The
// tree numbers used are 0 for nodi_pt, 1 for tratte_ln, 2 for segment_photos, 3 for node_photos, 9
// for grafo and 10 for civici.
class TestIndexBuilders : public QObject
{
    Q_OBJECT

private slots:
    // Both formats of a generated project: every live node and route, no deleted one.
    void sampleProjectRebuildsMatchLiveRows_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("format 0") << 0;
        QTest::newRow("format 1") << 1;
    }
    void sampleProjectRebuildsMatchLiveRows()
    {
        QFETCH(int, format);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(loadSampleProject(*f.model, format, 40));
        // A source of 3 marks a row as deleted without removing it. One row of each table is
        // marked before the rebuild, so the live lists below differ from the full tables.
        QVERIFY(f.exec({"update nodi_pt set source=3 where pkid=(select min(pkid) from nodi_pt)",
                        "update tratte_ln set source=3 where pkid=(select min(pkid) from tratte_ln)"}));
        f.model->refreshSpatialIndex();

        for (const auto& [table, tree] : {std::pair{"nodi_pt", 0}, std::pair{"tratte_ln", 1}}) {
            // The numeric order by pkid matches the sorted ids of idsIn, so the two lists can be
            // compared item by item.
            const QStringList live = f.dump(QStringLiteral("select pkid from %1 where source!=3 order by pkid")
                                                .arg(QLatin1String(table)))
                                         .split(';');
            // Splitting an empty dump still gives one empty string, so the size check keeps the
            // comparison from running on next to nothing.
            QVERIFY2(live.size() > 5, table);
            QStringList indexed;
            for (int id : idsIn(*f.model, tree))
                indexed << QString::number(id);
            QCOMPARE(indexed, live);
        }
        QCOMPARE(f.model->getCurrentNetProjectFormato(), format);
        QCOMPARE(f.model->getCurrentNetProject(), 700 + format);

        // A by-code rebuild of the deleted node drops it again; one of a live node keeps it.
        const QString deleted = f.dump("select code from nodi_pt where source=3");
        const int deletedId = f.dump("select pkid from nodi_pt where source=3").toInt();
        // refreshSpatialIndex has already left this node out. Its box is put back by hand so that
        // the rebuild by code has a stale entry to remove.
        f.model->spatialIndex().insertBox(0, deletedId, vyk::GeoExtent(0, 0, 1, 1));
        f.model->refreshSpatialIndexNodeSegments(deleted, true);
        const auto after = idsIn(*f.model, 0);
        QVERIFY(!std::binary_search(after.begin(), after.end(), deletedId));
    }

    void rowsAndReferenceValues()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        // N1 is live with a box, N2 is live with null bounds and N3 is deleted. The reference rows
        // differ in each value checked below, so a value taken from P11 instead of P12 shows up.
        QVERIFY(f.exec({"delete from net_reference",
                        "insert into nodi_pt(pkid,code,xmin,ymin,xmax,ymax,source) values"
                        "(1,'N1',10,20,11,21,0),(2,'N2',null,null,null,null,1),(3,'N3',5,5,6,6,3)",
                        "insert into tratte_ln(pkid,code,xmin,ymin,xmax,ymax,source) values(7,'T7',0,0,100,50,0)",
                        "insert into net_reference(pkid,code,descr,dt_load,workmode,editmode,formato,code_vari) values"
                        "(11,'P11','','2024-01-01',1,0,0,'V1'),(12,'P12','','2024-01-01',2,3,1,'V2')"}));
        f.model->refreshSpatialIndex();
        QCOMPARE(idsIn(*f.model, 0), (std::vector<int>{1, 2}));
        QCOMPARE(idsIn(*f.model, 1), std::vector<int>{7});
        // Null bounds do not keep a live row out of the tree; they are read as 0.
        const vyk::GeoExtent nullBox = boxOf(*f.model, 0, 2);
        QCOMPARE(nullBox.minX, 0.0);
        QCOMPARE(nullBox.maxY, 0.0);
        // the last reference row wins
        QCOMPARE(f.model->getCurrentNetProject(), 12);
        QCOMPARE(f.model->getCurrentWorkMode(), 2);
        QCOMPARE(f.model->getCurrentEditMode(), 3);
        QCOMPARE(f.model->getCurrentNetProjectFormato(), 1);
        QCOMPARE(f.model->getCurrentNetProjectVari(), QStringLiteral("V2"));

        // A code in neither table changes neither tree.
        f.model->refreshSpatialIndexNodeSegments(QStringLiteral("NOPE"), true);
        QCOMPARE(idsIn(*f.model, 0), (std::vector<int>{1, 2}));
        QCOMPARE(idsIn(*f.model, 1), std::vector<int>{7});

        // A moved node is re-indexed at its new box; deleting it drops it.
        QVERIFY(f.exec({"update nodi_pt set xmin=500,ymin=600,xmax=501,ymax=601 where code='N1'"}));
        f.model->refreshSpatialIndexNodeSegments(QStringLiteral("N1"), true);
        QCOMPARE(boxOf(*f.model, 0, 1).minX, 500.0);
        QVERIFY(f.exec({"update nodi_pt set source=3 where code='N1'"}));
        {
            // The inner block ends the lock before the tree is searched again. The false argument
            // goes with a lock already held by the caller.
            DbLocker locker(f.model.get()); // the caller-holds-the-lock form
            f.model->refreshSpatialIndexNodeSegments(QStringLiteral("N1"), false);
        }
        QCOMPARE(idsIn(*f.model, 0), std::vector<int>{2});

        // No reference rows: reset values.
        QVERIFY(f.exec({"delete from net_reference"}));
        // An empty code names no node or route, yet the call still reads the reference values
        // anew: the project falls from 12 to 0 and the variant from V2 to empty.
        f.model->refreshSpatialIndexNodeSegments(QString(), true);
        QCOMPARE(f.model->getCurrentNetProject(), 0);
        QCOMPARE(f.model->getCurrentNetProjectVari(), QString());
    }

    void photosAndBackgroundLayers()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        for (const char* code : {"P1", "P2"})
            QVERIFY(f.addRow(QStringLiteral("node_photos"), QLatin1String(code)));
        QVERIFY(f.addRow(QStringLiteral("segment_photos"), QStringLiteral("S5")));
        // Photo positions are text. P1 has a readable point, P2 has none, and S5 carries a third
        // number and is marked deleted.
        QVERIFY(f.exec({"update node_photos set pkid=1,geom='[1000.4,2000.6]' where code='P1'",
                        "update node_photos set pkid=2,geom='no point' where code='P2'",
                        "update segment_photos set pkid=5,geom='[3,4,7]',source=3 where code='S5'",
                        }));
        for (const char* code : {"C1", "C2"})
            QVERIFY(f.addRow(QStringLiteral("civici"), QLatin1String(code)));
        QVERIFY(f.addRow(QStringLiteral("grafo"), QStringLiteral("G9")));
        // substr(code,2) turns C1 and C2 into pkid 1 and 2, both with the same box.
        QVERIFY(f.exec({"update civici set pkid=substr(code,2),xmin=1,ymin=2,xmax=3,ymax=4",
                        "update grafo set pkid=9,xmin=null,ymin=null,xmax=null,ymax=null"}));
        f.model->refreshSpatialIndex();
        QCOMPARE(idsIn(*f.model, 3), (std::vector<int>{1, 2}));
        // The lower bounds are cut down, not rounded to the nearest: 1000.4 gives 1000 to 1001 and
        // 2000.6 gives 2000 to 2001.
        const vyk::GeoExtent photo = boxOf(*f.model, 3, 1);
        QCOMPARE(photo.minX, 1000.0);
        QCOMPARE(photo.minY, 2000.0);
        QCOMPARE(photo.maxX, 1001.0);
        QCOMPARE(photo.maxY, 2001.0);
        QCOMPARE(boxOf(*f.model, 3, 2).maxX, 0.0); // no text: (0, 0)
        QCOMPARE(idsIn(*f.model, 2), std::vector<int>{5}); // deleted photos are indexed too
        QCOMPARE(idsIn(*f.model, 10), (std::vector<int>{1, 2})); // same box twice, both kept
        QCOMPARE(idsIn(*f.model, 9), std::vector<int>{9});
    }

    void newPhotoPositionByTable()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        // The counter is compared with its value at the start, so the test does not depend on
        // where it begins.
        const int before = f.model->getPhotosChanged();
        // Neither name is accepted: the first is another table, the second differs from
        // node_photos by one capital letter. Counter and tree stay as they were.
        f.model->newPhotoPosition(QStringLiteral("edi_photos"), 4, 10, 10);
        f.model->newPhotoPosition(QStringLiteral("Node_photos"), 4, 10, 10);
        QCOMPARE(f.model->getPhotosChanged(), before);
        QVERIFY(idsIn(*f.model, 3).empty());

        // Id 0 raises the counter but adds no entry to the tree.
        f.model->newPhotoPosition(QStringLiteral("node_photos"), 0, 0, 0);
        QCOMPARE(f.model->getPhotosChanged(), before + 1);
        QVERIFY(idsIn(*f.model, 3).empty());

        // Both calls count, which with the one above makes three, while the second replaces the
        // box of photo 4: 30.5 is stored with a lower bound of 30.
        f.model->newPhotoPosition(QStringLiteral("segment_photos"), 4, 10.5, 20.5);
        f.model->newPhotoPosition(QStringLiteral("segment_photos"), 4, 30.5, 40.5);
        QCOMPARE(idsIn(*f.model, 2), std::vector<int>{4}); // moved, not duplicated
        QCOMPARE(boxOf(*f.model, 2, 4).minX, 30.0);
        QCOMPARE(f.model->getPhotosChanged(), before + 3);
    }
};

KV_TEST_MAIN(TestIndexBuilders)
#include "tst_indexbuilders.moc"
