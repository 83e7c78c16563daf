// Background layers of the project-server double: every layer of a project, the view-box
// filter, and the refusals.
#include "doubleclient.h"
#include "kvtestmain.h"
#include "loopbackserver.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using kvtest::Client;
using kvtest::LoopbackServer;

namespace {

// The project that url() asks for unless told otherwise; its row counts are the expected values in
// everyLayerAnswersWithTheProjectsRows.
constexpr qint64 kProject = 101;

// x and y of every vertex of a WKT line or point.
QList<QPointF> vertices(const QString& wkt)
{
    QList<QPointF> out;
    // Needs two numbers with one blank between them, so the comma between vertices ends a pair:
    // "LINESTRING (1 2,3 4)" gives (1, 2) and (3, 4).
    static const QRegularExpression pair(QStringLiteral(R"((-?[\d.]+) (-?[\d.]+))"));
    for (auto it = pair.globalMatch(wkt); it.hasNext();) {
        const auto m = it.next();
        out << QPointF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return out;
}

// The envelope of the geometries of rows (position 4); QRectF::united skips empty boxes, so
// the extremes are kept by hand.
QRectF envelope(const QJsonArray& rows)
{
    // The box starts inside out, so the first vertex sets all four sides. With no vertices it
    // stays so and its width is negative.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const QJsonValue& v : rows) {
        for (const QPointF& p : vertices(v.toArray().at(4).toString())) {
            x0 = std::min(x0, p.x());
            y0 = std::min(y0, p.y());
            x1 = std::max(x1, p.x());
            y1 = std::max(y1, p.y());
        }
    }
    // The top() of this rectangle is the smallest y, the lower edge on a map, and bottom() the
    // largest; the tests below use them in that sense.
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

} // namespace

// Expected counts come from what the double reports of its projects, the answers from its service.
// The slots after initTestCase only read, so they do not depend on one another.
class TestDoubleBackground : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    Client m_client;

    QString url(const QString& layer, const QString& bbox = QString(), qint64 pkid = kProject,
                const QString& version = QStringLiteral("518")) const
    {
        // The last arg() fills %2 to %4 in one pass, so a percent sign in a layer or box is not
        // taken for a place marker. An empty box asks for the whole layer.
        return m_server.serviceBase()
            + QStringLiteral("/getBackgroundLayer?pkid=%1&layer=%2&version=%3&vari=&work_app=KVCOLL&bbox=%4")
                  .arg(pkid)
                  .arg(layer, version, bbox);
    }
    QJsonArray rows(const QString& layer, const QString& bbox = QString())
    {
        return m_client.get(url(layer, bbox)).json().value("data").toArray();
    }
    static QString box(double xmin, double ymin, double xmax, double ymax)
    {
        // The cast drops the fraction, so 12.7 becomes 12 and an edge moves by less than one unit.
        // Passing the doubles themselves would shorten large coordinates to six digits with an
        // exponent.
        return QStringLiteral("%1,%2,%3,%4").arg(qint64(xmin)).arg(qint64(ymin)).arg(qint64(xmax)).arg(qint64(ymax));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start({"--project-server", "--projects", "2", "--project-nodes", "60"}),
                 qPrintable(m_server.errorString()));
    }

    void everyLayerAnswersWithTheProjectsRows()
    {
        QJsonObject stored;
        for (const QJsonValue& v : m_server.projects()) {
            if (qint64(v.toObject().value("pkid").toDouble()) == kProject)
                stored = v.toObject().value("rows").toObject();
        }
        // The generated format 0 project has rows in every layer.
        for (const char* layer : {"cno", "ripristini", "planimetria", "strade", "grafo", "aree_marvesta"}) {
            const int count = stored.value(QStringLiteral("getBackgroundLayer-") + layer).toInt();
            // Checked before the request, since an empty layer would otherwise pass by comparing 0
            // with 0; it also catches a project that was not found.
            QVERIFY2(count > 0, layer);
            const auto reply = m_client.get(url(layer));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.json().value("srv").toInt(), 104);
            QVERIFY(reply.json().value("data").isArray());
            QCOMPARE(reply.json().value("data").toArray().size(), count);
        }
        const QJsonArray streets = rows("strade");
        QVERIFY(streets.first().toArray().at(4).toString().startsWith("LINESTRING"));
    }

    // Only rows whose envelope meets the box: a box around everything keeps all, one far
    // away none, one over the lower-left part some but not all, each meeting it.
    void viewBoxKeepsTheRowsItMeets()
    {
        const QJsonArray all = rows("strade");
        const QRectF b = envelope(all);
        // Without some spread both ways a quarter of the envelope would select nothing useful. An
        // envelope without vertices fails here too.
        QVERIFY(b.width() > 10 && b.height() > 10);
        QCOMPARE(rows("strade", box(b.left() - 100, b.top() - 100, b.right() + 100, b.bottom() + 100)).size(),
                 all.size());
        QVERIFY(rows("strade", box(b.right() + 1000, b.bottom() + 1000, b.right() + 2000, b.bottom() + 2000)).isEmpty());

        // Starts one unit outside the lower-left corner: for streets from 0 to 1000 the box runs
        // from -1 to 249 on that axis.
        const QRectF corner(b.left() - 1, b.top() - 1, b.width() / 4, b.height() / 4);
        const QJsonArray some = rows("strade", box(corner.left(), corner.top(), corner.right(), corner.bottom()));
        QVERIFY(!some.isEmpty());
        QVERIFY(some.size() < all.size());
        for (const QJsonValue& v : some) {
            const QRectF env = envelope(QJsonArray{v});
            // A street may reach out of the box; it only has to overlap it on both axes, and
            // touching counts. QRectF::intersects would reject the flat envelope of a street
            // running exactly along an axis.
            QVERIFY(env.left() <= corner.right() && env.right() >= corner.left() && env.top() <= corner.bottom()
                    && env.bottom() >= corner.top());
        }
    }

    // Complete addresses can be built here because Qt Test calls this after initTestCase, when the
    // double is already running.
    void refusedRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown layer") << url("fiumi") << 404;
        QTest::newRow("table that is no layer") << url("nodi_pt") << 404;
        QTest::newRow("unknown project") << url("strade", QString(), 999) << 404;
        QTest::newRow("other program version") << url("strade", QString(), kProject, "517") << 400;
        QTest::newRow("box of three values") << url("strade", "1,2,3") << 400;
        QTest::newRow("box of no numbers") << url("strade", "a,b,c,d") << 400;
        // The smaller corner has to come first; here xmin is 10 and xmax 0.
        QTest::newRow("box turned over") << url("strade", "10,10,0,0") << 400;
        // url() has no argument for the application, so the finished address is altered.
        QTest::newRow("other application")
            << QString(url("strade")).replace("work_app=KVCOLL", "work_app=OTHER") << 400;
    }

    void refusedRequests()
    {
        QFETCH(QString, request);
        QFETCH(int, status);
        QCOMPARE(m_client.get(request).status, status);
    }
};

KV_TEST_GUILESS_MAIN(TestDoubleBackground)

#include "tst_doublebackground.moc"
