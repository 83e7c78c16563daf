/*
 * Checks how vyk::Source stores, indexes, selects and filters features, along with the IdFilter
 * set that decides which ids a layer shows. The tests get their vector sources from makeSource,
 * which sends selection notifications into one shared log, and fill them from WKT text. A test
 * then compares ids, counts, the change counter and that log with expected values, or with a plain
 * reference such as a std::set or a map of envelopes. Expected failures are compared by their full
 * message text, so rewording an exception in Source breaks tests here. The log is emptied before
 * each test function, and some tests empty it again midway to isolate one step.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <geos/geom/Point.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "layerbag.h"
#include "maptestutil.h"
#include "source.h"
#include "vykexception.h"

using namespace vyk;

namespace {

// Records the order of notifications.
struct FakeBag : SourceBagNotifications
{
    // Not owned: it points at the log of the test object, which must outlive any source that
    // notifies this bag.
    QStringList* log;
    explicit FakeBag(QStringList* l) : log(l) {}
    void selectionChanged() override { log->append("bag"); }
    void releasePixmap(QPixmap*) override { log->append("pixmap"); }
};

// Turns an expected exception into a comparable string. If f throws nothing the result is a null
// string, so comparing it with a message fails; an exception that is not a VykException passes
// through to the caller.
QString thrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const VykException& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

// Sources made here keep pointers into this object (the factory, the bag, and the captured this of
// the callback), so they must not outlive it. They are locals of the test functions, which
// guarantees that.
class TestSource : public QObject
{
    Q_OBJECT

    geos::geom::GeometryFactory::Ptr m_factory = geos::geom::GeometryFactory::create();
    QStringList m_log;
    FakeBag m_bag{&m_log};

    // The type is set while the source is still empty, because setGeomType throws once features
    // are present. The callback and the bag write different words to the same log, which lets a
    // test check their order: "callback" comes before "bag".
    std::unique_ptr<Source> makeSource(int type)
    {
        auto source = std::make_unique<Source>(m_factory.get(), SourceLoader(), "s", &m_bag);
        source->setGeomType(type);
        source->selectionCallback = [this](Source*) { m_log.append("callback"); };
        return source;
    }

    // The source owns the feature once addFeature succeeds, so nothing is freed here. Tests that
    // expect a refusal build the feature themselves, since they still own it after the throw.
    void add(Source& s, int id, const std::string& text)
    {
        s.addFeature(s.createFeature(id, wkt(m_factory.get(), text)));
    }

private slots:
    // Qt Test calls this before each test function and before each data row, so no test sees
    // notifications of an earlier one.
    void init() { m_log.clear(); }

    // Id 0 asks for an automatic id, which is the highest id so far plus one: 0, 0, 7, 0 become 1,
    // 2, 7, 8. The change counter goes up once for each successful add.
    void automaticIdentifiersFollowTheHighest()
    {
        auto s = makeSource(0);
        QList<int> ids;
        for (int id : {0, 0, 7, 0}) {
            Feature* f = s->createFeature(id, wkt(m_factory.get(), "POINT(1 1)"));
            s->addFeature(f);
            ids << f->id;
        }
        QCOMPARE(ids, (QList<int>{1, 2, 7, 8}));
        QCOMPARE(s->getChangeCounter(), 4);

        // Creating a feature with a used id is allowed; the clash is detected only when it is
        // added.
        Feature* dup = s->createFeature(7, wkt(m_factory.get(), "POINT(1 1)"));
        QCOMPARE(thrownText([&] { s->addFeature(dup); }),
                 QStringLiteral("Error on vyk::Source::addFeature: feature with id=7 is already in features"));
        // A refused feature stays with the caller. Its geometry is destroyed through the factory
        // first, because the pointer to it is read from the feature that is deleted next.
        m_factory->destroyGeometry(dup->geometry);
        delete dup;
        QCOMPARE(thrownText([&] { s->setGeomType(1); }),
                 QStringLiteral("Error on vyk::Source::setGeomType: features is not empty"));
    }

    // Type 0 is a point and type 1 a line string in the GEOS numbering. A refused add must leave
    // both the feature count and the change counter at 0.
    void wrongGeometryTypeIsRefused()
    {
        auto s = makeSource(0);
        Feature* line = s->createFeature(4, wkt(m_factory.get(), "LINESTRING(0 0,1 1)"));
        QCOMPARE(thrownText([&] { s->addFeature(line); }),
                 QStringLiteral("Error on vyk::Source::addFeature: feature with id=4, type=1 is not of type 0"));
        QCOMPARE(s->countFeatures(), 0);
        QCOMPARE(s->getChangeCounter(), 0);
        m_factory->destroyGeometry(line->geometry);
        delete line;
    }

    // A feature whose geometry no map can hold (a row stored before such rows were refused)
    // neither enters the source nor replaces a feature's geometry; nor does an empty one, which
    // has no box to index (a stored point of NaN coordinates reads as one).
    void unusableGeometryIsRefused()
    {
        auto s = makeSource(1);
        const QString unusable = QStringLiteral("a coordinate that is not usable");
        const QString empty = QStringLiteral("an empty geometry");
        // The first element names std::pair so that the list's element type can be deduced; the
        // bare braces after it then convert to that type. The value 1e300 is finite yet still
        // refused, so the check covers more than NaN and infinity.
        for (const auto& [text, why] : {std::pair{"LINESTRING(0 0,NaN 5,10 10)", unusable},
                                        {"LINESTRING(0 0,1e300 5)", unusable}, {"LINESTRING EMPTY", empty}}) {
            Feature* line = s->createFeature(4, wkt(m_factory.get(), text));
            QCOMPARE(thrownText([&] { s->addFeature(line); }),
                     QStringLiteral("Error on vyk::Source::addFeature: feature with id=4 has ") + why);
            m_factory->destroyGeometry(line->geometry);
            delete line;
        }
        QCOMPARE(s->countFeatures(), 0);
        Feature* line = s->createFeature(5, wkt(m_factory.get(), "LINESTRING(0 0,1 1)"));
        s->addFeature(line);
        for (const auto& [text, why] : {std::pair{"LINESTRING(0 0,inf 1)", unusable}, {"LINESTRING EMPTY", empty}}) {
            geos::geom::Geometry* replacement = wkt(m_factory.get(), text);
            QCOMPARE(thrownText([&] { s->replaceFeatureGeometry(5, replacement); }),
                     QStringLiteral("Error on vyk::Source::replaceFeatureGeometry: feature with id=5 would get ") + why);
        }
        // The maximum x of 1 belongs to the line first added, which shows that the refused
        // replacements left the stored geometry alone.
        QCOMPARE(s->getFeatureById(5)->geometry->getEnvelopeInternal()->getMaxX(), 1.0);
        QCOMPARE(s->countFeatures(), 1);
    }

    void reloadKeepsSelectionUntilPruned()
    {
        auto s = makeSource(0);
        for (int id : {1, 2, 3})
            add(*s, id, "POINT(1 1)");
        s->selectFeatures({1, 3});
        // With false the features go but the selected ids stay, so for a while the selection names
        // ids that have no feature.
        s->clearFeatures(false);
        QCOMPARE(s->countSelected(), 2);
        add(*s, 1, "POINT(1 1)");
        const int before = s->getChangeCounter();
        m_log.clear();
        // Only id 1 has come back, so pruning drops id 3 and returns true, at the cost of one
        // counter step. The second call finds nothing to drop and returns false.
        QVERIFY(s->pruneSelection());
        QCOMPARE(s->getSelection(), (std::set<int>{1}));
        QCOMPARE(s->getChangeCounter(), before + 1);
        QVERIFY(m_log.isEmpty()); // pruning does not notify
        QVERIFY(!s->pruneSelection());

        // With true the selection is cleared too, and unlike pruning this notifies.
        s->clearFeatures(true);
        QCOMPARE(s->countSelected(), 0);
        QCOMPARE(m_log, (QStringList{"callback", "bag"}));
    }

    // A refilling loader sets the old load aside: the source looks cleared at once (with
    // the selection kept), while the old features, index and layer ids wait to be freed.
    void retiredLoadLeavesTheSourceAndIsFreedLater()
    {
        auto s = makeSource(0);
        LayerBag bag(nullptr);
        Layer* layer = bag.createLayerVector("l", s.get(), "vectormap");
        // The call sets aside the layer's current filter, still empty here, and returns a
        // reference to the fresh one, which is filled in place.
        s->restartLayerFilter(layer) = {1, 2};
        add(*s, 1, "POINT(1 1)");
        add(*s, 2, "POINT(2 2)");
        s->selectFeature(2);
        const int counter = s->getChangeCounter();
        m_log.clear();

        s->retireFeatures();
        // The reference stays bound to the layer's live filter: it is empty now, and the insert of
        // id 2 further down takes effect in the layer without another call.
        IdFilter& filter = s->restartLayerFilter(layer);
        QCOMPARE(s->countFeatures(), 0);
        QCOMPARE(s->getChangeCounter(), counter + 1);
        QCOMPARE(s->getSelection(), std::set<int>{2});
        QVERIFY(m_log.isEmpty());
        std::vector<int> ids;
        QCOMPARE(s->spatialSearch(geos::geom::Envelope(0, 10, 0, 10), ids, nullptr), 0);
        QVERIFY(layer->getFeatureFilter().empty());

        add(*s, 2, "POINT(3 3)"); // an id of the old load comes back
        filter.insert(2);
        // The box holds only the new position (3 3) of id 2. The old point at (2 2) is outside it
        // and belongs to the retired index, so one hit proves that the search uses the new index.
        QCOMPARE(s->spatialSearch(geos::geom::Envelope(2.5, 3.5, 2.5, 3.5), ids, layer), 1);
        QCOMPARE(ids, std::vector<int>{2});

        // Taking the retired set hands its ownership to the caller and leaves the source with
        // none, which is why a second take returns no features.
        Source::Retired retired = s->takeRetired();
        QCOMPARE(int(retired.features.size()), 2);
        QVERIFY(retired.index);
        const double mn[2] = {0, 0};
        const double mx[2] = {10, 10};
        // The retired index still works on its own: both old points, (1 1) and (2 2), lie in the
        // square from 0 to 10, while the new point at (3 3) is not counted.
        QCOMPARE(retired.index->Search(mn, mx), 2);
        QCOMPARE(retired.filters.size(), std::size_t(2)); // the first restart retired an empty set
        QCOMPARE(retired.filters.back(), (IdFilter{1, 2}));
        QVERIFY(s->takeRetired().features.empty());
        s->disposeRetired(std::move(retired));
        QVERIFY(retired.features.empty());

        // Retired twice without being taken: the older set is freed then (the sanitizer
        // build reports a leak otherwise), the newer one by the source's destructor.
        s->retireFeatures();
        // The first retirement put aside the reloaded feature 2; the next one puts aside feature 5
        // while that older set is still waiting.
        add(*s, 5, "POINT(5 5)");
        s->retireFeatures();
        QCOMPARE(s->countFeatures(), 0);
        bag.removeAllLayers();
    }

    // A load adds thousands of features before anything searches them, and the index takes
    // them in bulk. Searches then, and after removals, moved geometries and further adds, find
    // what a source that indexed each feature as it came finds.
    void featuresAddedInBulkAreFoundAsThoseAddedOneByOne()
    {
        auto bulk = makeSource(geos::geom::GEOS_LINESTRING);
        auto single = makeSource(geos::geom::GEOS_LINESTRING);
        // A fixed seed makes the random data repeatable, so a failure can be reproduced.
        std::mt19937 rng(29);
        std::uniform_real_distribution<double> pos(0, 1000);
        std::uniform_real_distribution<double> step(-8, 8);
        // The reference answer: the envelope of each live feature by id. It must be updated with
        // every add, move and removal, or the expected results no longer match the sources.
        std::map<int, geos::geom::Envelope> boxes;
        std::vector<int> ids;
        auto randomLine = [&]() {
            const double x = pos(rng), y = pos(rng);
            return QStringLiteral("LINESTRING(%1 %2, %3 %4, %5 %6)")
                .arg(x).arg(y).arg(x + step(rng)).arg(y + step(rng)).arg(x + step(rng)).arg(y + step(rng))
                .toStdString();
        };
        // Gives both sources the same line under the same id. The box is read back from the stored
        // geometry and not from the random numbers, since these were rounded when written as text.
        auto addBoth = [&](int id) {
            const std::string line = randomLine();
            add(*bulk, id, line);
            add(*single, id, line);
            // The result does not matter; searching after each add forces the pending feature into
            // the index alone, which keeps this source on the one-by-one path.
            single->spatialSearch(geos::geom::Envelope(0, 0, 0, 0), ids); // indexes it alone
            boxes[id] = *bulk->getFeatureById(id)->geometry->getEnvelopeInternal();
        };
        auto compare = [&](const char* when) {
            for (int query = 0; query < 100; ++query) {
                // Every tenth query reaches 1200 to each side of a centre within 0 to 1000, so it
                // covers all lines, which stay between -8 and 1008. The others reach less than 50.
                const double x = pos(rng), y = pos(rng), w = query % 10 == 0 ? 1200 : pos(rng) / 20;
                const geos::geom::Envelope q(x - w, x + w, y - w, y + w);
                std::set<int> expected;
                for (const auto& [id, box] : boxes) {
                    if (box.intersects(q))
                        expected.insert(id);
                }
                std::vector<int> found;
                // The returned count is compared as well as the ids, because a feature reported
                // twice would vanish in the set comparison below.
                QCOMPARE(bulk->spatialSearch(q, found), int(expected.size()));
                QVERIFY2(std::set<int>(found.begin(), found.end()) == expected, when);
                single->spatialSearch(q, found);
                QVERIFY2(std::set<int>(found.begin(), found.end()) == expected, when);
            }
        };

        for (int id = 1; id <= 3000; ++id)
            addBoth(id);
        bulk->indexAddedFeatures();
        compare("after the bulk add");

        std::vector<int> removed;
        // Removes ids 1, 4, 7 and so on, 1000 of the 3000.
        for (int id = 1; id <= 3000; id += 3)
            removed.push_back(id);
        bulk->removeFeatures(removed);
        single->removeFeatures(removed);
        for (int id : removed)
            boxes.erase(id);
        // Steps through 2, 9, 16 and so on, and skips the ids already removed: 2 and 9 are moved,
        // while 16 is gone.
        for (int id = 2; id <= 3000; id += 7) {
            if (!boxes.count(id))
                continue;
            const std::string line = randomLine();
            // Each source gets its own geometry parsed from the same text, since a geometry can
            // have only one owner.
            bulk->replaceFeatureGeometry(id, wkt(m_factory.get(), line));
            single->replaceFeatureGeometry(id, wkt(m_factory.get(), line));
            boxes[id] = *bulk->getFeatureById(id)->geometry->getEnvelopeInternal();
        }
        for (int id = 3001; id <= 3100; ++id)
            addBoth(id); // not taken in by the bulk source before its next search
        compare("after removals, moves and adds");

        // A second load that extends the first adds more than it held: packed with it.
        for (int id = 3101; id <= 8000; ++id)
            addBoth(id);
        // The source held 3000 - 1000 + 100 = 2100 features before this load, which adds 4900.
        compare("after a second bulk add");
    }

    void withinMeansContainedInsideTheBox_data()
    {
        QTest::addColumn<bool>("within");
        QTest::addColumn<int>("count");
        QTest::newRow("within") << true << 1;
        QTest::newRow("intersects") << false << 3;
    }

    void withinMeansContainedInsideTheBox()
    {
        QFETCH(bool, within);
        QFETCH(int, count);
        auto points = makeSource(0);
        add(*points, 1, "POINT(5 5)");
        add(*points, 2, "POINT(10 5)"); // on the border
        auto lines = makeSource(1);
        add(*lines, 3, "LINESTRING(5 5,20 5)"); // leaves the box
        const geos::geom::Envelope box(0, 10, 0, 10);
        // Within selects only point 1: point 2 touches the border and the line leaves the box.
        // Intersects accepts all three, two from the points and one from the line.
        QCOMPARE(points->selectByEnvelope(box, within, false) + lines->selectByEnvelope(box, within, false), count);
        QVERIFY(points->isSelected(1));
    }

    void repeatedSelectionCountsNothingAndStaysQuiet()
    {
        auto s = makeSource(0);
        add(*s, 1, "POINT(5 5)");
        // The area stays with the test: the source only reads it, so it can be passed twice and is
        // freed by the pointer at the end.
        std::unique_ptr<geos::geom::Geometry> area(wkt(m_factory.get(), "POLYGON((0 0,0 10,10 10,10 0,0 0))"));
        QCOMPARE(s->selectByGeometry(area.get(), true, false), 1);
        QCOMPARE(m_log, (QStringList{"callback", "bag"}));
        const int counter = s->getChangeCounter();
        // The return value counts newly selected features, so repeating the call gives 0, adds
        // nothing to the log and leaves the change counter alone.
        QCOMPARE(s->selectByGeometry(area.get(), true, false), 0);
        QCOMPARE(m_log.size(), 2);
        QCOMPARE(s->getChangeCounter(), counter);
    }

    // A layer's ids as a load puts them in: rising runs, jumps back, repeats, reads between
    // the writes (a margin load extends what a paint has read). The filter must answer as
    // a set of the same ids at every read, and after a swap and a clear.
    void idFilterAnswersAsASet()
    {
        std::mt19937 random(7);
        IdFilter filter;
        std::set<int> expected;
        // The size is compared first because the three-iterator std::equal would read past the end
        // of a shorter expected set. The first and last ids are looked at only when the set is not
        // empty, as an empty one has none to dereference.
        const auto same = [&] {
            return filter.size() == expected.size() && std::equal(filter.begin(), filter.end(), expected.begin())
                && (expected.empty() || (filter.front() == *expected.begin() && filter.back() == *expected.rbegin()));
        };
        for (int round = 0; round < 200; ++round) {
            const int run = int(random() % 40);
            int id = int(random() % 2000) - 1000;
            for (int k = 0; k < run; ++k) {
                // In every third round the ids rise by 1. In the others each step is between -2
                // and 4, so 0 gives a repeat and a negative step a jump back.
                id += round % 3 == 0 ? 1 : int(random() % 7) - 2; // rising, or wandering with repeats
                filter.insert(id);
                expected.insert(id);
            }
            // Probes run from -1200 to 1199. Inserted ids stay between -1078 and 1155 (39 steps of
            // at most -2 or 4 from the start), so misses beyond both ends are tried too.
            const int probe = int(random() % 2400) - 1200;
            QCOMPARE(filter.count(probe), expected.count(probe));
            QVERIFY2(same(), qPrintable(QStringLiteral("round %1").arg(round)));
        }
        QCOMPARE(filter.empty(), expected.empty());

        IdFilter other{5, 3, 5};
        QCOMPARE(other, (IdFilter{3, 5}));
        QVERIFY(other != (IdFilter{3}));
        filter.insert(-5000); // unsorted when it leaves
        expected.insert(-5000);
        other.swap(filter);
        QVERIFY(std::equal(other.begin(), other.end(), expected.begin(), expected.end()));
        QCOMPARE(filter, (IdFilter{3, 5}));
        IdFilter moved(std::move(other));
        // The standard promises only a valid state for its own moved-from containers; IdFilter is
        // held to more, namely being empty and ready for use.
        QVERIFY(other.empty());
        QCOMPARE(moved.size(), expected.size());
        other = std::move(filter);
        QVERIFY(filter.empty());
        filter.insert(2); // a moved-from filter starts again from nothing
        QCOMPARE(filter, (IdFilter{2}));
        QCOMPARE(other, (IdFilter{3, 5}));
        other.clear();
        QVERIFY(other.empty());
        for (int id : {1, 2, 2}) // a repeat that leaves the ids in order
            other.insert(id);
        QCOMPARE(other.size(), std::size_t(2));
        // An id below the first one breaks the rising order again, and the filter must still
        // compare as 0, 1, 2.
        other.insert(0);
        QCOMPARE(other, (IdFilter{0, 1, 2}));
    }

    void layerFilterNarrowsSelection()
    {
        auto s = makeSource(0);
        for (int id : {1, 2, 3})
            add(*s, id, "POINT(5 5)");
        LayerBag bag(nullptr);
        Layer* hidden = bag.createLayerVector("hidden", s.get(), "vectormap");
        Layer* some = bag.createLayerVector("some", s.get(), "vectormap");
        hidden->setVisible(false);
        some->startFeatureFilter() = {2};
        const geos::geom::Envelope box(0, 10, 0, 10);
        // All three points lie in the box, but passing true limits the selection to what visible
        // layers show. The hidden layer contributes nothing and the other one admits only id 2.
        QCOMPARE(s->selectByEnvelope(box, false, true), 1);
        QCOMPARE(s->getSelection(), (std::set<int>{2}));

        std::vector<int> ids;
        QCOMPARE(s->spatialSearch(box, ids, some), 3); // hits before the filter
        QCOMPARE(ids, std::vector<int>{2});
        // Starting a filter again leaves an empty one in force, which differs from having no
        // filter. The result of searchForLayer is read through paintIds.
        some->startFeatureFilter();
        s->searchForLayer(box, some);
        QVERIFY(s->paintIds().empty()); // an empty filter draws nothing
        bag.removeAllLayers();
    }

    // A layer draws the ids of its filter among those the index finds, in the index's order,
    // whether the filter is checked id by id (few ids, or a sparse filter) or through a
    // bitmap of it (a view's thousands); ids outside the filter's span are never kept.
    void layerFilterKeepsTheIndexOrder_data()
    {
        QTest::addColumn<int>("features");
        QTest::addColumn<int>("every"); // the filter holds every n-th id...
        QTest::addColumn<int>("extra"); // ...and this id (0: none)
        QTest::addColumn<double>("viewSize");
        QTest::newRow("a view of thousands, a third of them") << 3000 << 3 << 0 << 1000.0;
        QTest::newRow("a small view") << 3000 << 3 << 0 << 40.0;
        QTest::newRow("every id") << 2000 << 1 << 0 << 1000.0;
        // A bitmap spanning ids up to 2000000000 would take about 250 MB, so this row covers a
        // filter that is sparse over a very wide span.
        QTest::newRow("a filter with a far id") << 3000 << 2 << 2000000000 << 1000.0;
        // The filter begins at -7, so an id cannot be used directly as a position counted from 0.
        QTest::newRow("a filter with a negative id") << 3000 << 5 << -7 << 1000.0;
        // The filter holds just id 2500, at (500 500), so the features on either side of it, up to
        // 3000, fall outside its span.
        QTest::newRow("ids past the filter's end") << 3000 << 2500 << 0 << 1000.0;
    }

    void layerFilterKeepsTheIndexOrder()
    {
        QFETCH(int, features);
        QFETCH(int, every);
        QFETCH(int, extra);
        QFETCH(double, viewSize);
        auto s = makeSource(0);
        // Spreads the ids so that their order says nothing about position. The pattern repeats
        // after 1000 ids: 1, 1001 and 2001 all lie at (37 91).
        for (int id = 1; id <= features; ++id)
            add(*s, id, QStringLiteral("POINT(%1 %2)").arg((id * 37) % 1000).arg((id * 91) % 1000).toStdString());
        LayerBag bag(nullptr);
        Layer* layer = bag.createLayerVector("l", s.get(), "vectormap");
        IdFilter& filter = layer->startFeatureFilter();
        for (int id = every; id <= features; id += every)
            filter.insert(id);
        if (extra != 0)
            filter.insert(extra);
        const geos::geom::Envelope view(100, 100 + viewSize, 100, 100 + viewSize);
        std::vector<int> all;
        const int hits = s->spatialSearch(view, all);
        std::vector<int> expected;
        // Filtering the unfiltered result one id at a time keeps the index's order, which the
        // layer search must reproduce exactly and not merely as a set.
        std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                     [&](int id) { return filter.count(id) != 0; });
        // Guards against a row in which nothing is kept, where comparing two empty lists would
        // prove nothing.
        QVERIFY(!expected.empty());
        std::vector<int> ids;
        QCOMPARE(s->spatialSearch(view, ids, layer), hits);
        QCOMPARE(ids, expected);
        bag.removeAllLayers();
    }

    void pickTogglesAndSinglePicksNearest()
    {
        auto s = makeSource(0);
        add(*s, 1, "POINT(0 0)");
        add(*s, 2, "POINT(3 0)");
        add(*s, 3, "POINT(1 0)");
        const geos::geom::Coordinate at(1.2, 0);
        // The distances are 1.2, 1.8 and 0.2, all within 5; the single pick takes only the
        // nearest, id 3.
        QCOMPARE(s->selectAtPoint(at, 5, false, true, nullptr), 1);
        QCOMPARE(s->getSelection(), std::set<int>{3});

        // Toggling an already selected feature deselects it, yet the call still returns 1: the
        // result counts features affected, not those left selected.
        QCOMPARE(s->selectAtPoint(geos::geom::Coordinate(1, 0), 0.5, true, false, nullptr), 1);
        QCOMPARE(s->countSelected(), 0); // toggled off
        QCOMPARE(s->selectAtPoint(geos::geom::Coordinate(50, 50), 1, true, false, nullptr), 0);
        QCOMPARE(s->selectAtPoint(geos::geom::Coordinate(1.5, 0), 5, false, false, nullptr), 3);
        QCOMPARE(s->countSelected(), 3);
    }

    void nearestEndPointIsStrictlyInsideTolerance()
    {
        auto s = makeSource(5);
        add(*s, 10, "MULTILINESTRING((0 0,5 5,10 0),(20 0,30 0))");
        geos::geom::Coordinate c(13, 0);
        int id = -1;
        QVERIFY(!s->spatialNearestPoint(c, 3, id)); // exactly 3 from (10 0)
        QCOMPARE(c.x, 13.0);
        QCOMPARE(id, -1);
        // The distance 3 is below 3.5, so the coordinate is overwritten with the end point (10 0)
        // and id with the feature's id. After the failed call above, both still had their old
        // values.
        QVERIFY(s->spatialNearestPoint(c, 3.5, id));
        QCOMPARE(c.x, 10.0);
        QCOMPARE(id, 10);
        geos::geom::Coordinate mid(5, 5);
        // The point lies exactly on the inner vertex (5 5), but the nearest line ends, (0 0) and
        // (10 0), are about 7.07 away.
        QVERIFY(!s->spatialNearestPoint(mid, 1, id)); // inner vertices do not count

        auto polygons = makeSource(3);
        QCOMPARE(thrownText([&] { polygons->spatialNearestPoint(c, 1, id); }),
                 QStringLiteral("Error on vyk::Source::spatialNearestPoint: only POINT/LINE/MULTILINE sources"));
    }

    void changeCounterFollowsChanges()
    {
        auto s = makeSource(0);
        add(*s, 1, "POINT(1 1)");
        add(*s, 2, "POINT(2 2)");
        int c = s->getChangeCounter();
        s->removeFeatures({});
        QCOMPARE(s->getChangeCounter(), c);
        // A non-empty list counts as a change even when none of its ids exists, whereas an empty
        // list, or a single removal of a missing id, does not.
        s->removeFeatures({99});
        QCOMPARE(s->getChangeCounter(), ++c);
        s->removeFeature(99);
        QCOMPARE(s->getChangeCounter(), c);
        s->replaceFeatureGeometry(2, wkt(m_factory.get(), "POINT(50 50)"));
        QCOMPARE(s->getChangeCounter(), ++c);
        std::vector<int> ids;
        // Searching at the new position shows that the index follows a replaced geometry.
        s->spatialSearch(geos::geom::Envelope(49, 51, 49, 51), ids);
        QCOMPARE(ids, std::vector<int>{2});
        s->selectFeature(1);
        QCOMPARE(s->getChangeCounter(), ++c);
        // Selecting a selected id again, or an id with no feature, changes nothing and so must not
        // move the counter.
        s->selectFeature(1);
        s->selectFeature(42);
        QCOMPARE(s->getChangeCounter(), c);
        m_log.clear();
        s->removeFeature(1); // removing a selected feature notifies
        QCOMPARE(s->getChangeCounter(), ++c);
        QCOMPARE(m_log, (QStringList{"callback", "bag"}));
        // Removing feature 1 already took it out of the selection, so there is nothing left to
        // clear.
        QCOMPARE(s->clearSelection(), 0);
        QCOMPARE(s->getFeaturesEnvelope(), geos::geom::Envelope(50, 50, 50, 50));
    }

    void rasterOperationsNeedARasterSource()
    {
        auto s = makeSource(3);
        QCOMPARE(thrownText([&] { s->createFeatureRaster(geos::geom::Envelope(0, 1, 0, 1), 1); }),
                 QStringLiteral("Error on vyk::Source::createFeatureRaster: operation not allowed if this is not a raster layer"));
        QCOMPARE(thrownText([&] { s->getFeatureRasterById(1); }),
                 QStringLiteral("Error on vyk::Source::getFeatureRasterById: operation not allowed if this is not a raster layer"));
        auto tiles = std::make_unique<Source>(m_factory.get(), SourceLoader(), "t", &m_bag);
        // The bool argument selects a different overload from the integer types used elsewhere:
        // true makes a tile-cached raster source, whereas the integer 1 means line strings.
        tiles->setGeomType(true);
        QVERIFY(tiles->isRaster());
        QVERIFY(tiles->isTileCached());
        for (int i = 0; i < 3; ++i) {
            // Id 0 again means automatic, so the tiles get ids 1, 2 and 3 for x keys 0, 1 and 2.
            FeatureRaster* tile = tiles->createFeatureRaster(geos::geom::Envelope(i, i + 1, 0, 1), 0);
            tile->setTileInfo(1, TileKey(i, 0, 5));
            tiles->addFeature(tile);
        }
        TileKeySet keys;
        QCOMPARE(tiles->collectTileKeys(keys), 3);
        // Dropping one key from the set spares that tile: removeTiles then deletes x keys 0 and 2,
        // and the tile with x key 1, id 2, remains.
        keys.remove(TileKey(1, 0, 5));
        tiles->removeTiles(keys);
        QCOMPARE(tiles->countFeatures(), 1);
        QVERIFY(tiles->getFeatureRasterById(2) != nullptr);
    }

    void parametersReadByName()
    {
        auto s = makeSource(0);
        s->parameterDescriptor().create("theme,is_add");
        s->setParameter(QStringLiteral("is_add"), true);
        QCOMPARE(s->getParameter("is_add"), QVariant(true));
        // A parameter that is declared but never set reads as a null value that still has the
        // String type, so isNull alone does not tell it from an undeclared name.
        const QVariant missing = s->getParameter("theme");
        QVERIFY(missing.isNull());
        QCOMPARE(missing.type(), QVariant::String);
        QVERIFY(s->getParameter("nothing").isNull());
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same translation unit.
KV_TEST_MAIN(TestSource)
#include "tst_source.moc"
