// The sample-project generator: stable bytes, exact sizes, a connected network.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "filesizelimit.h"
#include "sampleproject.h"

namespace {

// An unknown service and a table with no rows both come back as an empty array, so a loop over the
// result passes without checking anything. Callers that need the difference also check the size or
// call find.
QJsonArray rowsOf(const sampleproject::Project& p, const QString& service)
{
    const sampleproject::Reply* r = p.find(service);
    return r ? QJsonDocument::fromJson(r->json).object().value(QStringLiteral("data")).toArray() : QJsonArray();
}

// Returns each "x y" pair as the exact text found in the WKT, so points are compared as strings,
// with no rounding. "MULTILINESTRING ((0 0, 50 0))" gives "0 0" and "50 0"; the first and last
// entries are the ends of the line.
QStringList coordinates(const QString& wkt)
{
    static const QRegularExpression pair(QStringLiteral("(-?[0-9.]+) (-?[0-9.]+)"));
    QStringList out;
    auto it = pair.globalMatch(wkt);
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

// Fields not set here keep the defaults of Options; a test that needs a layout or unsent rows sets
// them on the returned copy.
sampleproject::Options options(int format, int nodes, quint64 seed)
{
    sampleproject::Options o;
    o.format = format;
    o.nodes = nodes;
    o.seed = seed;
    return o;
}

} // namespace

class TestSampleProject : public QObject
{
    Q_OBJECT

private slots:
    void sameSeedGivesSameBytes_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("layout");
        QTest::addColumn<double>("unsent");
        QTest::newRow("MRV") << 0 << 104 << 0.0;
        QTest::newRow("VM, unsent rows") << 1 << 104 << 0.25;
        QTest::newRow("VM, layout 99") << 1 << 99 << 0.0;
        // A negative layout means the bodies carry no "srv" entry, which the test checks through
        // layout >= 0.
        QTest::newRow("MRV, no layout") << 0 << -1 << 0.1;
    }
    void sameSeedGivesSameBytes()
    {
        QFETCH(int, format);
        QFETCH(int, layout);
        QFETCH(double, unsent);
        sampleproject::Options o = options(format, 300, 42);
        o.layout = layout;
        o.unsentShare = unsent;
        const sampleproject::Project a = sampleproject::generate(o);
        // Generated again from the same options in the same process, so state carried over from
        // the first call would show as a difference.
        const sampleproject::Project b = sampleproject::generate(o);
        // Must come before the loop, which reads both lists with one index; a failed QCOMPARE
        // leaves the test function.
        QCOMPARE(a.replies.size(), b.replies.size());
        int unsentRows = 0;
        for (size_t i = 0; i < a.replies.size(); ++i) {
            QCOMPARE(a.replies[i].service, b.replies[i].service);
            // The raw bytes are compared, not the parsed JSON, so key order and number formatting
            // must be stable too.
            QCOMPARE(a.replies[i].json, b.replies[i].json);
            QJsonParseError error;
            const QJsonObject body = QJsonDocument::fromJson(a.replies[i].json, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(body.contains("srv"), layout >= 0);
            QCOMPARE(body.value("data").toArray().size(), a.replies[i].rows);
            unsentRows += a.replies[i].unsent;
        }
        // Holds in both directions: a share of 0 must leave no row unsent, and a share above 0
        // must leave at least one across all replies.
        QCOMPARE(unsentRows > 0, unsent > 0);
        // Only the seed changes here, so a generator that ignored it would fail the next line.
        o.seed = 43;
        QVERIFY(sampleproject::generate(o).find("getNodiPt")->json != a.find("getNodiPt")->json);
    }

    void makesExactlyTheNodesAsked_data()
    {
        QTest::addColumn<int>("nodes");
        // A generator that rounded the count up to a full square grid would pass for 1 but fail
        // for the others: 2 would become 4, and 7 would become 9.
        for (const int n : {1, 2, 7, 50, 333})
            QTest::addRow("%d", n) << n;
    }
    void makesExactlyTheNodesAsked()
    {
        QFETCH(int, nodes);
        for (const int format : {0, 1}) {
            const sampleproject::Project p = sampleproject::generate(options(format, nodes, 5));
            QCOMPARE(rowsOf(p, "getNodiPt").size(), nodes);
            // Codes are unique within each table, background layers included.
            for (const sampleproject::Reply& r : p.replies) {
                // Replies that list no columns are left out unless they are background layers,
                // which are checked although they may list none.
                if (r.columns.isEmpty() && !r.service.startsWith("getBackgroundLayer-"))
                    continue;
                QSet<QString> codes;
                for (const QJsonValue& row : rowsOf(p, r.service))
                    codes.insert(row.toArray().at(1).toString());
                // The set merges repeated codes, so 50 rows with one code used twice give 49 and
                // fail. Rows without a code all count as one empty string, so two of them fail as
                // well.
                QCOMPARE(codes.size(), r.rows);
            }
        }
    }

    // Even a one-node project has plan and areas; the graph follows the routes; every
    // geometry is of the multi type the map's sources hold.
    void backgroundLayers_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("nodes");
        QTest::newRow("format 0, 1") << 0 << 1;
        QTest::newRow("format 0, 120") << 0 << 120;
        QTest::newRow("format 1, 2") << 1 << 2;
        QTest::newRow("format 1, 120") << 1 << 120;
    }
    void backgroundLayers()
    {
        QFETCH(int, format);
        QFETCH(int, nodes);
        const sampleproject::Project p = sampleproject::generate(options(format, nodes, 11));
        const struct
        {
            const char* layer;
            const char* geometry;
        } layers[] = {{"planimetria", "MULTILINESTRING ("}, {"cno", "MULTIPOLYGON ("}, {"ripristini", "MULTIPOLYGON ("},
                      {"grafo", "MULTILINESTRING ("}, {"aree_marvesta", "MULTIPOLYGON ("}};
        for (const auto& l : layers) {
            const QString service = QStringLiteral("getBackgroundLayer-") + l.layer;
            const QJsonArray rows = rowsOf(p, service);
            // Format 1 must not have the aree_marvesta reply at all, while the other four layers
            // must exist in both formats. For the absent one, rows is empty and the geometry loop
            // does nothing.
            QCOMPARE(p.find(service) != nullptr, format == 0 || service != "getBackgroundLayer-aree_marvesta");
            for (const QJsonValue& row : rows)
                QVERIFY2(row.toArray().at(4).toString().startsWith(l.geometry), l.layer);
        }
        // The loop above accepts a layer with no rows, so the layers that must be filled even for
        // one node are checked separately.
        QVERIFY(!rowsOf(p, "getBackgroundLayer-planimetria").isEmpty());
        QVERIFY(!rowsOf(p, "getBackgroundLayer-cno").isEmpty());
        QCOMPARE(rowsOf(p, "getBackgroundLayer-grafo").size(), rowsOf(p, "getTratteLn").size());
        // With one or two nodes this layer may be empty, so rows are demanded only in the 120-node
        // cases.
        if (nodes > 100)
            QVERIFY(!rowsOf(p, "getBackgroundLayer-ripristini").isEmpty());
    }

    void routesEndOnTheirNodes()
    {
        const sampleproject::Project p = sampleproject::generate(options(0, 200, 9));
        QHash<QString, QString> nodeAt; // code -> "x y"
        // Maps each node code to its position as text. value(0) gives an empty string when the
        // geometry holds no pair, and no route end can equal that.
        for (const QJsonValue& row : rowsOf(p, "getNodiPt"))
            nodeAt.insert(row.toArray().at(1).toString(), coordinates(row.toArray().at(5).toString()).value(0));
        const QJsonArray routes = rowsOf(p, "getTratteLn");
        const QJsonArray cables = rowsOf(p, "getCollCavo"); // one per route, from node to node
        // Routes and cables are paired by position below, so the two tables must have the same
        // length and the same order.
        QCOMPARE(cables.size(), routes.size());
        // A connected tree over 200 nodes has 199 routes, so more than 200 means the network also
        // contains loops. It also ensures the checks below have routes to work on.
        QVERIFY(routes.size() > 200);
        for (int k = 0; k < routes.size(); ++k) {
            const QString wkt = routes.at(k).toArray().at(5).toString();
            QVERIFY(wkt.startsWith("MULTILINESTRING (("));
            const QStringList points = coordinates(wkt);
            const QJsonArray cable = cables.at(k).toArray();
            // Columns 8 and 9 of a cable hold the codes of its start and end nodes. A code that is
            // not in getNodiPt looks up an empty string and fails here.
            QCOMPARE(points.first(), nodeAt.value(cable.at(8).toString()));
            QCOMPARE(points.last(), nodeAt.value(cable.at(9).toString()));
            QVERIFY(points.first() != points.last());
            // Between neighbours 50 m apart: none runs from a row's east end to the next row.
            QVERIFY2(routes.at(k).toArray().at(6).toInt() < 7500, qPrintable(routes.at(k).toArray().at(1).toString()));
            // On the 1/64 m grid: exact in binary.
            for (const QString& xy : points) {
                // 12.515625 * 64 is 801, a whole number, and passes; 12.51 * 64 is 800.64 and
                // fails.
                for (const QString& n : xy.split(' '))
                    QCOMPARE(std::fmod(n.toDouble() * 64, 1.0), 0.0);
            }
        }
    }

    // Base-format projects carry what exports must quote or keep whole: inspections in all
    // eight flag combinations and texts holding ";", a quote or a line break.
    void awkwardLiveRows_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("nodes");
        QTest::addColumn<quint64>("seed");
        QTest::newRow("format 0, 50") << 0 << 50 << quint64(1);
        QTest::newRow("format 0, 400") << 0 << 400 << quint64(5);
        QTest::newRow("format 1, 400") << 1 << 400 << quint64(5);
    }

    void awkwardLiveRows()
    {
        QFETCH(int, format);
        QFETCH(int, nodes);
        QFETCH(quint64, seed);
        const sampleproject::Project p = sampleproject::generate(options(format, nodes, seed));
        for (const char* service : {"getZaruruzaNodi", "getZaruruzaTratte"}) {
            QSet<int> combinations;
            for (const QJsonValue& row : rowsOf(p, service)) {
                const QJsonArray r = row.toArray();
                // The shifts bind tighter than the ors, so the three flags become bits 0, 1 and 2:
                // flags 1, 0, 1 give 1 + 4 = 5. With flags of 0 or 1, eight distinct values mean
                // that each combination occurs.
                combinations.insert(r.at(4).toInt() | r.at(5).toInt() << 1 | r.at(6).toInt() << 2);
            }
            if (format == 0)
                QVERIFY2(combinations.size() == 8, service);
        }
        // getNodiPt "indirizzo", getNodiInf "etichetta"
        for (const auto& [service, column] : {std::pair<const char*, int>{"getNodiPt", 6}, {"getNodiInf", 5}}) {
            QSet<QChar> seen;
            for (const QJsonValue& row : rowsOf(p, service)) {
                const QString text = row.toArray().at(column).toString();
                for (const QChar c : {QChar(';'), QChar('"'), QChar('\n')}) {
                    if (text.contains(c))
                        seen.insert(c);
                }
            }
            // Each character has to occur somewhere in the column, not all in one text. Format 1
            // must contain none of the three.
            QCOMPARE(seen.size(), format == 0 ? 3 : 0);
        }
    }

    // Base format: a few routes are divided into one to three sub-routes, each with its row,
    // and the rows of a route add up to its length; every other route has none.
    void fewRoutesWithSubRoutes()
    {
        const sampleproject::Project p = sampleproject::generate(options(0, 400, 3));
        QHash<QString, qint64> routeLength;
        // Column 6 is the route length in centimetres, the same unit as lun_tratto_cm, so the sums
        // below can be compared exactly as integers.
        for (const QJsonValue& row : rowsOf(p, "getTratteLn"))
            routeLength.insert(row.toArray().at(1).toString(), qint64(row.toArray().at(6).toDouble()));
        const sampleproject::Reply* inf = p.find("getTratteInf");
        QVERIFY(inf);
        const int route = inf->columns.indexOf("code_tratta") + 3; // after id, code and source
        const int count = inf->columns.indexOf("num_tratti") + 3;
        const int length = inf->columns.indexOf("lun_tratto_cm") + 3;
        QHash<QString, int> counts;
        QHash<QString, qint64> rowsLength;
        QStringList subRows;
        for (const QJsonValue& value : rowsOf(p, "getTratteInf")) {
            const QJsonArray row = value.toArray();
            const QString key = row.at(route).toString();
            const int mark = key.indexOf("_SUB_");
            // A sub-route's key is its route's code followed by "_SUB_" and a number; a key
            // without the mark is the route's own row.
            const QString owner = mark < 0 ? key : key.left(mark);
            QVERIFY2(routeLength.contains(owner), qPrintable(key));
            // The route's own row and its sub-route rows all go into one sum, so the own row must
            // hold only what the sub-routes leave. A 5000 cm route could be 2000 + 1800 + 1200.
            rowsLength[owner] += qint64(row.at(length).toDouble());
            if (mark < 0)
                counts.insert(key, row.at(count).toInt());
            else
                subRows << key;
        }
        int divided = 0;
        QStringList expectedRows;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            QVERIFY(it.value() >= 0 && it.value() <= 3);
            divided += it.value() > 0 ? 1 : 0;
            // Numbering starts at 1 without gaps: a count of 2 on route T7 expects T7_SUB_1 and
            // T7_SUB_2.
            for (int i = 1; i <= it.value(); ++i)
                expectedRows << QStringLiteral("%1_SUB_%2").arg(it.key()).arg(i);
            QCOMPARE(rowsLength.value(it.key()), routeLength.value(it.key()));
        }
        // Each owner was found among the routes above, so equal sizes mean that every route has
        // its own row.
        QCOMPARE(counts.size(), routeLength.size());
        // Fewer than one route in twenty may be divided: with 400 routes, 19 pass (380 < 400) and
        // 20 do not.
        QVERIFY2(divided > 0 && divided * 20 < counts.size(), qPrintable(QString::number(divided)));
        // Sorting makes the comparison independent of row order, and lists rather than sets keep a
        // repeated sub-route visible.
        subRows.sort();
        expectedRows.sort();
        QCOMPARE(subRows, expectedRows);

        for (const QJsonValue& row : rowsOf(sampleproject::generate(options(1, 400, 3)), "getTratteInfAb"))
            QVERIFY(!row.toArray().at(4).toString().contains("_SUB_"));
    }

    void commandLineWritesTheReplies()
    {
        QTemporaryDir dir;
        QProcess tool;
        tool.start(QStringLiteral(KV_SAMPLEPROJECT_PATH),
                   {"--format", "1", "--nodes", "50", "--seed", "4", "--out", dir.path()});
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const sampleproject::Project p = sampleproject::generate(options(1, 50, 4));
        // Together with the lookup of each reply's line below, the equal count rules out extra
        // lines in the output.
        QCOMPARE(lines.size(), int(p.replies.size()));
        QVERIFY(lines.contains("getNodiPt 50"));
        for (const sampleproject::Reply& r : p.replies) {
            QVERIFY(lines.contains(QStringLiteral("%1 %2").arg(r.service).arg(r.rows)));
            QFile file(dir.filePath(r.service + ".json"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The tool's file must match, byte for byte, what the library generates in this
            // process from the same options.
            QCOMPARE(file.readAll(), r.json);
        }
        QProcess bad;
        bad.start(QStringLiteral(KV_SAMPLEPROJECT_PATH), {"--format", "2"});
        QVERIFY(bad.waitForFinished(120000));
        // A rejected argument exits with 2, apart from the 1 used when a file cannot be written.
        QCOMPARE(bad.exitCode(), 2);
    }

    // On a full disk the tool fails and names the file; no file it leaves is cut short.
    void commandLineFailsOnAFullDisk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("written"); // the file kind whose copies must be whole
        QTest::newRow("replies") << QStringList{"--out"} << "*.json";
        QTest::newRow("import folder") << QStringList{"--import-folder"} << "*";
    }
    void commandLineFailsOnAFullDisk()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QTemporaryDir roomy;
        const QStringList common{"--format", "1", "--nodes", "50", "--seed", "4"};
        QProcess whole;
        // The same run without a limit supplies the complete files that the limited run is
        // measured against.
        whole.start(QStringLiteral(KV_SAMPLEPROJECT_PATH), common + arguments + QStringList{roomy.path()});
        QVERIFY(whole.waitForFinished(120000));
        QCOMPARE(whole.exitCode(), 0);

        // Declared outside the block so that the process outlives the limit and can be waited for
        // after it.
        QProcess tool;
        {
            // The tool inherits the limit: files stop growing at 3000 bytes.
            kvtest::FileSizeLimit full(3000);
            QVERIFY(full.active());
            tool.start(QStringLiteral(KV_SAMPLEPROJECT_PATH), common + arguments + QStringList{dir.path()});
            // The start has to be confirmed inside the block, while the limit is still in force
            // for the child to inherit.
            QVERIFY(tool.waitForStarted());
        }
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(tool.readAllStandardError().contains("cannot write"), "the failure is not named");
        const QStringList left = QDir(dir.path()).entryList({written}, QDir::Files);
        // At least one file of the full run must be missing, which shows that the limit was really
        // reached.
        QVERIFY(left.size() < QDir(roomy.path()).entryList({written}, QDir::Files).size());
        // An empty folder is accepted; only files that were left behind have to be complete.
        for (const QString& name : left) {
            QFile mine(dir.filePath(name));
            QFile expected(roomy.filePath(name));
            QVERIFY(mine.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
            QVERIFY2(mine.readAll() == expected.readAll(), qPrintable(name + " is cut short"));
        }
    }
};

KV_TEST_GUILESS_MAIN(TestSampleProject)
#include "tst_sampleproject.moc"
