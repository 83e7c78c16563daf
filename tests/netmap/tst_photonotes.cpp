// The notes document over a photo: its reader and writer.
#include <QtTest>
#include "kvtestmain.h"

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/MultiLineString.h>

#include "photonotesdocument.h"

namespace {

const geos::geom::GeometryFactory* factory()
{
    return geos::geom::GeometryFactory::getDefaultInstance();
}

} // namespace

class TestPhotoNotes : public QObject
{
    Q_OBJECT

private slots:
    void storedTextReadsAndWritesBackByteForByte()
    {
        const QString stored = QStringLiteral(
            "{\"lines\":[{\"c\":9,\"notes\":\"\",\"pos\":\"MULTILINESTRING ((10 20, 30 40.5), (1 2, 3 4))\","
            "\"s\":2,\"type\":0,\"w\":5}],"
            "\"points\":[{\"c\":12,\"notes\":\"PTE \u00e0 \\\"q\\\"\",\"pos\":\"POINT (100 200)\",\"s\":0,\"type\":1,"
            "\"w\":8},{\"c\":7,\"notes\":\"\",\"pos\":\"POINT (0.3333333333333333 1234.567890123457)\",\"s\":1,"
            "\"type\":0,\"w\":15}]}");
        PhotoNotesDocument document;
        QCOMPARE(document.read(stored, factory()), PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(int(document.points.size()), 2);
        QCOMPARE(int(document.lines.size()), 1);
        QCOMPARE(document.points[0].values.text, QStringLiteral("PTE \u00e0 \"q\""));
        QCOMPARE(document.points[1].x, 1.0 / 3);
        QCOMPARE(document.lines[0].geometry->getNumGeometries(), std::size_t(2));
        QCOMPARE(document.write(), stored);
        QCOMPARE(document.write().toUtf8(), stored.toUtf8());
    }

    void membersInAnyOrderAndForm()
    {
        PhotoNotesDocument document;
        QCOMPARE(document.read(QStringLiteral("{\"points\":[{\"w\":1.2e1,\"type\":0,\"pos\":\"POINT(1.50 2e1 7)\","
                                              "\"c\":7.0,\"s\":1}]}"),
                               factory()),
                 PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(int(document.points.size()), 1);
        QCOMPARE(document.points[0].x, 1.5);
        QCOMPARE(document.points[0].y, 20.0);
        QCOMPARE(document.points[0].values.size, 12);
        QCOMPARE(document.points[0].values.color, 7);
        // The third number is read and not written back; both arrays are written.
        QCOMPARE(document.write(), QStringLiteral("{\"lines\":[],\"points\":[{\"c\":7,\"notes\":\"\","
                                                  "\"pos\":\"POINT (1.5 20)\",\"s\":1,\"type\":0,\"w\":12}]}"));
    }

    void missingMembersTakeTheDefaultsOfTheirKind()
    {
        PhotoNotesDocument document;
        QCOMPARE(document.read(QStringLiteral("{\"points\":[{\"pos\":\"POINT (1 2)\"}],"
                                              "\"lines\":[{\"pos\":\"MULTILINESTRING ((0 0, 1 1))\"}]}"),
                               factory()),
                 PhotoNotesDocument::ReadResult::Read);
        const PhotoNoteValues p = document.points.at(0).values;
        const PhotoNoteValues l = document.lines.at(0).values;
        QCOMPARE(QList<int>({p.type, p.color, p.size, p.style}), QList<int>({0, 12, 8, 0}));
        QCOMPARE(QList<int>({l.type, l.color, l.size, l.style}), QList<int>({0, 12, 2, 1}));
        QVERIFY(p.text.isEmpty());
    }

    void plainLineStringIsKeptAsOnePartMultiLine()
    {
        PhotoNotesDocument document;
        QCOMPARE(document.read(QStringLiteral("{\"lines\":[{\"pos\":\"LINESTRING (0 0, 10 10.25)\",\"type\":3}]}"),
                               factory()),
                 PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(int(document.lines.size()), 1);
        QCOMPARE(document.lines[0].geometry->getNumGeometries(), std::size_t(1));
        QCOMPARE(document.write(), QStringLiteral("{\"lines\":[{\"c\":12,\"notes\":\"\","
                                                  "\"pos\":\"MULTILINESTRING ((0 0, 10 10.25))\",\"s\":1,"
                                                  "\"type\":3,\"w\":2}],\"points\":[]}"));
    }

    void unusableNotesAreLeftOut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("lines");
        QTest::newRow("point without brackets")
            << "{\"points\":[{\"pos\":\"POINT 1 2\"},{\"pos\":\"POINT (3 4)\"}]}" << 1 << 0;
        QTest::newRow("point with one number") << "{\"points\":[{\"pos\":\"POINT (3)\"}]}" << 0 << 0;
        QTest::newRow("point without pos") << "{\"points\":[{\"notes\":\"x\"}]}" << 0 << 0;
        QTest::newRow("line not WKT") << "{\"lines\":[{\"pos\":\"MULTILINESTRING ((0 0,\"}]}" << 0 << 0;
        QTest::newRow("line that is a point") << "{\"lines\":[{\"pos\":\"POINT (0 0)\"}]}" << 0 << 0;
        QTest::newRow("empty line") << "{\"lines\":[{\"pos\":\"MULTILINESTRING EMPTY\"}]}" << 0 << 0;
        QTest::newRow("no arrays") << "{}" << 0 << 0;
    }

    void unusableNotesAreLeftOut()
    {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(int, lines);
        PhotoNotesDocument document;
        QCOMPARE(document.read(text, factory()), PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(int(document.points.size()), points);
        QCOMPARE(int(document.lines.size()), lines);
    }

    void emptyAndUnreadableTexts()
    {
        PhotoNotesDocument document;
        QCOMPARE(document.read(QStringLiteral("{\"points\":[{\"pos\":\"POINT (1 2)\"}]}"), factory()),
                 PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(document.read(QStringLiteral("not json"), factory()), PhotoNotesDocument::ReadResult::NotJson);
        QVERIFY(document.isEmpty()); // an unreadable text leaves no notes behind
        QCOMPARE(document.read(QString(), factory()), PhotoNotesDocument::ReadResult::Empty);
        QVERIFY(document.write().isEmpty()); // no notes: nothing to store
    }
};

KV_TEST_MAIN(TestPhotoNotes)
#include "tst_photonotes.moc"
