// The notes drawn over a photo: the document's reader and writer, and the photo notes map
// over a real work database.
#include <QtTest>
#include "kvtestmain.h"

#include <QBuffer>
#include <QImage>

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/Polygon.h>

#include "../records/recordsfixture.h"
#include "imagebomb.h"
#include "italianlocale.h"
#include "attachnotesmap.h"
#include "vykfeature.h"
#include "photonotesdocument.h"
#include "workdbcontext.h"

namespace {

// The default factory is shared by the whole process and not owned by the caller. GEOS geometries
// keep a pointer to their factory, so it has to outlive them, which this one does.
const geos::geom::GeometryFactory* factory()
{
    return geos::geom::GeometryFactory::getDefaultInstance();
}

const QString kTable = QStringLiteral("node_photos");
// addPhoto and storedNotes both go by this code, so each case works on a single photo row.
const QString kCode = QStringLiteral("T1_P1");

// A JPEG of `image` whose metadata says "turn 90 degrees clockwise to view" (orientation 6).
QByteArray jpegTurnedClockwise(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    const char exif[] = "\xFF\xE1\x00\x22"
                        "Exif\0\0"
                        "II\x2A\x00\x08\x00\x00\x00"
                        "\x01\x00"
                        "\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00"
                        "\x00\x00\x00\x00";
    // The segment goes right behind the two-byte marker that opens a JPEG. The explicit length
    // keeps the zero bytes inside the literal, and the - 1 drops the one the compiler adds at its
    // end.
    bytes.insert(2, QByteArray(exif, int(sizeof exif) - 1));
    return bytes;
}

// The photo notes map on the fixture's database, set up as its page builds it.
struct NotesMap
{
    explicit NotesMap(RecordsFixture& f)
    {
        // The model pointer is static, so only one NotesMap can be in use at a time. It is set
        // before componentComplete, and the fixture has to be declared first in a case so that it
        // outlives the map.
        vyk::AttachNotesMap::model = f.model.get();
        map.setSize(QSizeF(400, 300));
        map.componentComplete();
    }
    // Runs before the map member is destroyed, so the map is torn down with the pointer already
    // null and the next case starts without a stale model.
    ~NotesMap() { vyk::AttachNotesMap::model = nullptr; }

    // Gives a null envelope unless there is exactly one background feature, so a comparison with
    // the photo's box also fails for none or for two.
    geos::geom::Envelope backgroundBox()
    {
        const auto& features = map.sources().getSource("background")->getFeatures();
        return features.size() == 1 ? *features.begin()->second->geometry->getEnvelopeInternal()
                                    : geos::geom::Envelope();
    }

    // Any missing link, be it the feature, its raster type or the pixmap, gives a null image,
    // which the size check of the caller then catches.
    QImage backgroundImage()
    {
        const auto& features = map.sources().getSource("background")->getFeatures();
        const auto* raster = features.empty() ? nullptr : dynamic_cast<vyk::FeatureRaster*>(features.begin()->second);
        return raster && raster->pixmap() ? raster->pixmap()->toImage() : QImage();
    }

    vyk::AttachNotesMap map;
};
} // namespace

class TestPhotoNotes : public QObject
{
    Q_OBJECT

    // The fixture's photo row with its notes text (NULL when empty) and a 200 x 100 file.
    QString addPhoto(RecordsFixture& f, const QString& notes = QString())
    {
        const QString path = f.dir.filePath(QStringLiteral("photo.png"));
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // An empty path means that some part of the setup failed. id_master gets its value last,
        // so a NULL found there after writeGrNotes can only come from that write.
        if (!image.save(path) || !f.addPhoto(kTable, kCode, QStringLiteral("N1"), 0, 0)
            || !f.model->updatePhotoGrNotes(kCode, kTable, notes)
            || !f.exec(QStringLiteral("update node_photos set id_master=5")))
            return QString();
        return path;
    }

    // The dump shows NULL as "~", which tells a row without notes from one with an empty text.
    QString storedNotes(RecordsFixture& f)
    {
        return f.dump(QStringLiteral("select gr_notes from node_photos where code='%1'").arg(kCode));
    }

private slots:
    // Under an Italian locale the C library reads and writes a decimal comma, so code that follows
    // it would spoil numbers such as 40.5 in the stored text. When this check fails, QtTest runs
    // none of the cases.
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }

    void storedTextReadsAndWritesBackByteForByte()
    {
        // Already in the writer's own form: lines before points, members in alphabetical order,
        // numbers as short as possible. Any other form still reads but would not compare equal
        // after writing.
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
        // Compared exactly: 0.3333333333333333 is the shortest text that reads back as the double
        // 1.0 / 3.
        QCOMPARE(document.points[1].x, 1.0 / 3);
        QCOMPARE(document.lines[0].geometry->getNumGeometries(), std::size_t(2));
        QCOMPARE(document.write(), stored);
        QCOMPARE(document.write().toUtf8(), stored.toUtf8());
    }

    void membersInAnyOrderAndForm()
    {
        PhotoNotesDocument document;
        // Whole-number members may come in any JSON number form: 1.2e1 is read as 12 and 7.0 as 7.
        // The position does without the blank before its bracket and carries a third number.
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
        // In the text these are type, c, w and s. Points and lines share type 0 and colour 12 but
        // differ in size, 8 against 2, and in style, 0 against 1.
        QCOMPARE(QList<int>({p.type, p.color, p.size, p.style}), QList<int>({0, 12, 8, 0}));
        QCOMPARE(QList<int>({l.type, l.color, l.size, l.style}), QList<int>({0, 12, 2, 1}));
        QVERIFY(p.text.isEmpty());
    }

    void plainLineStringIsKeptAsOnePartMultiLine()
    {
        PhotoNotesDocument document;
        // Only type is given, so the text written back also shows the line defaults filled in for
        // the other members.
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
        // A note that cannot be used is dropped alone; its neighbour in the same array is still
        // read.
        QTest::newRow("point without brackets")
            << "{\"points\":[{\"pos\":\"POINT 1 2\"},{\"pos\":\"POINT (3 4)\"}]}" << 1 << 0;
        QTest::newRow("point with one number") << "{\"points\":[{\"pos\":\"POINT (3)\"}]}" << 0 << 0;
        QTest::newRow("point without pos") << "{\"points\":[{\"notes\":\"x\"}]}" << 0 << 0;
        QTest::newRow("line not WKT") << "{\"lines\":[{\"pos\":\"MULTILINESTRING ((0 0,\"}]}" << 0 << 0;
        QTest::newRow("line that is a point") << "{\"lines\":[{\"pos\":\"POINT (0 0)\"}]}" << 0 << 0;
        QTest::newRow("empty line") << "{\"lines\":[{\"pos\":\"MULTILINESTRING EMPTY\"}]}" << 0 << 0;
        // Valid JSON without notes counts as read, not as empty. The writer then has nothing to
        // store, so the second read of the case gets an empty text.
        QTest::newRow("no arrays") << "{}" << 0 << 0;
        // Coordinates no photo can have, whatever their form.
        const QString ok = QStringLiteral("{\"pos\":\"POINT (1 2)\"}");
        // 1e300 is a finite number, so testing for infinity and NaN would not be enough; the
        // reader also needs a bound on size.
        QTest::newRow("point at 1e300") << "{\"points\":[{\"pos\":\"POINT (1e300 5)\"}," + ok + "]}" << 1 << 0;
        QTest::newRow("point at 1e131") << "{\"points\":[{\"pos\":\"POINT (5 1.5e131)\"}]}" << 0 << 0;
        QTest::newRow("point at infinity") << "{\"points\":[{\"pos\":\"POINT (Infinity 5)\"}," + ok + "]}" << 1 << 0;
        QTest::newRow("point at inf") << "{\"points\":[{\"pos\":\"POINT (-inf 5)\"}]}" << 0 << 0;
        QTest::newRow("point not a number") << "{\"points\":[{\"pos\":\"POINT (NaN NaN)\"}]}" << 0 << 0;
        // One bad vertex costs the whole line. Leaving out just the vertex would join (0, 0) to
        // (10, 10) and change the drawing.
        QTest::newRow("line through NaN")
            << "{\"lines\":[{\"pos\":\"MULTILINESTRING ((0 0, NaN 5, 10 10))\"}]}" << 0 << 0;
        QTest::newRow("line to 1e300")
            << "{\"lines\":[{\"pos\":\"LINESTRING (0 0, 1e300 5)\"},{\"pos\":\"LINESTRING (0 0, 1 1)\"}]}" << 0 << 1;
        // The bound lies above 20000000, and negative or very small values are within it. The
        // exponent forms here also have to come out as plain decimals when written.
        QTest::newRow("large and tiny numbers kept")
            << "{\"points\":[{\"pos\":\"POINT (20000000 1e-7)\"},{\"pos\":\"POINT (-0.1 123456789e-2)\"}],"
               "\"lines\":[{\"pos\":\"MULTILINESTRING ((1e7 0.3333333333333333, 2.5e-5 -7))\"}]}"
            << 2 << 1;
    }

    // What is kept is written so that it reads back as the same notes: read, write, read and
    // write again gives the same text, with no number in exponent form.
    void unusableNotesAreLeftOut()
    {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(int, lines);
        PhotoNotesDocument document;
        QCOMPARE(document.read(text, factory()), PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(int(document.points.size()), points);
        QCOMPARE(int(document.lines.size()), lines);

        const QString written = document.write();
        // Looks for a digit, an e and another digit, so 1e-7 is caught while names such as "type"
        // are not.
        QVERIFY2(!written.contains(QRegularExpression(QStringLiteral("\\d[eE][-+]?\\d"))), qPrintable(written));
        PhotoNotesDocument again;
        // When no note was usable the written text is empty, and reading that gives Empty where
        // the first read gave Read.
        QCOMPARE(again.read(written, factory()),
                 written.isEmpty() ? PhotoNotesDocument::ReadResult::Empty : PhotoNotesDocument::ReadResult::Read);
        QCOMPARE(int(again.points.size()), points);
        QCOMPARE(int(again.lines.size()), lines);
        for (size_t i = 0; i < again.points.size(); ++i) {
            QCOMPARE(again.points[i].x, document.points[i].x); // exact: the text round-trips
            QCOMPARE(again.points[i].y, document.points[i].y);
        }
        // equalsExact compares vertex by vertex with no tolerance by default, so the lines have to
        // round-trip as exactly as the points.
        for (size_t i = 0; i < again.lines.size(); ++i)
            QVERIFY(again.lines[i].geometry->equalsExact(document.lines[i].geometry.get()));
        QCOMPARE(again.write(), written);
    }

    // Numbers in "pos" are the shortest text that reads back, never in exponent form; notes
    // the reader would refuse are not written at all.
    void writerUsesPlainShortestNumbers()
    {
        PhotoNotesDocument document;
        // The points are pushed straight into the document, past the reader's checks, so here it
        // is the writer that has to judge them.
        document.points.push_back({20000000, 1e-7, PhotoNotesDocument::pointDefaults()});
        document.points.push_back({-0.1, 1.0 / 3, PhotoNotesDocument::pointDefaults()});
        document.points.push_back({1e300, 5, PhotoNotesDocument::pointDefaults()});
        document.points.push_back({qQNaN(), 5, PhotoNotesDocument::pointDefaults()});
        const QString written = document.write();
        QVERIFY2(written.contains(QLatin1String("\"pos\":\"POINT (20000000 0.0000001)\"")), qPrintable(written));
        QVERIFY2(written.contains(QLatin1String("\"pos\":\"POINT (-0.1 0.3333333333333333)\"")), qPrintable(written));
        // The two usable points only; 1e300 and NaN leave no trace, not even an empty element.
        QCOMPARE(written.count(QLatin1String("POINT")), 2);

        PhotoNotesDocument refusedOnly;
        refusedOnly.points.push_back({qInf(), 0, PhotoNotesDocument::pointDefaults()});
        // When all notes are refused the result is an empty text and not a pair of empty arrays,
        // the same as for a document without notes.
        QVERIFY(refusedOnly.write().isEmpty()); // nothing left to store
    }

    void emptyAndUnreadableTexts()
    {
        PhotoNotesDocument document;
        // Fills the document first, so that the checks below can tell whether a failed read really
        // clears it.
        QCOMPARE(document.read(QStringLiteral("{\"points\":[{\"pos\":\"POINT (1 2)\"}]}"), factory()),
                 PhotoNotesDocument::ReadResult::Read);
        // Unreadable: no JSON, or a key repeated in one object (Qt's parser would leak a copy).
        for (const char* text : {"not json", R"j({"points":[{"pos":"POINT (1 2)"}],"points":[]})j",
                                 R"j({"points":[{"pos":"POINT (1 2)","pos":"POINT (3 4)"}]})j"}) {
            QCOMPARE(document.read(QString::fromUtf8(text), factory()), PhotoNotesDocument::ReadResult::NotJson);
            QVERIFY(document.isEmpty()); // an unreadable text leaves no notes behind
        }
        QCOMPARE(document.read(QString(), factory()), PhotoNotesDocument::ReadResult::Empty);
        QVERIFY(document.write().isEmpty()); // no notes: nothing to store
    }

    void photoIsFittedAndLeavingUndrawnWritesNothing()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f);
        QVERIFY(!path.isEmpty());
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, path));
        // One image pixel is one map unit, with a corner of the photo at (0, 0). The 200 x 100
        // file therefore spans 0 to 200 and 0 to 100, with its centre at (100, 50).
        QCOMPARE(m.backgroundBox(), geos::geom::Envelope(0, 200, 0, 100));
        QCOMPARE(m.map.view().getCenter(), geos::geom::Coordinate(100, 50));
        // The view is 400 x 300 pixels, a different shape from the photo, so it may show more than
        // the photo but must not cut any of it off.
        QVERIFY(m.map.view().getEnvelope().contains(geos::geom::Envelope(0, 200, 0, 100)));
        QCOMPARE(m.map.countFeatures("nodes", false) + m.map.countFeatures("routes", false), 0);

        // SQLite counts the rows changed on the connection. Comparing the count also catches an
        // update that would write the same NULL again, which storedNotes could not show.
        const QString before = f.dump("select total_changes()");
        // Having nothing to write counts as success, so the page can leave without telling the two
        // apart.
        QVERIFY(m.map.writeGrNotes());
        QCOMPARE(f.dump("select total_changes()"), before);
        QCOMPARE(storedNotes(f), QStringLiteral("~"));
    }

    // A photo file larger than the bound is not decoded: no background, the notes still read.
    void outsizedPhotoIsNotShown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("bomb") << kvtest::pngBomb();
        QTest::newRow("too wide") << kvtest::encodedImage(kvtest::widePicture());
    }

    void outsizedPhotoIsNotShown()
    {
        QFETCH(QByteArray, bytes);
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f);
        QFile file(path);
        // Replaces the file under the same path, so the row and the path stay as addPhoto made
        // them and only the picture changes.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        NotesMap m(f);
        // Still true: the result tells whether the notes could be read, and a photo that is not
        // shown does not make it false.
        QVERIFY(m.map.loadBackground(kTable, kCode, path));
        QCOMPARE(m.map.countFeatures("background", false), 0);
    }

    void onePointStoresOneElementAndDeletingItStoresNull()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f);
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, path));
        const int id = m.map.nodesAdd(10, 20.5);
        // Ids count from 1, since 0 is what nodesAdd returns when it adds nothing.
        QCOMPARE(id, 1);
        QVERIFY(m.map.notesDirty());
        QVERIFY(m.map.writeGrNotes());
        // Only a write that succeeded clears the flag; afterAFailedStoreTheNextLeaveWrites covers
        // the other outcome.
        QVERIFY(!m.map.notesDirty());
        QCOMPARE(storedNotes(f), QStringLiteral("{\"lines\":[],\"points\":[{\"c\":12,\"notes\":\"\","
                                                "\"pos\":\"POINT (10 20.5)\",\"s\":0,\"type\":0,\"w\":8}]}"));
        // Stored notes go to the server again.
        QCOMPARE(f.dump("select id_master from node_photos"), QStringLiteral("~"));

        m.map.nodesDelete(id);
        QVERIFY(m.map.writeGrNotes());
        // Without its last note the column goes back to NULL and does not keep a text with two
        // empty arrays.
        QCOMPARE(storedNotes(f), QStringLiteral("~"));
    }

    void storedNotesAreShownEditedAndWrittenBack()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f, QStringLiteral(
            "{\"points\":[{\"pos\":\"POINT (5 6)\",\"notes\":\"PTE 1\",\"type\":1}],"
            "\"lines\":[{\"pos\":\"LINESTRING (1 1, 50 60)\",\"type\":2},{\"pos\":\"POINT (1 1)\"}]}"));
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, QStringLiteral("file://") + path));
        QCOMPARE(m.map.countFeatures("nodes", false), 1);
        QCOMPARE(m.map.countFeatures("routes", false), 1); // the plain line is kept, the point is not a line
        // Leaving out an unusable element while reading is no edit, so opening and closing such a
        // photo does not rewrite its text.
        QVERIFY(!m.map.notesDirty());

        const QVariantMap node = m.map.getNodeInfo(1);
        QCOMPARE(node.value("notes").toString(), QStringLiteral("PTE 1"));
        QCOMPARE(node.value("type").toInt(), 1);
        QCOMPARE(node.value("w").toInt(), 8);
        QVariantMap route = m.map.getRouteInfo(1);
        QCOMPARE(route.value("type").toInt(), 2);
        // The map from getRouteInfo still carries its pkid, by which setRouteInfo finds the note.
        // Members not touched here, such as w, go back as they came.
        route["type"] = 0;
        route["c"] = 9;
        route["s"] = QStringLiteral("2"); // page fields arrive as text
        QVERIFY(m.map.setRouteInfo(route));
        QVERIFY(m.map.notesDirty());
        m.map.nodesMove(1, 7, 8);

        QVERIFY(m.map.writeGrNotes());
        // The element that was no line is gone from the stored text: the first write after an edit
        // keeps only what was read as a note.
        QCOMPARE(storedNotes(f), QStringLiteral(
            "{\"lines\":[{\"c\":9,\"notes\":\"\",\"pos\":\"MULTILINESTRING ((1 1, 50 60))\",\"s\":2,\"type\":0,"
            "\"w\":2}],\"points\":[{\"c\":12,\"notes\":\"PTE 1\",\"pos\":\"POINT (7 8)\",\"s\":0,\"type\":1,"
            "\"w\":8}]}"));
    }

    void infoOfAMissingNoteGivesTheDefaults()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        NotesMap m(f);
        // The defaults match those the document gives to missing members, with the requested pkid
        // handed back.
        QCOMPARE(m.map.getNodeInfo(42), (QVariantMap{{"pkid", 42}, {"notes", QString()}, {"type", 0}, {"c", 12},
                                                     {"w", 8}, {"s", 0}}));
        QCOMPARE(m.map.getRouteInfo(42), (QVariantMap{{"pkid", 42}, {"notes", QString()}, {"type", 0}, {"c", 12},
                                                      {"w", 2}, {"s", 1}}));
        // Setting values never creates a note: an unknown pkid is refused and the map stays
        // unchanged.
        QVERIFY(!m.map.setNodeInfo({{"pkid", 42}, {"notes", "x"}}));
        QVERIFY(!m.map.setRouteInfo({{"pkid", 42}}));
        QVERIFY(!m.map.notesDirty());
    }

    void unreadableNotesLoadFalseAndAreReplacedOnlyByNewNotes()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f, QStringLiteral("{not json"));
        NotesMap m(f);
        QVERIFY(!m.map.loadBackground(kTable, kCode, path));
        QCOMPARE(m.backgroundBox(), geos::geom::Envelope(0, 200, 0, 100)); // the photo is shown anyway
        QCOMPARE(m.map.countFeatures("nodes", false), 0);
        // The map holds no notes at this point, but writing that would wipe the text nobody could
        // read. Without an edit the write succeeds and leaves the column alone.
        QVERIFY(m.map.writeGrNotes());
        QCOMPARE(storedNotes(f), QStringLiteral("{not json"));
        m.map.nodesAdd(1, 2);
        QVERIFY(m.map.writeGrNotes());
        // The first real edit replaces the unreadable text as a whole; nothing of it is carried
        // over.
        QVERIFY(storedNotes(f).contains(QLatin1String("POINT (1 2)")));
    }

    // The page hands over points of its own; one no photo can have adds or moves nothing.
    void pointsFromThePageMustBeUsable()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f);
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, path));
        QCOMPARE(m.map.nodesAdd(qQNaN(), 5), 0);
        QCOMPARE(m.map.nodesAdd(5, 1e300), 0);
        QCOMPARE(m.map.countFeatures("nodes", false), 0);
        QVERIFY(!m.map.notesDirty());
        const int id = m.map.nodesAdd(10, 20);
        // nodesMove returns nothing to check, so the stored position is what proves that the move
        // was ignored and the old place kept.
        m.map.nodesMove(id, qInf(), 0);
        QVERIFY(m.map.writeGrNotes());
        QVERIFY(storedNotes(f).contains(QLatin1String("\"POINT (10 20)\"")));
    }

    void afterAFailedStoreTheNextLeaveWrites()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f);
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, path));
        m.map.nodesAdd(3, 4);
        // Set up after the photo row is complete, because addPhoto itself updates this table.
        QVERIFY(f.failOn(kTable, QStringLiteral("update")));
        QVERIFY(!m.map.writeGrNotes());
        // The flag has to survive the failure. If it were cleared, the next write would see
        // nothing to do and the note would be lost without a sign.
        QVERIFY(m.map.notesDirty());
        QCOMPARE(storedNotes(f), QStringLiteral("~"));
        QVERIFY(f.stopFailing(kTable, QStringLiteral("update")));
        QVERIFY(m.map.writeGrNotes());
        QVERIFY(storedNotes(f).contains(QLatin1String("POINT (3 4)")));
    }

    void photoTurnedByItsMetadataIsShownUpright()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addPhoto(kTable, kCode, QStringLiteral("N1"), 0, 0));
        // 40 wide and 20 high as stored; after the clockwise turn it is 20 wide and 40 high, and
        // the red left half lies on top.
        QImage stored(40, 20, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                stored.setPixelColor(x, y, Qt::red); // left half red
        QFile file(f.dir.filePath(QStringLiteral("turned.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpegTurnedClockwise(stored));
        file.close();

        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, QStringLiteral("file://") + file.fileName()));
        // The box has to follow the turned size. Taking the stored 40 x 20 would stretch the
        // picture and put the notes in the wrong places.
        QCOMPARE(m.backgroundBox(), geos::geom::Envelope(0, 20, 0, 40));
        const QImage upright = m.backgroundImage();
        QCOMPARE(upright.size(), QSize(20, 40));
        // Both samples lie 15 pixels from the colour edge at row 20, and the limits leave room for
        // the small colour changes of JPEG compression.
        QVERIFY(upright.pixelColor(10, 5).red() > 200 && upright.pixelColor(10, 5).blue() < 80); // left went up
        QVERIFY(upright.pixelColor(10, 35).blue() > 200 && upright.pixelColor(10, 35).red() < 80);
    }

    void photoFileAsUrlOrPath_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("shown");
        QTest::newRow("file URL") << QStringLiteral("file://") << true;
        QTest::newRow("plain path") << QString() << true;
        // Put in front of the absolute path this names a file that does not exist, so the prefix
        // alone makes the case.
        QTest::newRow("missing file") << QStringLiteral("/nowhere") << false;
    }

    void photoFileAsUrlOrPath()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, shown);
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f, QStringLiteral("{\"points\":[{\"pos\":\"POINT (1 2)\"}]}"));
        QVERIFY(path.startsWith(QLatin1Char('/')));
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, prefix + path));
        QCOMPARE(m.map.countFeatures("background", false), shown ? 1 : 0);
        QCOMPARE(m.map.countFeatures("nodes", false), 1); // notes are read even without the photo
    }

    void onlyPhotoTablesAreRead()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f, QStringLiteral("{\"points\":[{\"pos\":\"POINT (1 2)\"}]}"));
        NotesMap m(f);
        // The table name would become part of an SQL statement, where it cannot be bound as a
        // value, so only known photo tables are let through. nodi_pt exists but holds no photos.
        QVERIFY(!m.map.loadBackground(QStringLiteral("node_photos where 1=1 --"), kCode, path));
        QVERIFY(!m.map.loadBackground(QStringLiteral("nodi_pt"), kCode, path));
        // The table is refused before anything is loaded, so not even the valid photo file shows
        // up.
        QCOMPARE(m.map.countFeatures("background", false), 0);
        QCOMPARE(m.map.countFeatures("nodes", false), 0);
    }

    void selectionPropertiesFollowTheSources()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        NotesMap m(f);
        const int first = m.map.nodesAdd(10, 10);
        const int second = m.map.nodesAdd(100, 100);
        m.map.setCurrentPickSource(QStringLiteral("nodes")); // what a tap or a clear acts on
        QCOMPARE(m.map.getCurrentPickSource(), QStringLiteral("nodes"));
        QSignalSpy changed(&m.map, &vyk::AttachNotesMap::selNodeChanged);
        m.map.setSelNode(second);
        QCOMPARE(changed.count(), 1);
        // The property and the selection kept in the source are two views of one state, so setting
        // the first has to show in the second.
        QVERIFY(m.map.sources().getSource("nodes")->isSelected(second));
        m.map.setSelNode(second);
        QCOMPARE(changed.count(), 1); // its own value: silent
        m.map.setSelNode(first);
        QCOMPARE(changed.count(), 2);
        // Setting another note replaces the selection and does not add to it, so one note stays
        // selected and one signal is sent.
        QCOMPARE(m.map.countFeatures("nodes", true), 1);
        m.map.clearSelection();
        QCOMPARE(m.map.selNode(), 0);
        QCOMPARE(changed.count(), 3);
        m.map.setSelNode(first);
        m.map.nodesDelete(first); // a deleted note is no longer selected
        // Otherwise selNode would go on naming a note that is no longer there, and a later edit
        // would be aimed at it.
        QCOMPARE(m.map.selNode(), 0);

        m.map.setCurrentPickSource(QString());
        QCOMPARE(m.map.getCurrentPickSource(), QString());
    }

    void linesAreDrawnAndTheirVerticesEdited()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        const QString path = addPhoto(f);
        NotesMap m(f);
        QVERIFY(m.map.loadBackground(kTable, kCode, path));
        // Vertices gather in the map's edit line, apart from the notes. They become a note only
        // through routeSaveDrawn or replace one through routeSaveEdited.
        m.map.editAddPoint(vyk::GisMap::EditLineString, 0, 0);
        QCOMPARE(m.map.routeSaveDrawn(), 0); // one vertex is no line
        QVERIFY(!m.map.notesDirty());
        m.map.editAddPoint(vyk::GisMap::EditLineString, 10, 0);
        m.map.editAddPoint(vyk::GisMap::EditLineString, 10, 10);
        const int id = m.map.routeSaveDrawn();
        QCOMPARE(id, 1);
        QCOMPARE(m.map.getRouteInfo(id).value("s").toInt(), 1);

        // Emptied so that the three vertices counted further down can only have come from the
        // stored note.
        m.map.editClear(vyk::GisMap::EditLineString);
        QVERIFY(!m.map.routeEditDrawn()); // nothing selected
        m.map.setSelRoute(id);
        QVERIFY(m.map.routeEditDrawn());
        QCOMPARE(m.map.editCountVertexes(vyk::GisMap::EditLineString), 3);
        // Takes back the last vertex, (10, 10), and the new one takes its place: the stored line
        // ends up as (0 0, 10 0, 20 5).
        m.map.editUndo(vyk::GisMap::EditLineString);
        m.map.editAddPoint(vyk::GisMap::EditLineString, 20, 5);
        QVERIFY(m.map.routeSaveEdited());
        m.map.editClear(vyk::GisMap::EditLineString);
        // The route is still selected but the edit line is empty. Saving has to be refused, or the
        // note would lose its geometry.
        QVERIFY(!m.map.routeSaveEdited());

        // An unknown id is passed over, and the remaining line is still written below.
        m.map.routeDelete(99); // no such note
        QVERIFY(m.map.writeGrNotes());
        QCOMPARE(storedNotes(f), QStringLiteral("{\"lines\":[{\"c\":12,\"notes\":\"\","
                                                "\"pos\":\"MULTILINESTRING ((0 0, 10 0, 20 5))\",\"s\":1,"
                                                "\"type\":0,\"w\":2}],\"points\":[]}"));
    }

    void loaderThreadsReadTheWorkDatabaseOnTheirOwnConnections()
    {
        RecordsFixture f;
        QVERIFY(f.ok);
        NotesMap m(f);
        QCOMPARE(m.map.workerCount(), 2);
        // A worker number of no running thread: the names of threads 0 and 1 are taken.
        std::unique_ptr<vyk::WorkerThreadContextBase> context(m.map.createWorkerContext(5));
        auto* workDb = dynamic_cast<WorkDbContext*>(context.get());
        QVERIFY(workDb);
        // The worker number is part of the connection name. Qt lets a connection be used only in
        // the thread that opened it, and adding one under a name already taken would replace the
        // other, so the names have to differ.
        QVERIFY(workDb->connectionName().startsWith(QLatin1String("PHOTO_5@")));
        QVERIFY(m.map.prepareWorkerContext(workDb));
        // Another connection but the same file, so the loaders see the data that the model has
        // stored.
        QCOMPARE(workDb->database().databaseName(), f.model->getDbPath());
    }
};

KV_TEST_MAIN(TestPhotoNotes)
#include "tst_photonotes.moc"
