// Cable paths: the shortest-path search and the walk that orders a cable's rows.
#include <QRandomGenerator>
#include <QtTest>

#include "calccomputo.h"
#include "kvtestmain.h"
#include "literalroutegraph.h"
#include "routegraph.h"

using Adjacency = RouteGraph::Adjacency;

// Declared before any use as a data column: the template it specialises must not have been
// instantiated for this type yet.
Q_DECLARE_METATYPE(QVector<ComputoRow>)

namespace {

// Stores the edge in both directions, as the search follows neighbours from either end. A second
// edge between the same two codes replaces the first one's weight.
void addEdge(Adjacency& adjacency, const QString& a, const QString& b, int w)
{
    adjacency[a][b] = w;
    adjacency[b][a] = w;
}

// The labels are the codes with an "l" in front, so a result that mixes up code and label is
// noticed. With the default drawn length of 10 the centimetres play no part; the case with length
// 0 uses them.
ComputoRow row(const QString& a, const QString& b, double geomLength = 10, int lengthCm = 0)
{
    ComputoRow r;
    r.nodeACode = a;
    r.nodeBCode = b;
    r.nodeALabel = QStringLiteral("l") + a;
    r.nodeBLabel = QStringLiteral("l") + b;
    r.geomLength = geomLength;
    r.lengthCm = lengthCm;
    return r;
}

// The outcome of a walk as plain strings, easy to keep in data columns: the row indices in walked
// order, one label for each of them, and the cable's ends as they stand afterwards.
struct Walk
{
    QString ordered;
    QString labels;
    QString ends;
};

// Runs the walk on one cable that owns all the given rows. The rows are set directly, so the
// calculator needs no database.
Walk walk(const QVector<ComputoRow>& rows, const QString& start, const QString& end, int filtro = 0,
          const QString& code = QStringLiteral("C1"))
{
    CalcComputo calc(nullptr);
    calc.rows() = rows;
    ComputoCable cable;
    cable.code = code;
    cable.startNode = start;
    cable.endNode = end;
    for (int i = 0; i < rows.size(); ++i)
        cable.rowSet.insert(i);
    // Changes the cable in place: orderedRows is filled, and missing ends may be set. The labels
    // go into the calculator's rows, not the cable.
    calc.walkCavo(cable, filtro);
    Walk w;
    QStringList ordered, labels;
    for (const int r : std::as_const(cable.orderedRows)) {
        ordered << QString::number(r);
        // Labels are kept per cable code in the calculator's own rows; the rows passed in stay
        // without them. The "~" marks a row that got no label for this cable.
        labels << calc.rows().at(r).cableLabels.value(code, QStringLiteral("~"));
    }
    w.ordered = ordered.join(',');
    w.labels = labels.join(',');
    w.ends = cable.startNode + QLatin1Char('>') + cable.endNode;
    return w;
}

} // namespace

class TestCablePaths : public QObject
{
    Q_OBJECT

private slots:
    void searchCases_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("expected");
        QTest::newRow("along the chain") << "A" << "D" << "A,B,C,D";
        QTest::newRow("backwards") << "D" << "A" << "D,C,B,A";
        // Through X the cost is 2 + 2 = 4, along the chain 1 + 1 + 1 + 10 = 13.
        QTest::newRow("shorter detour wins") << "A" << "E" << "A,X,E";
        QTest::newRow("to itself") << "B" << "B" << "B";
        // Once P and Q are settled, no other vertex has a distance. A comes first among those
        // left, and being the target it yields a path of itself alone, without the start. Going
        // from Q to D, another vertex comes before the target and the path is empty. So a path
        // that is not empty does not prove a connection; check that it begins with the start.
        QTest::newRow("unreached target met first") << "P" << "A" << "A";
        QTest::newRow("unreachable") << "Q" << "D" << "";
        QTest::newRow("unknown start") << "ZZ" << "D" << "";
    }
    void searchCases()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, expected);
        Adjacency adjacency;
        addEdge(adjacency, "A", "B", 1);
        addEdge(adjacency, "B", "C", 1);
        addEdge(adjacency, "C", "D", 1);
        addEdge(adjacency, "D", "E", 10);
        addEdge(adjacency, "A", "X", 2);
        addEdge(adjacency, "X", "E", 2);
        addEdge(adjacency, "P", "Q", 3); // a part of its own
        // Both searches run on the same graph and must give the same text, including the odd
        // results for unreached targets.
        RouteGraph graph(adjacency);
        QCOMPARE(QStringList(graph.shortestPath(from, to).toList()).join(','), expected);
        QCOMPARE(QStringList(LiteralRouteGraph(adjacency).shortestPath(from, to).toList()).join(','), expected);
    }

    void equalDistancesKeepTheOrderOfDecrease()
    {
        // B and A both end at distance 1, B first (straight from S), A later (through Y):
        // B is settled first and becomes T's predecessor, although A's code sorts first.
        Adjacency adjacency;
        // S gives B distance 1 and Y distance 0. Y is settled next and gives A distance 1. B then
        // gives T distance 2; A offers 2 as well, which is no decrease, so B stays the
        // predecessor.
        addEdge(adjacency, "S", "B", 1);
        addEdge(adjacency, "S", "Y", 0);
        addEdge(adjacency, "Y", "A", 1);
        addEdge(adjacency, "A", "T", 1);
        addEdge(adjacency, "B", "T", 1);
        const QVector<QString> expected{"S", "B", "T"};
        QCOMPARE(RouteGraph(adjacency).shortestPath("S", "T"), expected);
        QCOMPARE(LiteralRouteGraph(adjacency).shortestPath("S", "T"), expected);
    }

    // Both searches, and all ends from one search, against the plain one.
    void randomGraphsMatchThePlainSearch()
    {
        // The fixed seed draws the same graphs on each run, so a failure can be repeated.
        QRandomGenerator rng(20261214);
        int negative = 0, zero = 0, compared = 0;
        for (int g = 0; g < 200; ++g) {
            const int n = 2 + int(rng.bounded(10));
            const bool allowNegative = g % 3 == 0;
            Adjacency adjacency;
            QStringList codes;
            // Codes are drawn at random from N00 to N99, so their order in the list is not the
            // sorted one, which matters for ties. Duplicates are dropped, so fewer than n may
            // remain.
            for (int i = 0; i < n; ++i)
                codes << QStringLiteral("N%1").arg(rng.bounded(100), 2, 10, QLatin1Char('0'));
            codes.removeDuplicates();
            // From none to twice as many edges as codes. A code that gets no edge is never put
            // into the adjacency, so unknown starts and targets come up here too.
            const int edges = int(rng.bounded(quint32(codes.size() * 2 + 1)));
            for (int e = 0; e < edges; ++e) {
                const QString a = codes.at(int(rng.bounded(quint32(codes.size()))));
                const QString b = codes.at(int(rng.bounded(quint32(codes.size()))));
                if (a == b)
                    continue;
                int w = int(rng.bounded(8)); // many ties
                // In every third graph about a quarter of the edges weigh -1 to -3. As edges run
                // both ways, such an edge can be crossed back and forth at ever lower cost, so no
                // shortest path is defined; what is asked is that both searches give the same
                // answer.
                if (allowNegative && rng.bounded(4) == 0)
                    w = -1 - int(rng.bounded(3));
                negative += w < 0;
                zero += w == 0;
                addEdge(adjacency, a, b, w);
            }
            RouteGraph heap(adjacency);
            LiteralRouteGraph plain(adjacency);
            // Every end from one search, with a code that is no vertex and one named twice.
            QVector<QString> targets = codes.toVector();
            targets << QStringLiteral("ZZ") << codes.constFirst();
            for (const QString& from : codes) {
                for (const QString& to : codes) {
                    QCOMPARE(heap.shortestPath(from, to), plain.shortestPath(from, to));
                    ++compared;
                }
                // One result per target, in the order of the targets, with the unknown and the
                // repeated code keeping their own places.
                const QVector<QVector<QString>> all = heap.shortestPaths(from, targets);
                QCOMPARE(all.size(), targets.size());
                for (int t = 0; t < targets.size(); ++t)
                    QCOMPARE(all.at(t), plain.shortestPath(from, targets.at(t)));
            }
        }
        // Guards the test itself: if the draw changes so that negative weights, ties at zero or
        // comparisons become rare, it fails instead of passing on little evidence.
        QVERIFY(negative > 20 && zero > 20 && compared > 2000);
    }

    void walk_data()
    {
        QTest::addColumn<QVector<ComputoRow>>("rows");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("filtro");
        QTest::addColumn<QString>("ordered");
        QTest::addColumn<QString>("labels");
        QTest::addColumn<QString>("ends");
        const QVector<ComputoRow> chain{row("A", "B"), row("B", "C"), row("C", "D")};
        QTest::newRow("chain A to D") << chain << "A" << "D" << 0 << "0,1,2" << "lA-lB,lB-lC,lC-lD" << "A>D";
        QTest::newRow("chain D to A") << chain << "D" << "A" << 0 << "2,1,0" << "lD-lC,lC-lB,lB-lA" << "D>A";
        // With both ends empty the walk picks them itself, starting from D, and stores them in the
        // cable.
        QTest::newRow("chain, no stored ends: the last leaf starts")
            << chain << "" << "" << 0 << "2,1,0" << "lD-lC,lC-lB,lB-lA" << "D>A";
        // Row 2 is stored as C to B but is labelled lB-lC, since a label follows the direction of
        // the walk.
        QTest::newRow("parallel rows follow their edge")
            << QVector<ComputoRow>{row("A", "B"), row("B", "C"), row("C", "B"), row("C", "D")} << "A" << "D" << 0
            << "0,1,2,3" << "lA-lB,lB-lC,lB-lC,lC-lD" << "A>D";
        // The main path takes rows 0 and 1. The branch to L3 follows, labelled outwards from M
        // although its row is stored the other way round.
        QTest::newRow("Y: the branch from the shortest other path")
            << QVector<ComputoRow>{row("L1", "M"), row("M", "L2"), row("L3", "M", 3)} << "L1" << "L2" << 0
            << "0,1,2" << "lL1-lM,lM-lL2,lM-lL3" << "L1>L2";
        QTest::newRow("weight from centimetres without a drawn length")
            << QVector<ComputoRow>{row("L1", "M", 0, 500), row("M", "L2", 0, 500), row("L3", "M", 0, 300)}
            << "L2" << "L1" << 0 << "1,0,2" << "lL2-lM,lM-lL1,lM-lL3" << "L2>L1";
        // Each node has two neighbours, so there is no leaf to walk from. The rows are still
        // listed, in index order and without labels, so none is lost from the bill.
        QTest::newRow("ring: no leaf, rows left over")
            << QVector<ComputoRow>{row("A", "B"), row("B", "C"), row("C", "A")} << "A" << "C" << 0 << "0,1,2"
            << "~,~,~" << "A>C";
        // The part holding the stored ends comes first, hence row 1 before row 0. The other part
        // is walked and labelled too.
        QTest::newRow("separate parts") << QVector<ComputoRow>{row("C", "D"), row("A", "B")} << "A" << "B" << 0
                                        << "1,0" << "lA-lB,lC-lD" << "A>B";
        // With filtro 1 or 2 the rows keep their index order and get no labels, and the ends stay
        // as given, even when empty.
        QTest::newRow("totals bill: no walk") << chain << "D" << "A" << 1 << "0,1,2" << "~,~,~" << "D>A";
        QTest::newRow("per area bill: no walk") << chain << "" << "" << 2 << "0,1,2" << "~,~,~" << ">";
    }
    void walk()
    {
        QFETCH(QVector<ComputoRow>, rows);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(int, filtro);
        // Inside the class the slot of the same name hides the helper, so the global qualifier is
        // needed to reach it.
        const Walk w = ::walk(rows, start, end, filtro);
        QTEST(w.ordered, "ordered");
        QTEST(w.labels, "labels");
        QTEST(w.ends, "ends");
    }

    void pseudoCableIsNotWalked()
    {
        // Here filtro is 0, so it is the code alone that keeps the rows from being walked.
        const Walk w = ::walk({row("A", "B"), row("B", "C")}, "", "", 0, CalcComputo::kNoCable);
        QCOMPARE(w.ordered, QStringLiteral("0,1"));
        QCOMPARE(w.labels, QStringLiteral("~,~"));
    }

    void rowsWithoutNodesAreLeftOver()
    {
        // Row 0 has no node codes and cannot join the path. It is appended after the walked row,
        // without a label, instead of being dropped.
        const Walk w = ::walk({row("", ""), row("A", "B")}, "A", "B");
        QCOMPARE(w.ordered, QStringLiteral("1,0"));
        QCOMPARE(w.labels, QStringLiteral("lA-lB,~"));
    }
};

KV_TEST_GUILESS_MAIN(TestCablePaths)
#include "tst_cablepaths.moc"
