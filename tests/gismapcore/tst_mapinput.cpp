/*
 * Sends mouse, wheel, touch and key events to a map in a real window and checks what they do to
 * the view, the signals, the selection and the edited geometry. Each test builds its own Scene,
 * turns pixels into map points with screenToWorld before the view changes, sends the events and
 * compares. Moves and wheel steps are first held as a running gesture; centre and zoom change when
 * the gesture ends. Tests that send events through the window wait until it is exposed.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QQuickWindow>
#include <QTouchDevice>

#include "mapitemtestutil.h"

using namespace vyk;

namespace {

// A shown window holding one map item of 400 x 300, centred on (0, 0) at zoom 15.
struct Scene
{
    // Its content item is the parent of the map, so the map is deleted together with the window
    // and must not be deleted by the Scene.
    QQuickWindow window;
    TestMap* map = nullptr;

    Scene()
    {
        window.resize(400, 300);
        map = new TestMap(window.contentItem());
        map->setSize(QSizeF(400, 300));
        map->setCenter(0, 0);
        // Comes after size and centre are set. No QML engine creates this map, so nothing else
        // would make the call.
        map->componentComplete();
        window.show();
    }

    // button is the one that changed and buttons are those held after the event: a press names its
    // button in both, a release has it only in button, a move only in buttons. sendEvent returns
    // after delivery, so results can be checked at once.
    void mouse(QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, pos, pos, window.mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &e);
    }
    // Press and release share one position, since even a one-pixel move in between makes a drag.
    void click(const QPointF& pos, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, pos, button, button);
        mouse(QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
    }
    // The angle is in eighths of a degree, 120 for one notch of a common wheel. The pixel delta
    // stays empty, so only the angle counts.
    void wheel(const QPointF& pos, int angle)
    {
        QWheelEvent e(pos, window.mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &e);
    }
};

QTouchDevice* touchScreen()
{
    // Static, so that one device is registered at first use and shared by the tests instead of
    // adding a new one on every call.
    static QTouchDevice* device = QTest::createTouchDevice();
    return device;
}

} // namespace

class TestMapInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void dragPansWithoutAClick()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QSignalSpy clicked(s.map, &GisMap::clickedOnPoint);
        // Map units per pixel, used below to turn the drag distance into the expected shift of the
        // centre.
        const double res = s.map->view().getResolution();
        s.mouse(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton);
        s.mouse(QEvent::MouseMove, QPointF(101, 100), Qt::NoButton, Qt::LeftButton);
        QVERIFY(s.map->gestureRunning());
        QCOMPARE(s.map->getCenter(), QPointF(0, 0)); // only the gesture moved so far
        s.mouse(QEvent::MouseButtonRelease, QPointF(101, 100), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!s.map->gestureRunning());
        QCOMPARE(clicked.count(), 0);
        // Dragging one pixel to the right puts the centre at x = -res, so the sum is zero up to
        // rounding.
        QVERIFY(qAbs(s.map->getCenter().x() + res) < 1e-6); // content followed the pointer right
        QVERIFY(qAbs(s.map->getCenter().y()) < 1e-6);
    }

    void notifyModeReportsMapPoints()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QSignalSpy clicked(s.map, &GisMap::clickedOnPoint);
        QSignalSpy options(s.map, &GisMap::optionsOnPoint);
        s.click(QPointF(300, 150));
        QCOMPARE(clicked.count(), 1);
        const QPointF expected = s.map->screenToWorld(300, 150);
        QCOMPARE(clicked.at(0).at(0).toDouble(), expected.x());
        QCOMPARE(clicked.at(0).at(1).toDouble(), expected.y());
        s.click(QPointF(50, 60), Qt::RightButton);
        QCOMPARE(options.count(), 1);
        // Still 1: the right button is reported by optionsOnPoint alone.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(options.at(0).at(1).toDouble(), s.map->screenToWorld(50, 60).y());
    }

    void threeWheelNotchesZoomInOnceAfterTheTimer()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const QPointF at(100, 80);
        // The map point under the pointer; zooming about the pointer must leave it under the same
        // pixel.
        const QPointF before = s.map->screenToWorld(at.x(), at.y());
        for (int i = 0; i < 3; ++i)
            s.wheel(at, 120);
        QCOMPARE(s.map->pendingZoomSteps(), 3);
        QCOMPARE(s.map->view().getZoom(), 15); // not before the wheel timer
        // Waiting here runs the event loop, which lets the wheel timer fire. The three steps are
        // then applied together, from 15 to 18.
        QTRY_COMPARE(s.map->view().getZoom(), 18);
        QCOMPARE(s.map->pendingZoomSteps(), 0);
        const QPointF after = s.map->screenToWorld(at.x(), at.y());
        QVERIFY(qAbs(after.x() - before.x()) < 1e-6 && qAbs(after.y() - before.y()) < 1e-6);
    }

    void wheelAtMaximumZoomChangesNothing()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const double centre[2] = {200, 150};
        // zoomAt takes a number of steps, here 21 - 15 = 6. Zooming about the middle pixel of the
        // 400 x 300 map keeps its centre at (0, 0), which the last check relies on.
        s.map->view().zoomAt(21 - s.map->view().getZoom(), centre);
        s.wheel(QPointF(100, 80), 120);
        QCOMPARE(s.map->pendingZoomSteps(), 0);
        QTRY_VERIFY(!s.map->gestureRunning());
        QCOMPARE(s.map->view().getZoom(), 21);
        QCOMPARE(s.map->getCenter(), QPointF(0, 0));
    }

    void pinchZoomsAboutTheStartMidpoint_data()
    {
        // Ratio of the final to the first finger distance. The expected steps are its base-2
        // logarithm rounded to a whole number: 2 gives 1, a third gives -1.58 and so -2, 1.2 gives
        // 0.26 and so 0.
        QTest::addColumn<double>("spread");
        QTest::addColumn<int>("zoomChange");
        QTest::newRow("twice apart") << 2.0 << 1;
        QTest::newRow("a third") << 1.0 / 3.0 << -2;
        QTest::newRow("slightly") << 1.2 << 0;
    }

    void pinchZoomsAboutTheStartMidpoint()
    {
        QFETCH(double, spread);
        QFETCH(int, zoomChange);
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const QPointF mid(150, 120);
        const QPointF before = s.map->screenToWorld(mid.x(), mid.y());
        // The fingers start at x 90 and 210 and move evenly about 150; with spread 2 they end at
        // 30 and 270. The midpoint stays in place, so the pinch zooms without panning.
        const QPoint a0 = (mid + QPointF(-60, 0)).toPoint(), b0 = (mid + QPointF(60, 0)).toPoint();
        const QPoint a1 = (mid + QPointF(-60 * spread, 0)).toPoint(), b1 = (mid + QPointF(60 * spread, 0)).toPoint();
        // The chained calls form one event, sent when the temporary is destroyed at the end of the
        // statement, so both fingers go down together.
        QTest::touchEvent(&s.window, touchScreen()).press(0, a0, &s.window).press(1, b0, &s.window);
        QTest::touchEvent(&s.window, touchScreen()).move(0, a1, &s.window).move(1, b1, &s.window);
        // Qt Quick hands touch moves over with the next frame.
        QTRY_VERIFY(s.map->gestureRunning());
        QCOMPARE(s.map->pendingZoomSteps(), zoomChange);
        QTest::touchEvent(&s.window, touchScreen()).release(0, a1, &s.window).release(1, b1, &s.window);
        QCOMPARE(s.map->view().getZoom(), 15 + zoomChange);
        const QPointF after = s.map->screenToWorld(mid.x(), mid.y());
        if (zoomChange != 0)
            QVERIFY(qAbs(after.x() - before.x()) < 1e-6 && qAbs(after.y() - before.y()) < 1e-6);
    }

    // A one-finger drag pans whichever way it goes, straight along an axis too, and never
    // ends as a tap selecting what lies under the finger where it is lifted.
    void oneFingerDragPansAndSelectsNothing_data()
    {
        QTest::addColumn<QPoint>("lift");
        QTest::newRow("along x") << QPoint(140, 100);
        QTest::newRow("along y") << QPoint(100, 60);
        QTest::newRow("one pixel along x") << QPoint(101, 100);
        QTest::newRow("diagonal") << QPoint(140, 120);
    }
    void oneFingerDragPansAndSelectsNothing()
    {
        QFETCH(QPoint, lift);
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        LayerVector* layer = addVectorLayer(*s.map, "nodes", geos::geom::GEOS_POINT, "vectormap");
        Source* nodes = layer->getSource();
        s.map->sources().setPickSource("nodes");
        s.map->setClickMode(GisMap::ClickSelect);
        // Lies under the pixel where the finger will be lifted, as seen before the pan, so a
        // release wrongly taken as a tap would select it.
        const int underLift = addFeature(nodes, pointWkt(s.map->screenToWorld(lift.x(), lift.y())).toStdString());
        const QPoint start(100, 100);
        const double res = s.map->view().getResolution();

        QTest::touchEvent(&s.window, touchScreen()).press(0, start, &s.window);
        QTest::touchEvent(&s.window, touchScreen()).move(0, lift, &s.window);
        // Qt Quick hands touch moves over with the next frame.
        QTRY_VERIFY(s.map->gestureRunning());
        QTest::touchEvent(&s.window, touchScreen()).release(0, lift, &s.window);
        QVERIFY(!s.map->gestureRunning());
        QCOMPARE(s.map->countFeatures("nodes", true), 0);
        // The map followed the finger: the point under the start is now under the lift.
        const QPoint moved = lift - start;
        QVERIFY(qAbs(s.map->getCenter().x() + moved.x() * res) < 1e-6);
        // The sign differs from x because screen y grows downwards and map y upwards: moving 40
        // pixels up puts the centre at y = -40 * res.
        QVERIFY(qAbs(s.map->getCenter().y() - moved.y() * res) < 1e-6);

        // A tap on the feature, where the pan took it, still selects it.
        const QPoint now = lift + moved;
        // The pan carried the feature along by the same distance: in the row "along x" from (140,
        // 100) to (180, 100).
        QTest::touchEvent(&s.window, touchScreen()).press(0, now, &s.window);
        QTest::touchEvent(&s.window, touchScreen()).release(0, now, &s.window);
        QVERIFY(nodes->isSelected(underLift));
    }

    // The system may take a touch back (a system gesture, a dialog): a cancelled tap or
    // drag ends without a click and without moving the map.
    void cancelledTouchNeitherClicksNorMoves_data()
    {
        QTest::addColumn<QPointF>("moveTo");
        QTest::newRow("tap") << QPointF(100, 100);
        QTest::newRow("drag") << QPointF(140, 120);
    }
    void cancelledTouchNeitherClicksNorMoves()
    {
        QFETCH(QPointF, moveTo);
        Scene s;
        QSignalSpy clicked(s.map, &GisMap::clickedOnPoint);
        // Passes a one-finger event straight to the map item, past the window's own delivery, so
        // this test need not wait for the window or for a frame.
        const auto send = [&](QEvent::Type type, Qt::TouchPointState state, const QPointF& pos) {
            QTouchEvent::TouchPoint point(0);
            point.setState(state);
            point.setStartPos(QPointF(100, 100));
            point.setPos(pos);
            QTouchEvent e(type, touchScreen(), Qt::NoModifier, state, {point});
            s.map->touchEvent(&e);
        };
        send(QEvent::TouchBegin, Qt::TouchPointPressed, QPointF(100, 100));
        send(QEvent::TouchUpdate, Qt::TouchPointMoved, moveTo);
        // An update that stays on the start position does not begin a gesture, so the "tap" row
        // expects false.
        QCOMPARE(s.map->gestureRunning(), moveTo != QPointF(100, 100));
        // The point state is the same as for a normal end; only the event type tells the map to
        // drop the touch.
        send(QEvent::TouchCancel, Qt::TouchPointReleased, moveTo);
        QVERIFY(!s.map->gestureRunning());
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(s.map->getCenter(), QPointF(0, 0));

        // The next tap is a click again.
        send(QEvent::TouchBegin, Qt::TouchPointPressed, QPointF(100, 100));
        // Fails if the cancelled touch left any state behind that spoils the next one.
        send(QEvent::TouchEnd, Qt::TouchPointReleased, QPointF(100, 100));
        QCOMPARE(clicked.count(), 1);
    }

    void selectReplaceTogglesTheFeature()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        LayerVector* layer = addVectorLayer(*s.map, "nodes", geos::geom::GEOS_POINT, "vectormap");
        Source* nodes = layer->getSource();
        s.map->sources().setPickSource("nodes");
        const QPointF spot = s.map->screenToWorld(250, 100);
        const int id = addFeature(nodes, pointWkt(spot).toStdString());
        // A second feature far from the clicks, so that the count of 1 below shows that only the
        // one near the pointer is selected.
        addFeature(nodes, pointWkt(s.map->screenToWorld(50, 250)).toStdString());
        s.map->setClickMode(GisMap::ClickSelect);
        QCOMPARE(s.map->getSelectionMode(), int(GisMap::SelectionReplace));

        // 3 pixels right and 2 down, about 3.6 pixels from the feature.
        s.click(QPointF(253, 102)); // within the 10-pixel radius
        QVERIFY(nodes->isSelected(id));
        QCOMPARE(s.map->countFeatures("nodes", true), 1);
        // In this mode a second click on a selected feature deselects it.
        s.click(QPointF(253, 102));
        QVERIFY(!nodes->isSelected(id));

        s.map->setSelectionMode(GisMap::SelectionAppend);
        s.click(QPointF(250, 100));
        s.click(QPointF(250, 100));
        QVERIFY(nodes->isSelected(id)); // append never deselects
        s.click(QPointF(10, 10), Qt::RightButton); // clears every selection
        QCOMPARE(s.map->countFeatures("nodes", true), 0);
    }

    void spaceKeyTogglesTheBasemapMask()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        // Key events go to the item with active focus; without this the map would not get them.
        s.map->forceActiveFocus();
        QSignalSpy mask(s.map, &GisMap::basemapMaskChanged);
        QTest::keyClick(&s.window, Qt::Key_Space);
        QVERIFY(s.map->basemapMask());
        // Another key must not touch the mask, so two changes are counted in the end.
        QTest::keyClick(&s.window, Qt::Key_A);
        QTest::keyClick(&s.window, Qt::Key_Space);
        QVERIFY(!s.map->basemapMask());
        QCOMPARE(mask.count(), 2);
    }

    void editVertexesSelectsMovesAndInserts()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const QPointF v0 = s.map->screenToWorld(100, 150), v1 = s.map->screenToWorld(300, 150);
        s.map->editAddPoint(GisMap::EditLineString, v0.x(), v0.y());
        s.map->editAddPoint(GisMap::EditLineString, v1.x(), v1.y());
        s.map->setClickMode(GisMap::ClickEditVertexes, GisMap::EditLineString);
        // Two vertexes and the midpoint between them.
        QCOMPARE(int(s.map->editHandles().size()), 3);

        s.click(QPointF(103, 148)); // vertex 0
        QCOMPARE(s.map->selectedHandle(), 0);
        // Editing takes two clicks: the first selects a handle, the second puts it in place and
        // clears the selection, shown by -1.
        s.click(QPointF(120, 60)); // away: the vertex moves there
        QCOMPARE(s.map->selectedHandle(), -1);
        QCOMPARE(s.map->editPoints().front(), s.map->screenToWorld(120, 60));

        // Hits only if the handles were rebuilt after the move; before it the midpoint was at
        // (200, 150).
        s.click(QPointF(210, 105)); // midpoint of (120,60)-(300,150)
        QVERIFY(s.map->selectedHandle() >= 0);
        QCOMPARE(s.map->editHandles()[std::size_t(s.map->selectedHandle())].midpoint, 1);
        // Placing a midpoint handle inserts a vertex between its neighbours instead of moving one.
        // Three vertexes then give 3 + 2 = 5 handles.
        s.click(QPointF(200, 250)); // a new vertex after vertex 0
        QCOMPARE(s.map->editCountVertexes(GisMap::EditLineString), 3);
        QCOMPARE(s.map->editPoints()[1], s.map->screenToWorld(200, 250));
        QCOMPARE(int(s.map->editHandles().size()), 5);
    }

    void drawModesAddClickedPoints()
    {
        Scene s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.map->setClickMode(GisMap::ClickDrawPolygon);
        s.click(QPointF(10, 10));
        s.click(QPointF(60, 10));
        s.click(QPointF(60, 60));
        QCOMPARE(s.map->editCountVertexes(GisMap::EditPolygon), 3);
        // The draw mode chooses the edited geometry by itself; no type is passed to setClickMode.
        QCOMPARE(s.map->editGeomType(), int(GisMap::EditPolygon));
        s.map->setClickMode(GisMap::ClickDrawPoint);
        s.click(QPointF(10, 10));
        s.click(QPointF(20, 20));
        // The second click does not add a vertex, since a point geometry holds only one.
        QCOMPARE(s.map->editCountVertexes(GisMap::EditPoint), 1);
        QSignalSpy options(s.map, &GisMap::optionsOnPoint);
        // The right button asks for options in a draw mode too.
        s.click(QPointF(20, 20), Qt::RightButton);
        QCOMPARE(options.count(), 1);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp and not
// in a header.
KV_TEST_MAIN(TestMapInput)

#include "tst_mapinput.moc"
