// Cable paths: the shortest-path search and the walk that orders a cable's rows.
#include <QRandomGenerator>
#include <QtTest>

#include "kvtestmain.h"
#include "literalroutegraph.h"
#include "routegraph.h"

using Adjacency = RouteGraph::Adjacency;

namespace {

void addEdge(Adjacency& adjacency, const QString& a, const QString& b, int w)
{
    adjacency[a][b] = w;
    adjacency[b][a] = w;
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
        QTest::newRow("shorter detour wins") << "A" << "E" << "A,X,E";
        QTest::newRow("to itself") << "B" << "B" << "B";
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
        RouteGraph graph(adjacency);
        QCOMPARE(QStringList(graph.shortestPath(from, to).toList()).join(','), expected);
        QCOMPARE(QStringList(LiteralRouteGraph(adjacency).shortestPath(from, to).toList()).join(','), expected);
    }

    void equalDistancesKeepTheOrderOfDecrease()
    {
        // B and A both end at distance 1, B first (straight from S), A later (through Y):
        // B is settled first and becomes T's predecessor, although A's code sorts first.
        Adjacency adjacency;
        addEdge(adjacency, "S", "B", 1);
        addEdge(adjacency, "S", "Y", 0);
        addEdge(adjacency, "Y", "A", 1);
        addEdge(adjacency, "A", "T", 1);
        addEdge(adjacency, "B", "T", 1);
        const QVector<QString> expected{"S", "B", "T"};
        QCOMPARE(RouteGraph(adjacency).shortestPath("S", "T"), expected);
        QCOMPARE(LiteralRouteGraph(adjacency).shortestPath("S", "T"), expected);
    }

    void randomGraphsMatchThePlainSearch()
    {
        QRandomGenerator rng(20261214);
        int negative = 0, zero = 0, compared = 0;
        for (int g = 0; g < 200; ++g) {
            const int n = 2 + int(rng.bounded(10));
            const bool allowNegative = g % 3 == 0;
            Adjacency adjacency;
            QStringList codes;
            for (int i = 0; i < n; ++i)
                codes << QStringLiteral("N%1").arg(rng.bounded(100), 2, 10, QLatin1Char('0'));
            codes.removeDuplicates();
            const int edges = int(rng.bounded(quint32(codes.size() * 2 + 1)));
            for (int e = 0; e < edges; ++e) {
                const QString a = codes.at(int(rng.bounded(quint32(codes.size()))));
                const QString b = codes.at(int(rng.bounded(quint32(codes.size()))));
                if (a == b)
                    continue;
                int w = int(rng.bounded(8)); // many ties
                if (allowNegative && rng.bounded(4) == 0)
                    w = -1 - int(rng.bounded(3));
                negative += w < 0;
                zero += w == 0;
                addEdge(adjacency, a, b, w);
            }
            RouteGraph heap(adjacency);
            LiteralRouteGraph plain(adjacency);
            for (const QString& from : codes)
                for (const QString& to : codes) {
                    QCOMPARE(heap.shortestPath(from, to), plain.shortestPath(from, to));
                    ++compared;
                }
        }
        QVERIFY(negative > 20 && zero > 20 && compared > 2000);
    }
};

KV_TEST_GUILESS_MAIN(TestCablePaths)
#include "tst_cablepaths.moc"
